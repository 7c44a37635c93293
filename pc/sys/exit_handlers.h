// Every way out of a program that starts children: the exit handlers, and the registries
// they reach from static memory (the running children, the working folders, the terminal's
// restore), with the SIGCHLD wake-up that the waits for children poll on.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

namespace pc::sys {

// The exit handlers. On SIGINT, SIGTERM and SIGHUP, and on the crash signals SIGSEGV,
// SIGABRT, SIGFPE, SIGILL, SIGBUS and SIGQUIT, every running child's group is killed, every
// working folder removed and the terminal put back (while a full-screen display runs),
// with async-signal-safe calls only; then the signal is raised again. The host face
// installs them; a program that starts children without it installs them too.
void InstallSignalHandlers();
void RemoveSignalHandlers();
// What the handlers do, done now: for an end that does not go through them.
void EndEveryChildNow();
void RemoveEveryWorkingFolderNow();

// A child that runs now, by its process id (= its process group); dropped before it is
// reaped, so that its id cannot be another process's while it is listed.
void AddRunningChild(pid_t pid);
void DropRunningChild(pid_t pid);
// A working folder to remove on every way out: its slot, or -1 when none is free.
int AddWorkingFolder(const std::string& path, int fd);
// Removes the folder of a slot now and frees the slot.
void RemoveWorkingFolder(int slot);
// Removes a folder with its content, for a folder that could not be listed.
void RemoveTree(int fd, const std::string& path);
// The descriptor that becomes readable when a child has ended, stopped or continued (the
// SIGCHLD handler is installed with the first call); -1 when it cannot be made.
int ChildWakeFd();
void DrainChildWake();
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
