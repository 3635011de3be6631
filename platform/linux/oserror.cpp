#include "platform/oserror.h"

#include <cerrno>

namespace qv::platform {

// Linux has no mandatory locks and no antivirus that quarantines files under a running program,
// so only access denied has a counterpart (ERROR_ACCESS_DENIED).
int windowsErrorNumber(std::error_code ec) {
  if (!ec) return 0;
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return 0;
  switch (ec.value()) {
    case EACCES:
    case EPERM:
      return 5;
    default:
      return 0;
  }
}

}  // namespace qv::platform
