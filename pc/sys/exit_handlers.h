// Every way out of a program that starts children: the exit handlers, the last resort of an
// exception nothing caught, and the registries they reach from static memory (the running
// children, the working folders, the temporary files, the terminal's restore), with the
// SIGCHLD wake-up that the waits for children poll on.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <span>
#include <string>

namespace pc::sys {

// The signals that end the program as SIGTERM does: SIGINT, SIGTERM, SIGHUP, and the others
// whose default is to end a process (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF).
std::span<const int> EndingSignals();
// The crash signals: SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGQUIT.
std::span<const int> CrashSignals();

// The exit handlers. On an ending or a crash signal every running child's group is killed,
// every working folder and temporary file removed and the terminal put back (while a
// full-screen display runs), with async-signal-safe calls only; then the signal is raised
// again. SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe or past the
// file-size limit fails with an error the program reports. The host face installs them; a
// program that starts children without it installs them too.
void InstallSignalHandlers();
void RemoveSignalHandlers();
// What the handlers do, done now: for an end that does not go through them.
void EndEveryChildNow();
void RemoveEveryWorkingFolderNow();
void RemoveEveryTemporaryFileNow();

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

// A child that runs now, by its process id (= its process group); dropped before it is
// reaped, so that its id cannot be another process's while it is listed.
void AddRunningChild(pid_t pid);
void DropRunningChild(pid_t pid);
// A working folder to remove on every way out: its slot, or -1 when none is free.
int AddWorkingFolder(const std::string& path, int fd);
// Removes the folder of a slot now and frees the slot.
void RemoveWorkingFolder(int slot);
// Removes a folder with its content: every file and folder in it at any depth, folders that
// others may not read or write made the owner's first, by descriptor and never through a
// link. The folder is given by a descriptor for its content and its path for itself.
void RemoveTree(int fd, const std::string& path);
// Removes what a folder holds, as RemoveTree does, and leaves the folder.
void EmptyFolder(int fd);
// Removes the folder entry `name` of the folder dir with everything in it, as RemoveTree
// does, when it is a folder (never a link) of this process's user; whether it went.
bool RemoveOwnFolder(int dir, const std::string& name);
// A file that is being written under a temporary name, to remove on every way out with the
// files SQLite keeps beside a database (PATH-wal, PATH-shm, PATH-journal): its slot, or -1
// when none is free.
int AddTemporaryFile(const std::string& path);
// Forgets the file of a slot (it was renamed into place, or removed).
void DropTemporaryFile(int slot);
// The descriptor that becomes readable when a child has ended, stopped or continued (the
// SIGCHLD handler is installed with the first call); -1 when it cannot be made.
int ChildWakeFd();
void DrainChildWake();
// Whether the SIGCHLD handler saw the child pid stopped or continued since the last call for
// it (the record is then cleared).
bool TakeStopSeen(pid_t pid);
// The terminal modes and the bytes that put the terminal back for the shell; set while
// a full-screen display runs.
void SetTerminalRestore(const termios* modes, const std::string& bytes);
void ClearTerminalRestore();
void RestoreTerminalNow();

// Sends sig to the group of every running child (SIGSTOP and SIGCONT for a suspend).
void SignalEveryChildGroup(int sig);
// Blocks in the calling thread every signal that is not a fault of the thread itself, so
// that the handlers run on the main thread only; a thread that is not the main one calls it
// first (or is started with it in force).
void BlockAsynchronousSignals();

}  // namespace pc::sys
