// The registry of this program's running children, and the SIGCHLD handler that notes their
// stops in it and wakes the waits.
#include "pc/sys/child_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace pc::sys {
namespace {

// Starting a child reserves a slot before the fork, then fills it with the process id or frees it
// if the fork failed. SIGCHLD notes stops against that id and writes to a pipe, so a poll on its
// reading end wakes. Dropping a child unlists it before its final wait.
ChildRegistry<kMostRunningChildren> runningChildren;

// The SIGCHLD wake-up: the handler writes a byte that a poll sees.
int wakeFds[2] = {-1, -1};
bool childHandlerInstalled = false;

void OnChildSignal(int, siginfo_t* info, void*) {
  // The write may change errno under the code this signal interrupted.
  int savedErrno = errno;
  if (info != nullptr && (info->si_code == CLD_STOPPED || info->si_code == CLD_CONTINUED ||
                          info->si_code == CLD_TRAPPED))
    runningChildren.NoteStop(info->si_pid);
  const char byte = 1;
  if (wakeFds[1] >= 0) {
    ssize_t n = write(wakeFds[1], &byte, 1);
    (void)n;
  }
  errno = savedErrno;
}

}  // namespace

int ReserveChildSlot() { return runningChildren.Reserve(); }

void ListRunningChild(int slot, pid_t pid) { runningChildren.Fill(slot, pid); }

void FreeChildSlot(int slot) { runningChildren.Free(slot); }

void DropRunningChild(pid_t pid) { runningChildren.Drop(pid); }

bool TakeStopSeen(pid_t pid) { return runningChildren.TakeStop(pid); }

void EndEveryChildNow() {
  runningChildren.TakeEachChild([](pid_t pid) {
    // The negative id addresses the child's whole group; the wait then reaps the child itself.
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

void SignalEveryChildGroup(int sig) {
  runningChildren.EachChild([sig](pid_t pid) { kill(-pid, sig); });
}

int ChildWakeFd() {
  if (!childHandlerInstalled) {
    // Non-blocking at both ends: a full pipe cannot stall the handler, and draining ends once it
    // is empty.
    if (pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    struct sigaction action {};
    action.sa_sigaction = OnChildSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_NOCLDSTOP, stops raise the signal too.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(SIGCHLD, &action, nullptr);
    childHandlerInstalled = true;
  }
  return wakeFds[0];
}

void DrainChildWake() {
  char buffer[256];
  if (wakeFds[0] < 0) return;
  while (read(wakeFds[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace pc::sys
