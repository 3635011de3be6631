/*
 * Loads the configuration of a launcher file and prints what its checks found. Loading also
 * registers the texts the configuration carries, so it has to come before printing if messages are
 * to use them. Warnings alone leave the status at 0.
 */
#include "tools/qvpublish/payloadcheck.h"

#include <iostream>

#include "core/i18n/catalog.h"

namespace qv::publish {

app::LoadedConfig loadLauncherFile(const std::filesystem::path& file) {
  app::LoadedConfig loaded = app::readConfig(file, false);
  if (loaded.config.Languages.Texts)
    for (const auto& [code, texts] : *loaded.config.Languages.Texts) i18n::Override(code, texts);
  return loaded;
}

int printChecks(const app::LoadedConfig& loaded) {
  for (const auto& e : loaded.fatals) std::cout << "fatal: " << e.message() << "\n";
  for (const auto& e : loaded.warnings) std::cout << "warning: " << e.message() << "\n";
  for (const auto& e : loaded.info) std::cout << "info: " << e.message() << "\n";
  if (loaded.fatals.empty() && loaded.warnings.empty() && loaded.info.empty()) std::cout << "ok\n";
  return loaded.fatals.empty() ? 0 : 1;
}

}  // namespace qv::publish
