// The launcher's own files in the data folder that come back from disk: selfupdate.json (builds
// that failed), memory.json and pointer.json (the server memory), settings.json.

#include <chrono>

#include "core/updater/pointer.h"
#include "launcher/selfupdate.h"
#include "launcher/settings.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void data_files(std::string_view data) {
  auto dir = put("data/selfupdate.json", data).parent_path();
  put("data/memory.json", data);
  put("data/pointer.json", data);
  put("data/settings.json", data);

  auto bad = app::loadBad(dir);
  (void)app::isBad(dir, "0123456789abcdef", 1'700'000'000);
  (void)bad;

  (void)updater::loadMemoryFrom(dir);
  (void)updater::SavedPointer(dir);

  app::Settings s = app::loadSettings(dir);
  std::string enc = app::encodeSettings(s);
  auto back = put("data2/settings.json", enc).parent_path();
  expect(app::encodeSettings(app::loadSettings(back)) == enc,
         "written settings read back as other settings");
}

}  // namespace qv::fuzz
