#pragma once

// The operator's local override file launcher.json, beside the launcher executable.

#include <string_view>

#include "core/base/error.h"
#include "core/launchercfg/config.h"

namespace qv::launchercfg {

// Reads the object's "mirrors" list and appends, in order and as written, every entry that
// passes validMirror and is not yet configured (compared lower-cased without trailing "/").
// Configured mirrors keep their places; invalid entries are skipped silently. Text that is not
// a JSON object of that shape is the reader's error, and config is left as it was.
Error ApplyOverride(std::string_view data, Config& config);

}  // namespace qv::launchercfg
