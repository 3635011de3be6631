#pragma once

// Fuzz target bodies: each takes any bytes and must return without a crash, a hang, unbounded
// memory or undefined behaviour. The same functions run under libFuzzer (build/fuzz) and in the
// replay test over the kept inputs (make test). A broken property is reported through fail().

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fuzz {

using Target = void (*)(std::string_view data);

#define QV_FUZZ(name) void name(std::string_view data);
#include "testing/fuzz/targets.inc"
#undef QV_FUZZ

struct Named {
  const char* name;
  Target fn;
};
// Every target, in the order of the build's list.
const std::vector<Named>& targets();

// A broken property: aborts under libFuzzer (so the input is kept as a finding), a test failure
// in the replay test.
void fail(std::string_view what);
inline void expect(bool ok, std::string_view what) {
  if (!ok) fail(what);
}
using FailureHandler = void (*)(std::string_view what);
void setFailureHandler(FailureHandler h);

// A private scratch folder of this process (in memory where the system offers it), removed at
// exit; targets write the files they read there.
const std::filesystem::path& scratch();
// Writes data to scratch()/rel (parents created) and returns the path.
std::filesystem::path put(const std::string& rel, std::string_view data);

}  // namespace qv::fuzz
