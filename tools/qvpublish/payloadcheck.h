#pragma once

// The configuration checks of a launcher file, loaded as the launcher loads it, printed the way
// `qvpublish check` prints them. Shared by attach and inspect --payload.

#include <filesystem>

#include "launcher/loadconfig.h"

namespace qv::publish {

// readConfig without the local launcher.json: the file as players receive it. The languages the
// configuration carries extend the catalogue, as in the launcher.
app::LoadedConfig loadLauncherFile(const std::filesystem::path& file);

// "fatal: ", "warning: " and "info: " lines, or "ok"; returns 1 when there is a fatal one.
int printChecks(const app::LoadedConfig& loaded);

}  // namespace qv::publish
