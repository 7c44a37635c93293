// The host face's keyboard and waits: keys decoded from the terminal, Ctrl-C, Ctrl-Z, a
// resize, a terminal that has gone away, and the one wait that blocks on the terminal's input
// until something comes or its time is up.
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "pc/host/machine.h"
#include "pc/host/terminal.h"
#include "pc/sys/child_registry.h"
#include "pc/sys/clock.h"
#include "pc/sys/files_to_remove.h"
#include "pc/sys/terminal_restore.h"

namespace pc {
namespace {

// How long a key read idles before the display has started.
constexpr uint64_t kIdleBeforeDisplayNs = 10000000;
// A step boundary looks at the terminal at most this often; a wait that found input looks at
// once. A screen that draws runs through thousands of step boundaries a second (the bar's
// blocks come every 1.5 ms), and a key seen 4 ms late is seen at once for whoever typed it.
constexpr uint64_t kLookIntervalNs = 4000000;

}  // namespace

void HostMachine::DrainInput(bool waited) {
  if (!terminal_->Started()) return;
  const uint64_t now = sys::MonotonicNs();
  if (!waited && now - lastLookNs_ < kLookIntervalNs) return;
  lastLookNs_ = now;
  host::Terminal::Input in = terminal_->Read(now);
  if (in.hangUp) HangUp();
  // A new size first: keys typed while the terminal is too small are dropped, not given to
  // a screen that does not show.
  if (in.resized) Refresh();
  for (const host::TerminalInput& input : in.inputs) {
    switch (input.kind) {
      case host::TerminalInput::Kind::kKey:
        if (!terminal_->TooSmall()) KeyArrived(input.key);
        break;
      case host::TerminalInput::Kind::kInterrupt:
        Interrupt();
      case host::TerminalInput::Kind::kSuspend:
        Suspend();
        break;
    }
  }
  if (in.suspendRequested) Suspend();
  RingBells();
}

void HostMachine::Interrupt() {
  sys::EndEveryChildNow();
  sys::RemoveEveryWorkingFolderNow();
  terminal_->End(host::kStopRow, 1);
  std::fflush(nullptr);
  _exit(0);
}

void HostMachine::HangUp() {
  // The terminal has gone away: the program ends as the hang-up signal ends it, its handler
  // ending the children and removing the working folder.
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
  raise(SIGHUP);
  // Where the signal is ignored, the same end without it.
  sys::EndEveryChildNow();
  sys::RemoveEveryWorkingFolderNow();
  sys::ClearTerminalRestore();
  _exit(128 + SIGHUP);
}

void HostMachine::Suspend() {
  // The child stops with this program and goes on with it; its pass then runs again, as
  // every pass whose program was stopped does. The time suspended counts against no limit.
  const uint64_t start = sys::MonotonicNs();
  sys::SignalEveryChildGroup(SIGSTOP);
  terminal_->Suspend();
  sys::SignalEveryChildGroup(SIGCONT);
  suspendedNs_ += sys::MonotonicNs() - start;
  Refresh();
}

void HostMachine::AwaitInput(std::optional<uint64_t> untilNs) {
  std::optional<uint64_t> end = untilNs;
  if (const std::optional<uint64_t> sequence = terminal_->InputDeadline())
    end = end ? std::min(*end, *sequence) : *sequence;
  timespec timeout{};
  if (end) {
    const uint64_t now = sys::MonotonicNs();
    const uint64_t left = *end > now ? *end - now : 0;
    timeout.tv_sec = static_cast<time_t>(left / 1000000000u);
    timeout.tv_nsec = static_cast<long>(left % 1000000000u);
  }
  // On the terminal's one descriptor for its input and signals, through epoll itself (a
  // wake there costs less than a poll of the epoll descriptor); a kernel without
  // epoll_pwait2 polls.
  int ready = -1;
  const int fd = terminal_->WaitFd();
  if (fd >= 0) {
    epoll_event event{};
    ready = epoll_pwait2(fd, &event, 1, end ? &timeout : nullptr, nullptr);
  }
  if (ready < 0 && (fd < 0 || errno == ENOSYS)) {
    pollfd wait{fd >= 0 ? fd : STDIN_FILENO, POLLIN, 0};
    ready = ppoll(&wait, 1, end ? &timeout : nullptr, nullptr);
  }
  // A wait that only ran out has nothing to serve, unless a key sequence has to end.
  const std::optional<uint64_t> sequence = terminal_->InputDeadline();
  if (ready != 0 || (sequence && sys::MonotonicNs() >= *sequence)) DrainInput(true);
}

void HostMachine::IdleForInput(bool keysOnly) {
  if (!terminal_->Started()) {
    sys::SleepNs(kIdleBeforeDisplayNs);
    return;
  }
  // A program that does something between its key reads is looked at again at once; one
  // that only reads keys waits here until something comes.
  if (keysOnly) AwaitInput(std::nullopt);
}

void HostMachine::Sleep(int ms) {
  NoteBusy();
  if (ms <= 0) return;
  const uint64_t end = sys::MonotonicNs() + static_cast<uint64_t>(ms) * 1000000ull;
  if (!terminal_->Started()) {
    while (sys::MonotonicNs() < end) sys::SleepNs(end - sys::MonotonicNs());
    return;
  }
  while (sys::MonotonicNs() < end) AwaitInput(end);
}

}  // namespace pc
