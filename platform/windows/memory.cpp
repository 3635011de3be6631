#include "platform/memory.h"

#include "platform/windows/win.h"

#include <psapi.h>

namespace qv::platform {

std::int64_t peakResidentBytes() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c)) return 0;
  return static_cast<std::int64_t>(c.PeakWorkingSetSize);
}

double processorSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto sec = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e7;  // 100-nanosecond units
  };
  return sec(kernel) + sec(user);
}

}  // namespace qv::platform
