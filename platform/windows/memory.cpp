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

}  // namespace qv::platform
