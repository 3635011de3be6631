// program.json from the payload: the launcher's own file name.

#include "core/launchercfg/config.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void program_json(std::string_view data) {
  auto name = launchercfg::ParseProgram(data);
  if (name) {
    expect(!launchercfg::CheckExeName(*name), "a program name that fails the name rule");
    // The name becomes a file beside the executable: it must stay a single name there.
    expect(name->find_first_of("/\\") == std::string::npos && *name != "." && *name != "..",
           "a program name that leaves the executable's folder");
  }
  launchercfg::CheckExeName(data);
}

}  // namespace qv::fuzz
