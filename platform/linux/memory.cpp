/*
 * Measures the process's peak memory and processor time, giving 0 when the system call fails, and
 * lends each thread reusable scratch buffers.
 */
#include "platform/memory.h"

#include <sys/resource.h>

#include <memory>

namespace qv::platform {

std::int64_t peakResidentBytes() {
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<std::int64_t>(u.ru_maxrss) * 1024;  // kilobytes on Linux
}

double processorSeconds() {
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

char* threadBuffer(int slot, std::size_t size) {
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  thread_local Buffer buffers[4];
  // The slot must be 0 to 3; it is not checked.
  Buffer& b = buffers[slot];
  // Growing drops the old bytes and invalidates earlier pointers to this slot. After a request for
  // 100, one for 50 returns the same block, old contents included.
  if (b.size < size) {
    b.bytes = std::make_unique_for_overwrite<char[]>(size);
    b.size = size;
  }
  return b.bytes.get();
}

}  // namespace qv::platform
