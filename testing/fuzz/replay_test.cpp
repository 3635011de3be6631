// Every fuzz target over its kept inputs: the findings of earlier runs (regressions/<target>)
// and the seeds (seeds/<target>), each a file of raw bytes; and over an empty input.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

std::vector<fs::path> inputs(const std::string& target) {
  std::vector<fs::path> out;
  for (const char* kind : {"regressions", "seeds"}) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(QV_FUZZ_DIR) / kind / target, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Replay : public ::testing::TestWithParam<Named> {
 protected:
  void SetUp() override {
    setFailureHandler([](std::string_view what) { ADD_FAILURE() << what; });
  }
  void TearDown() override { setFailureHandler(nullptr); }
};

TEST_P(Replay, KeptInputsPass) {
  const Named& t = GetParam();
  t.fn({});
  for (const auto& p : inputs(t.name)) {
    SCOPED_TRACE(p.string());
    t.fn(slurp(p));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(targets()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::fuzz
