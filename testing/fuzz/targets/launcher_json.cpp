// launcher.json beside the executable: extra mirrors over a configuration.

#include "core/launchercfg/config.h"
#include "core/launchercfg/override.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void launcher_json(std::string_view data) {
  launchercfg::Config c;
  c.Mirrors = {"https://cdn.example.net/"};
  auto before = c.Mirrors;
  Error e = launchercfg::ApplyOverride(data, c);
  if (e) {
    (void)e.message();
    expect(c.Mirrors == before, "a refused launcher.json changed the mirrors");
    return;
  }
  for (const auto& m : c.Mirrors) expect(launchercfg::validMirror(m), "an invalid mirror added");
  // The size is tested first, so index 0 exists when it is read: before holds one mirror, and
  // c.Mirrors must hold at least one. Added mirrors may follow the configured one but not displace
  // it.
  expect(c.Mirrors.size() >= before.size() && c.Mirrors[0] == before[0],
         "a configured mirror lost its place");
}

}  // namespace qv::fuzz
