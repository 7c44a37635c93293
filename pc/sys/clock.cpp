// The host's monotonic clock.
#include "pc/sys/clock.h"

#include <cerrno>
#include <ctime>

namespace pc::sys {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepNs(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  // On a signal nanosleep writes the time still to go back into ts, so each retry sleeps only the
  // rest; any other error ends the loop.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace pc::sys
