// Internals of the host face shared between its files: the monotonic clock, the registries
// that the exit handlers and the Ctrl-C exit reach, the SIGCHLD wake-up, the terminal's
// restore, the processor flags.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>

namespace pc::host {

// --- the monotonic clock ---
uint64_t MonotonicNs();
// Sleeps for ns, also across signals.
void SleepNs(uint64_t ns);

// --- what every way out must clean up; the handlers reach it from static memory ---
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
// the full-screen display runs.
void SetTerminalRestore(const termios* modes, const std::string& bytes);
void ClearTerminalRestore();
void RestoreTerminalNow();

// --- processor flags ---
uint16_t FlagsRoundTrip(uint16_t value);
bool PushSpStoresDecremented();
bool AlignmentCheckToggles();

}  // namespace pc::host
