// The host face's clock: the monotonic clock, which the timer chip counts on, and a delay
// loop's idle until its count can next decide anything, spent blocked on the terminal.
#include "pc/host/machine.h"
#include "pc/host/terminal.h"
#include "pc/sys/clock.h"

namespace pc {

uint64_t HostMachine::ClockNs() { return sys::MonotonicNs(); }

void HostMachine::IdleUntilNs(uint64_t ns) {
  // What the loop drew before it waits shows while it waits.
  Refresh();
  while (sys::MonotonicNs() < ns) AwaitInput(ns);
}

}  // namespace pc
