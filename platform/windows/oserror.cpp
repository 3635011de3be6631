#include "platform/oserror.h"

#include <cerrno>

namespace qv::platform {

// The system category already holds Windows error numbers; the C runtime's errno values that
// some library calls leave behind map onto the nearest one.
int windowsErrorNumber(std::error_code ec) {
  if (!ec) return 0;
  if (ec.category() == std::system_category()) return ec.value();
  if (ec.category() != std::generic_category()) return 0;
  switch (ec.value()) {
    case EACCES:
    case EPERM:
      return 5;  // ERROR_ACCESS_DENIED
    case EBUSY:
    case ETXTBSY:
      return 32;  // ERROR_SHARING_VIOLATION
    default:
      return 0;
  }
}

}  // namespace qv::platform
