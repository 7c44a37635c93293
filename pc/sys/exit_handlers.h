// Every way out of a program that starts children: the exit handlers for the signals that
// end it and the crash signals, the last resort of an exception nothing caught, the holding
// of those signals while a registry changes, and the threads that leave them to the main one.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <span>

namespace pc::sys {

// The signals that interrupt the program: SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF.
std::span<const int> EndingSignals();
// The crash signals: SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGQUIT.
std::span<const int> CrashSignals();
// Every other signal of the system whose default is to end a process: SIGXCPU, SIGSYS,
// SIGTRAP, SIGPWR, SIGIO, SIGSTKFLT and the real-time signals SIGRTMIN to SIGRTMAX. With the
// two lists above and SIGPIPE and SIGXFSZ (ignored), no signal can end the program unseen but
// SIGKILL.
std::span<const int> OtherEndingSignals();
// Adds to set the signals a handler holds while it runs: every one of the lists above but
// the faults of a thread itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT).
void AddHeldSignals(sigset_t* set);

// The exit handlers. On any signal of the three lists every running child's group is killed,
// every working folder and temporary file removed and the terminal put back (while a
// full-screen display runs), with async-signal-safe calls only; then the signal is raised
// again. SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe or past the
// file-size limit fails with an error the program reports. The host face installs them; a
// program that starts children without it installs them too.
void InstallSignalHandlers();
void RemoveSignalHandlers();
// What the handlers do, done now for an end that does not go through them, is
// EndEveryChildNow (child_registry.h), RemoveEveryWorkingFolderNow and
// RemoveEveryTemporaryFileNow (files_to_remove.h) and RestoreTerminalNow
// (terminal_restore.h).

// The last resort for an exception that nothing caught (std::terminate): the terminal is put
// back, every child's group killed, every working folder and temporary file removed, one
// line "program: internal error: what" written to standard error, and the program ends with
// status instead of aborting (and leaving a core file).
void InstallTerminateHandler(const char* program, int status);

// While it lives, the ending and crash signals wait, so that a handler finds a child or a
// folder either listed whole or not at all.
class ExitSignalsHeld {
 public:
  ExitSignalsHeld();
  ~ExitSignalsHeld();
  ExitSignalsHeld(const ExitSignalsHeld&) = delete;
  ExitSignalsHeld& operator=(const ExitSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Blocks in the calling thread every signal that is not a fault of the thread itself, so
// that the handlers run on the main thread only; a thread that is not the main one calls it
// first (or is started with it in force).
void BlockAsynchronousSignals();

}  // namespace pc::sys
