// The host face's keyboard and waits: keys decoded from the terminal, Ctrl-C, and waits on
// the input that sleep instead of spinning.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "pc/host/machine.h"
#include "pc/host/terminal.h"
#include "pc/sys/clock.h"
#include "pc/sys/exit_handlers.h"

namespace pc {
namespace {

// How long a key read that found nothing waits on the input.
constexpr int kIdleMs = 10;

}  // namespace

size_t HostMachine::DrainInput() {
  if (!terminal_->Started()) return 0;
  std::deque<KeyPress> keys;
  host::Terminal::InputEvents events = terminal_->Read(keys);
  for (const KeyPress& key : keys) KeyArrived(key);
  if (events.interrupt) Interrupt();
  if (events.resized) Refresh();
  return keys.size();
}

void HostMachine::Interrupt() {
  sys::EndEveryChildNow();
  sys::RemoveEveryWorkingFolderNow();
  terminal_->End(host::kStopRow, 1);
  std::fflush(nullptr);
  _exit(0);
}

void HostMachine::WaitForInput(int ms) {
  if (!terminal_->Started()) {
    sys::SleepNs(static_cast<uint64_t>(ms) * 1000000ull);
    return;
  }
  uint64_t start = sys::MonotonicNs();
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&fd, 1, ms);
  if (ready > 0 && (fd.revents & POLLIN)) {
    // Input that is readable but yields no key (end of file) must not make a wait spin.
    if (DrainInput() == 0) {
      uint64_t spent = sys::MonotonicNs() - start;
      uint64_t wanted = static_cast<uint64_t>(ms) * 1000000ull;
      if (spent < wanted) sys::SleepNs(wanted - spent);
    }
  } else if (ready > 0) {
    sys::SleepNs(static_cast<uint64_t>(ms) * 1000000ull);
  }
}

void HostMachine::IdleForInput() {
  WaitForInput(kIdleMs);
  RingBells();
}

void HostMachine::Sleep(int ms) {
  if (ms <= 0) return;
  uint64_t end = sys::MonotonicNs() + static_cast<uint64_t>(ms) * 1000000ull;
  for (;;) {
    uint64_t now = sys::MonotonicNs();
    if (now >= end) break;
    uint64_t left = end - now;
    WaitForInput(static_cast<int>((left + 999999) / 1000000));
  }
  RingBells();
}

}  // namespace pc
