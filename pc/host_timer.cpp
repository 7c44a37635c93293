// The host face's clock: the monotonic clock, which the timer chip counts on, and the latch
// of a delay loop, which gives up the processor and serves the keyboard and the screen.
#include <cerrno>
#include <ctime>

#include "pc/host_internal.h"
#include "pc/host_machine.h"
#include "pc/host_terminal.h"

namespace pc {
namespace {

// A timer latch gives up the processor this long, so that a delay loop polling the count
// does not spin; the PC's own reads took a few microseconds.
constexpr uint64_t kLatchYieldNs = 500000;
// How often a delay loop looks at the keyboard and brings the screen up to date.
constexpr uint64_t kServiceIntervalNs = 15000000;

}  // namespace

namespace host {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepNs(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace host

uint64_t HostMachine::ClockNs() { return host::MonotonicNs(); }

void HostMachine::AfterTimerLatch() {
  const uint64_t now = host::MonotonicNs();
  host::SleepNs(kLatchYieldNs);
  // A delay loop calls nothing else, so the keyboard and the screen are served here.
  if (terminal_->Started() && now - lastServiceNs_ >= kServiceIntervalNs) {
    lastServiceNs_ = now;
    DrainInput();
    Refresh();
  }
}

}  // namespace pc
