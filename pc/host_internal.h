// Internals of the host face shared between its files: the state that the signal handlers
// and the Ctrl-C exit reach, DOS names in the current directory, the processor flags.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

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

// --- files of the current directory ---
// Names of the directory entries that match a DOS name case-blind, the exact spelling
// first; nothing for a name with a directory part.
std::vector<std::string> MatchingDosNames(const std::string& name);

// --- processor flags ---
uint16_t FlagsRoundTrip(uint16_t value);
bool PushSpStoresDecremented();
bool AlignmentCheckToggles();

}  // namespace pc::host
