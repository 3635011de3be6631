// Every program says which build it is: the project's version, the build number and the commit.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/base/version.h"
#include "testing/testutil.h"

namespace {

// Cuts at the first newline, or keeps the whole text when there is none, then drops a carriage
// return: "a\r\nb" gives "a".
std::string firstLine(const std::string& out) {
  std::string line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

TEST(Version, EveryProgramAnswersVersion) {
  const std::regex form(R"(^(qvlauncher|qvpublish) \d+\.\d+\.\d+ \(build \d+, )"
                        R"(([0-9a-f]{7}(-dirty)?|unknown)\)$)");
  for (auto [name, exe] : {std::pair{"qvlauncher", QVLAUNCHER}, {"qvpublish", QVPUBLISH}}) {
    auto r = qv::testing::runProgram(exe, {"--version"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    std::string line = firstLine(r.out);
    EXPECT_EQ(line, qv::versionLine(name));
    // The comparison above would still pass if the program and versionLine shared one malformed
    // text, so the shape is checked separately: "-dirty" may follow only a seven-digit hash, never
    // "unknown".
    EXPECT_TRUE(std::regex_match(line, form)) << line;
  }
}

}  // namespace
