/*
 * Reports the process's peak working set and processor time, and lends each thread four reusable
 * buffers. The buffers hang off one fiber-local index shared by the process, whose callback frees
 * them when a thread ends.
 */
#include "platform/memory.h"

#include "platform/windows/win.h"

#include <psapi.h>

#include <cstdlib>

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
  // Sums the time of all threads, so it can run ahead of the clock on several cores.
  return sec(kernel) + sec(user);
}

namespace {

struct Buffers {
  char* bytes[4] = {};
  std::size_t size[4] = {};
};

// Called by the system as a thread ends (and for the main thread at exit).
void WINAPI freeBuffers(void* p) {
  if (!p) return;
  auto* b = static_cast<Buffers*>(p);
  for (char* bytes : b->bytes) std::free(bytes);
  delete b;
}

DWORD bufferIndex() {
  static const DWORD index = ::FlsAlloc(freeBuffers);
  return index;
}

}  // namespace

// The slot must be 0 to 3. The pointer holds until the same thread asks for a larger size in that
// slot, and growing does not carry the old contents over.
char* threadBuffer(int slot, std::size_t size) {
  const DWORD index = bufferIndex();
  if (index == FLS_OUT_OF_INDEXES) return nullptr;
  auto* b = static_cast<Buffers*>(::FlsGetValue(index));
  if (!b) {
    b = new Buffers;
    ::FlsSetValue(index, b);
  }
  if (b->size[slot] < size) {
    // Allocated before the old buffer is freed, so a failed growth leaves the slot and its
    // recorded size usable.
    char* bigger = static_cast<char*>(std::malloc(size));
    if (!bigger) return nullptr;
    std::free(b->bytes[slot]);
    b->bytes[slot] = bigger;
    b->size[slot] = size;
  }
  return b->bytes[slot];
}

}  // namespace qv::platform
