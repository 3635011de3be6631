// config.json from the payload: the record, its diagnostics (rendered as the player sees them),
// the checks and the accessors the launcher uses.

#include "core/launchercfg/config.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void config(std::string_view data) {
  auto p = launchercfg::Parse(data);
  if (p.error) {
    (void)p.error.message();
    return;
  }
  const auto& c = p.config;
  launchercfg::Issues issues = c.Check();
  for (const auto* list : {&issues.Fatal, &issues.Warn, &issues.Info})
    for (const auto& e : *list) (void)e.message();
  for (const auto& e : c.checkAPIs()) (void)e.message();
  for (const char* lang : {"en", "ru", "uk", "de"}) {
    (void)c.GameExeFor(lang);
    (void)c.GameArgsFor(lang);
    (void)c.SkipDirs(lang);
  }
  (void)c.GameExes();
  (void)c.WindowSize();
  (void)c.PollEvery();
  (void)c.FixedMode();
  (void)c.ModeOffered("patch");
  (void)c.PublicKeys();
}

}  // namespace qv::fuzz
