// The install state files in the data folder (state.json, and state.json.bak behind a broken
// one): read, written and read again to the same record.

#include "core/updater/state.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void state(std::string_view data) {
  auto dir = put("state/state.json", data).parent_path();
  put("state/state.json.bak", "{");
  updater::state s = updater::loadState(dir);
  std::string enc = updater::encodeState(s);
  auto back = put("state2/state.json", enc).parent_path();
  expect(updater::encodeState(updater::loadState(back)) == enc,
         "a written state reads back as another state");

  // The same bytes as the kept generation behind a broken file.
  put("state/state.json", "");
  put("state/state.json.bak", data);
  (void)updater::loadState(dir);
}

}  // namespace qv::fuzz
