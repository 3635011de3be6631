#pragma once

// The Windows error number that stands for a failed file operation's error code, so the
// engine's classification (access denied, sharing violation, antivirus) reads one vocabulary on
// every system. 0 when the error has no counterpart.

#include <system_error>

namespace qv::platform {

int windowsErrorNumber(std::error_code ec);

}  // namespace qv::platform
