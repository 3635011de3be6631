#pragma once

#include <cstdint>

namespace qv::platform {

// The most memory this process has held resident at once, in bytes; 0 when unknown.
std::int64_t peakResidentBytes();

// Processor time this process has used so far, user and system together, in seconds.
double processorSeconds();

}  // namespace qv::platform
