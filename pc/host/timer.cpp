// The host face's clock: the monotonic clock, which the timer chip counts on, and the latch
// of a delay loop, which gives up the processor and serves the keyboard and the screen.
#include "pc/host/machine.h"
#include "pc/host/terminal.h"
#include "pc/sys/clock.h"

namespace pc {
namespace {

// A timer latch gives up the processor this long, so that a delay loop polling the count
// does not spin; the PC's own reads took a few microseconds.
constexpr uint64_t kLatchYieldNs = 500000;
// How often a delay loop looks at the keyboard and brings the screen up to date.
constexpr uint64_t kServiceIntervalNs = 15000000;

}  // namespace

uint64_t HostMachine::ClockNs() { return sys::MonotonicNs(); }

void HostMachine::AfterTimerLatch() {
  const uint64_t now = sys::MonotonicNs();
  sys::SleepNs(kLatchYieldNs);
  // A delay loop calls nothing else, so the keyboard and the screen are served here.
  if (terminal_->Started() && now - lastServiceNs_ >= kServiceIntervalNs) {
    lastServiceNs_ = now;
    DrainInput();
    Refresh();
  }
}

}  // namespace pc
