// Every way out of the host face: the signals that stop the program (the child is stopped,
// the temporary file removed, the terminal put back, then the signal raised again) and the
// crash signals (the terminal put back, then the signal raised again). Everything a handler
// touches is plain static memory and async-signal-safe system calls.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "pc/host_internal.h"

namespace pc::host {
namespace {

// Other code records what must be undone (a child's pid, a file name, terminal modes and bytes)
// through the setters, and the handlers undo it from that shared static state. Each record has an
// atomic that says whether it is in force, so a signal landing in the middle of an update finds
// either a complete record or none. InstallSignalHandlers saves the earlier actions and
// RemoveSignalHandlers puts them back. The clean-up functions can also be called outside a
// handler.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGQUIT};
// Must equal the lengths of the two lists above, 3 + 6, since it sizes the saved actions and
// bounds their restoring.
constexpr int kHandledCount = 9;

std::atomic<pid_t> runningChild{0};

// Two buffers for the temporary file's name; the handler reads the one published last.
constexpr size_t kNameSize = 256;
char temporaryNames[2][kNameSize];
std::atomic<int> temporaryIndex{-1};

termios shellModes;
bool haveShellModes = false;
char restoreBytes[512];
size_t restoreLength = 0;
std::atomic<bool> terminalActive{false};

struct sigaction previous[kHandledCount];
int handledSignals[kHandledCount];
bool installed = false;
char alternateStack[64 * 1024];

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The final comparison is true only when both names ended together, so "AB" does not match "ABC".
bool SameNameAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
  }
  return *a == *b;
}

// The signal is blocked while its own handler runs, so the raise stays pending and the default
// action ends the process once the handler returns.
void ReRaise(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStopSignal(int sig) {
  int savedErrno = errno;
  StopRunningChild();
  DeleteTemporaryFileNow();
  RestoreTerminalNow();
  ReRaise(sig);
  errno = savedErrno;
}

void OnCrashSignal(int sig) {
  RestoreTerminalNow();
  ReRaise(sig);
}

}  // namespace

void InstallSignalHandlers() {
  if (installed) return;
  stack_t stack{};
  // A separate stack lets a handler run even when the crash was the ordinary stack overflowing.
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  int n = 0;
  auto install = [&](int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Holding back the stop signals during a handler keeps a second Ctrl-C from interrupting the
    // clean-up.
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_ONSTACK;
    sigaction(sig, &action, &previous[n]);
    handledSignals[n++] = sig;
  };
  for (int s : kStopSignals) install(s, OnStopSignal);
  for (int s : kCrashSignals) install(s, OnCrashSignal);
  installed = true;
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (int i = 0; i < kHandledCount; ++i) sigaction(handledSignals[i], &previous[i], nullptr);
  installed = false;
}

void SetRunningChild(pid_t pid) { runningChild.store(pid); }

void StopRunningChild() {
  // The exchange lets one caller alone take the pid, so the child is not killed twice.
  pid_t pid = runningChild.exchange(0);
  // kill treats 0 and negative numbers as process groups, not as a single child.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void SetTemporaryFileName(const std::string& name) {
  if (name.empty() || name.size() >= kNameSize) {
    temporaryIndex.store(-1);
    return;
  }
  int current = temporaryIndex.load();
  if (current >= 0 && name == temporaryNames[current]) return;
  // Writes to the buffer not in use: -1 gives 0, 0 gives 1, 1 gives 0. The index is stored only
  // after the copy, so a handler never reads a half-written name.
  int next = current == 0 ? 1 : 0;
  std::memcpy(temporaryNames[next], name.c_str(), name.size() + 1);
  temporaryIndex.store(next);
}

void DeleteTemporaryFileNow() {
  int index = temporaryIndex.load();
  if (index < 0) return;
  const char* name = temporaryNames[index];
  if (std::strchr(name, '/')) return;
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
#if defined(__linux__)
  // Directory entries read with the raw system call, which a signal handler may use.
  struct Entry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buffer[8192];
  for (;;) {
    long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
      if (SameNameAscii(e->name, name)) unlinkat(dir, e->name, 0);
      // Records vary in length, so each one's own length leads to the next.
      at += e->reclen;
    }
  }
  close(dir);
#else
  close(dir);
  DIR* d = opendir(".");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (SameNameAscii(e->d_name, name)) unlink(e->d_name);
  }
  closedir(d);
#endif
}

void SetTerminalRestore(const termios* modes, const std::string& bytes) {
  terminalActive.store(false);
  haveShellModes = modes != nullptr;
  if (modes) shellModes = *modes;
  // At most 511 bytes are kept; a longer sequence is dropped whole rather than cut, and the modes
  // are still restored.
  restoreLength = bytes.size() < sizeof restoreBytes ? bytes.size() : 0;
  std::memcpy(restoreBytes, bytes.data(), restoreLength);
  terminalActive.store(true);
}

void ClearTerminalRestore() { terminalActive.store(false); }

void RestoreTerminalNow() {
  // Clearing the flag first makes the restore happen once per SetTerminalRestore.
  if (!terminalActive.exchange(false)) return;
  size_t done = 0;
  while (done < restoreLength) {
    ssize_t n = write(STDOUT_FILENO, restoreBytes + done, restoreLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (haveShellModes) tcsetattr(STDIN_FILENO, TCSANOW, &shellModes);
}

}  // namespace pc::host
