// The host face's clock: the monotonic clock, which the timer chip counts on, and a delay
// loop's idle until its count can next decide anything, spent blocked on the terminal.
#include "pc/host/machine.h"
#include "pc/host/terminal.h"
#include "pc/sys/clock.h"

namespace pc {
namespace {

// A delay loop that waits in short steps (the bar's blocks, 1 to 1.5 ms each) has its picture
// brought up to date this often, no terminal showing more; before a longer wait at once.
constexpr uint64_t kShowIntervalNs = 15000000;

}  // namespace

uint64_t HostMachine::ClockNs() { return sys::MonotonicNs(); }

void HostMachine::IdleUntilNs(uint64_t ns) {
  const uint64_t now = sys::MonotonicNs();
  if (ns <= now) return;
  if (ns - now >= kShowIntervalNs || now - lastShownNs_ >= kShowIntervalNs) {
    Refresh();
    lastShownNs_ = now;
  }
  while (sys::MonotonicNs() < ns) AwaitInput(ns);
}

}  // namespace pc
