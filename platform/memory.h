#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::platform {

// The most memory this process has held resident at once, in bytes; 0 when unknown.
std::int64_t peakResidentBytes();

// Processor time this process has used so far, user and system together, in seconds.
double processorSeconds();

// A buffer of at least `size` bytes that belongs to the calling thread: made on its first use,
// kept for the thread's next call, freed when the thread ends. `slot` (0 to 3) tells apart the
// buffers one thread keeps at once. (MinGW runs the destructors of thread_local objects after
// their storage is gone, so the Windows side frees them through fiber-local storage instead.)
char* threadBuffer(int slot, std::size_t size);

}  // namespace qv::platform
