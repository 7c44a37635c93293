// What puts the terminal back for the shell on every way out while a full-screen display
// runs: its modes and bytes, kept in static memory that the exit handlers reach.
#pragma once

#include <termios.h>

#include <string>

namespace pc::sys {

// The terminal modes and the bytes that put the terminal back for the shell; set while
// a full-screen display runs.
void SetTerminalRestore(const termios* modes, const std::string& bytes);
void ClearTerminalRestore();
// Puts the terminal back now, once, when a restore is set; async-signal-safe.
void RestoreTerminalNow();

}  // namespace pc::sys
