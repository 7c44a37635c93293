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
std::atomic<int> heldTerminal{-1};
std::atomic<int> heldPipe{-1};

}  // namespace

void SetTerminalRestore(const termios* modes, const std::string& bytes) {
  // Down while the fields change and up only once they are whole, so that a signal handler that
  // comes in between restores nothing rather than a half-written state.
  terminalActive.store(false);
  haveShellModes = modes != nullptr;
  if (modes) shellModes = *modes;
  // Bytes that do not fit are dropped whole, never cut: 511 are kept, 512 give length 0, and then
  // only the modes are restored.
  restoreLength = bytes.size() < sizeof restoreBytes ? bytes.size() : 0;
  std::memcpy(restoreBytes, bytes.data(), restoreLength);
  terminalActive.store(true);
}

void ClearTerminalRestore() { terminalActive.store(false); }

void RestoreTerminalNow() {
  if (!terminalActive.exchange(false)) return;
  WriteAll(STDOUT_FILENO, restoreBytes, restoreLength);
  if (haveShellModes) tcsetattr(STDIN_FILENO, TCSANOW, &shellModes);
  RestoreStandardErrorNow();
}

void HoldStandardError(int terminalFd, int pipeFd) {
  heldPipe.store(pipeFd);
  heldTerminal.store(terminalFd);
}

void RestoreStandardErrorNow() {
  const int terminal = heldTerminal.exchange(-1);
  const int pipe = heldPipe.exchange(-1);
  if (terminal >= 0) {
    // This also closes the pipe's write end that descriptor 2 was, without which the read loop
    // below could not reach the end of the pipe.
    dup2(terminal, STDERR_FILENO);
    close(terminal);
  }
  if (pipe < 0) return;
  char buffer[4096];
  // Starts as a line end, so an empty pipe adds no blank line.
  char last = '\n';
  ssize_t n;
  while ((n = read(pipe, buffer, sizeof buffer)) > 0) {
    WriteAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
    last = buffer[n - 1];
  }
  if (last != '\n') WriteAll(STDERR_FILENO, "\n", 1);
  close(pipe);
}

}  // namespace pc::sys
