// The terminal's restore for the shell, done at most once by whichever way out comes first.
#include "pc/sys/terminal_restore.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "pc/sys/write_all.h"

namespace pc::sys {
namespace {

termios shellModes;
bool haveShellModes = false;
char restoreBytes[512];
size_t restoreLength = 0;
std::atomic<bool> terminalActive{false};

}  // namespace

void SetTerminalRestore(const termios* modes, const std::string& bytes) {
  terminalActive.store(false);
  haveShellModes = modes != nullptr;
  if (modes) shellModes = *modes;
  restoreLength = bytes.size() < sizeof restoreBytes ? bytes.size() : 0;
  std::memcpy(restoreBytes, bytes.data(), restoreLength);
  terminalActive.store(true);
}

void ClearTerminalRestore() { terminalActive.store(false); }

void RestoreTerminalNow() {
  if (!terminalActive.exchange(false)) return;
  WriteAll(STDOUT_FILENO, restoreBytes, restoreLength);
  if (haveShellModes) tcsetattr(STDIN_FILENO, TCSANOW, &shellModes);
}

}  // namespace pc::sys
