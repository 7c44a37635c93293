// The host's monotonic clock, and a sleep on it that signals do not cut short.
#pragma once

#include <cstdint>

namespace pc::sys {

uint64_t MonotonicNs();
// Sleeps for ns, also across signals.
void SleepNs(uint64_t ns);

}  // namespace pc::sys
