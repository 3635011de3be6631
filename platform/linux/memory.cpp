#include "platform/memory.h"

#include <sys/resource.h>

namespace qv::platform {

std::int64_t peakResidentBytes() {
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<std::int64_t>(u.ru_maxrss) * 1024;  // kilobytes on Linux
}

}  // namespace qv::platform
