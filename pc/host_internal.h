// Internals of the host face shared between its files: the monotonic clock, the state that
// the signal handlers and the Ctrl-C exit reach, the processor flags.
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

// --- what every way out must clean up; all of it is usable from a signal handler ---
void InstallSignalHandlers();
void RemoveSignalHandlers();
// The child program that runs now, 0 for none.
void SetRunningChild(pid_t pid);
// Kills the running child and waits until it is gone.
void StopRunningChild();
// The file to remove on every way out (empty for none), and its removal by a case-blind
// match in the current directory.
void SetTemporaryFileName(const std::string& name);
void DeleteTemporaryFileNow();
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
