// What puts the terminal back for the shell on every way out while a full-screen display
// runs: its modes and bytes, and standard error held apart from it, kept in static memory
// that the exit handlers reach.
#pragma once

#include <termios.h>

#include <string>

namespace pc::sys {

// The terminal modes and the bytes that put the terminal back for the shell; set while
// a full-screen display runs.
void SetTerminalRestore(const termios* modes, const std::string& bytes);
void ClearTerminalRestore();
// Puts the terminal back now, once, when a restore is set, and then standard error;
// async-signal-safe.
void RestoreTerminalNow();

// Standard error held apart from the display: terminalFd is the terminal's own standard
// error, kept aside, and pipeFd the read side of the pipe that standard error is meanwhile.
// The hold owns both descriptors.
void HoldStandardError(int terminalFd, int pipeFd);
// Puts the terminal's standard error back, once, and writes there what the pipe holds, its
// last line ended; async-signal-safe.
void RestoreStandardErrorNow();

}  // namespace pc::sys
