// The libFuzzer entry of every target: one executable, run under the name fuzz_<target> (a link
// made by the build) or with QV_FUZZ_TARGET=<target> in the environment.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/fuzz/fuzz.h"

namespace {

qv::fuzz::Target chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string name = *argc > 0 ? (*argv)[0] : "";
  name = name.substr(name.find_last_of('/') + 1);
  if (name.starts_with("fuzz_")) name = name.substr(5);
  if (const char* env = std::getenv("QV_FUZZ_TARGET")) name = env;
  for (const auto& t : qv::fuzz::targets())
    if (name == t.name) chosen = t.fn;
  if (!chosen) {
    std::fprintf(stderr, "unknown fuzz target \"%s\"; targets:", name.c_str());
    for (const auto& t : qv::fuzz::targets()) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  chosen(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
