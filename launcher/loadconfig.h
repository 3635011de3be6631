#pragma once

// Loading the launcher's configuration at start: the payload inside the executable (or the
// built-in template when there is none), the operator's launcher.json beside it, and the checks.
// The payload stays open for the whole run: programName() and the asset handler read from it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/launchercfg/config.h"
#include "core/payload/payload.h"

namespace qv::app {

// Parsed when no payload configuration can be read; its empty keys and mirrors then make the
// checks fail, so the player sees a configuration error instead of an update.
extern const std::string_view kTemplateConfig;

struct LoadedConfig {
  launchercfg::Config config;              // usable even when loading failed
  Error fatal;                             // the parse error, or the fatal issues joined in order
  std::vector<Error> fatals;               // the same one by one
  std::vector<Error> warnings;             // the launcher.json warning, then the warning issues
  std::vector<Error> info;                 // informational issues, for the publishing tool
  std::optional<payload::Reader> payload;  // open when config.json came from it
};

// The loading steps, keeping nothing. localOverride = false skips launcher.json (the publishing
// tool checks a file as players receive it).
LoadedConfig readConfig(const std::filesystem::path& exePath, bool localOverride = true);

// Program start: readConfig(exePath) and keep its payload for the rest of the process.
LoadedConfig loadConfig(const std::filesystem::path& exePath);

// The payload kept by loadConfig; none before it or when config.json did not come from one.
// Any thread.
std::optional<payload::Reader> keptPayload();

// The name program.json gives the executable, when the kept payload has a valid one.
std::optional<std::string> programName();
std::optional<std::string> programName(const payload::Reader& r);

}  // namespace qv::app
