// Every way out of a program that starts children: the signals that end the program and the
// crash signals end every running child with its process group, remove every working folder
// and temporary file and put the terminal back, then raise the signal again; an exception
// that nothing caught does the same and ends with a status. Everything a handler touches is
// plain static memory and async-signal-safe system calls.
#include "pc/sys/exit_handlers.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>

#include "pc/sys/child_registry.h"
#include "pc/sys/files_to_remove.h"
#include "pc/sys/terminal_restore.h"
#include "pc/sys/write_all.h"

namespace pc::sys {
namespace {

constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGQUIT};
// A write to a closed pipe or past the file-size limit fails instead of ending the program.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
// The signals whose default is not to end a process: ignored, stopping, or caught by no
// handler at all.
constexpr int kNotEnding[] = {SIGCHLD, SIGCONT, SIGURG,  SIGWINCH, SIGSTOP,
                              SIGTSTP, SIGTTIN, SIGTTOU, SIGKILL};
// The faults of a thread itself, which are never held or blocked.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

template <size_t N>
bool In(const int (&list)[N], int sig) {
  for (int s : list)
    if (s == sig) return true;
  return false;
}

// Every other signal of the system whose default ends a process: SIGXCPU, SIGSYS, SIGTRAP,
// SIGPWR, SIGIO, SIGSTKFLT and the real-time signals. The two below SIGRTMIN are the C
// library's own and never reach a program.
struct OtherEnding {
  int signals[NSIG];
  int count = 0;
  OtherEnding() {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig > SIGSYS && sig < SIGRTMIN) continue;
      if (sig > SIGRTMAX || In(kNotEnding, sig) || In(kEndingSignals, sig) ||
          In(kCrashSignals, sig) || In(kIgnoredSignals, sig))
        continue;
      signals[count++] = sig;
    }
  }
};
const OtherEnding otherEnding;

constexpr int kMostHandled = NSIG;
struct sigaction previous[kMostHandled];
int handledSignals[kMostHandled];
int handledCount = 0;
bool installed = false;
char alternateStack[64 * 1024];

// The signals that wait while a registry changes and while a handler runs: every one that
// ends the program but the faults of a thread.
void AddHeld(sigset_t* set) {
  for (int s : kEndingSignals) sigaddset(set, s);
  for (int s : kCrashSignals)
    if (!In(kFaultSignals, s)) sigaddset(set, s);
  for (int i = 0; i < otherEnding.count; ++i)
    if (!In(kFaultSignals, otherEnding.signals[i])) sigaddset(set, otherEnding.signals[i]);
}

const char* terminateProgram = "";
int terminateStatus = 70;

void ReRaise(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnExitSignal(int sig) {
  int savedErrno = errno;
  EndEveryChildNow();
  RemoveEveryWorkingFolderNow();
  RemoveEveryTemporaryFileNow();
  RestoreTerminalNow();
  ReRaise(sig);
  errno = savedErrno;
}

void OnTerminate() {
  RestoreTerminalNow();
  EndEveryChildNow();
  RemoveEveryWorkingFolderNow();
  RemoveEveryTemporaryFileNow();
  const char* what = "an exception of no known type";
  std::exception_ptr current = std::current_exception();
  if (!current) what = "the program gave up (std::terminate)";
  try {
    if (current) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  for (const char* part : {terminateProgram, ": internal error: ", what,
                           "; the test programs are stopped and the working folder is gone\n"})
    WriteAll(STDERR_FILENO, part, std::strlen(part));
  _exit(terminateStatus);
}

}  // namespace

std::span<const int> EndingSignals() { return kEndingSignals; }
std::span<const int> CrashSignals() { return kCrashSignals; }
std::span<const int> OtherEndingSignals() {
  return {otherEnding.signals, static_cast<size_t>(otherEnding.count)};
}
void AddHeldSignals(sigset_t* set) { AddHeld(set); }

ExitSignalsHeld::ExitSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  AddHeld(&held);
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

ExitSignalsHeld::~ExitSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void InstallSignalHandlers() {
  if (installed) return;
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  handledCount = 0;
  auto install = [&](int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    AddHeld(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(sig, &action, &previous[handledCount]);
    handledSignals[handledCount++] = sig;
  };
  for (int s : kEndingSignals) install(s, OnExitSignal);
  for (int s : kCrashSignals) install(s, OnExitSignal);
  for (int s : OtherEndingSignals()) install(s, OnExitSignal);
  for (int s : kIgnoredSignals) install(s, SIG_IGN);
  installed = true;
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (int i = 0; i < handledCount; ++i) sigaction(handledSignals[i], &previous[i], nullptr);
  installed = false;
}

void InstallTerminateHandler(const char* program, int status) {
  terminateProgram = program;
  terminateStatus = status;
  std::set_terminate(OnTerminate);
}

void BlockAsynchronousSignals() {
  sigset_t all;
  sigfillset(&all);
  for (int s : kFaultSignals) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace pc::sys
