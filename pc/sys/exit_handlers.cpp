// Every way out of a program that starts children: the signals that stop the program and
// the crash signals end every running child with its process group, remove every working
// folder and put the terminal back, then raise the signal again; and the SIGCHLD wake-up
// that the waits for children poll on. Everything a handler touches is plain static memory and
// async-signal-safe system calls.
#include "pc/sys/exit_handlers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pc::sys {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGQUIT};
constexpr int kHandledCount = 9;

// The running children by process id, which is also their process group's id.
constexpr int kMostChildren = 1024;
std::atomic<pid_t> runningChildren[kMostChildren];

// The working folders: a descriptor for their content and the path for the folder itself.
constexpr int kMostFolders = 16;
constexpr size_t kPathSize = 512;
struct FolderSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> live{false};
  int fd = -1;
  char path[kPathSize] = {};
};
FolderSlot folders[kMostFolders];

// The SIGCHLD wake-up: the handler writes a byte that a poll sees.
int wakeFds[2] = {-1, -1};
struct sigaction previousChild {};
bool childHandlerInstalled = false;

termios shellModes;
bool haveShellModes = false;
char restoreBytes[512];
size_t restoreLength = 0;
std::atomic<bool> terminalActive{false};

struct sigaction previous[kHandledCount];
int handledSignals[kHandledCount];
bool installed = false;
char alternateStack[64 * 1024];

void ReRaise(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnExitSignal(int sig) {
  int savedErrno = errno;
  EndEveryChildNow();
  RemoveEveryWorkingFolderNow();
  RestoreTerminalNow();
  ReRaise(sig);
  errno = savedErrno;
}

void OnChildSignal(int) {
  int savedErrno = errno;
  const char byte = 1;
  if (wakeFds[1] >= 0) {
    ssize_t n = write(wakeFds[1], &byte, 1);
    (void)n;
  }
  errno = savedErrno;
}

// Removes what a folder holds, descending at most depth folders, by raw directory reads
// that a signal handler may use.
void RemoveContent(int dir, int depth) {
  struct Entry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  // Removing entries while reading them may skip some: read again while any went.
  for (int round = 0; round < 64; ++round) {
    bool removed = false;
    if (lseek(dir, 0, SEEK_SET) < 0) return;
    alignas(8) char buffer[2048];
    for (;;) {
      long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
        at += e->reclen;
        const char* name = e->name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (unlinkat(dir, name, 0) == 0) {
          removed = true;
          continue;
        }
        if ((errno == EISDIR || errno == EPERM) && depth > 0) {
          int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) {
            RemoveContent(sub, depth - 1);
            close(sub);
          }
          if (unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
        }
      }
    }
    if (!removed) return;
  }
}

void RemoveFolder(FolderSlot& slot) {
  if (!slot.live.exchange(false)) return;
  RemoveContent(slot.fd, 4);
  rmdir(slot.path);
}

}  // namespace

void InstallSignalHandlers() {
  if (installed) return;
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  int n = 0;
  auto install = [&](int sig) {
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_ONSTACK;
    sigaction(sig, &action, &previous[n]);
    handledSignals[n++] = sig;
  };
  for (int s : kStopSignals) install(s);
  for (int s : kCrashSignals) install(s);
  installed = true;
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (int i = 0; i < kHandledCount; ++i) sigaction(handledSignals[i], &previous[i], nullptr);
  installed = false;
}

void EndEveryChildNow() {
  for (std::atomic<pid_t>& slot : runningChildren) {
    pid_t pid = slot.exchange(0);
    if (pid <= 0) continue;
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void RemoveEveryWorkingFolderNow() {
  for (FolderSlot& slot : folders) RemoveFolder(slot);
}

// --- the registries ---

void AddRunningChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : runningChildren) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, pid)) return;
  }
}

void DropRunningChild(pid_t pid) {
  for (std::atomic<pid_t>& slot : runningChildren) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

int AddWorkingFolder(const std::string& path, int fd) {
  if (path.size() >= kPathSize) return -1;
  for (int i = 0; i < kMostFolders; ++i) {
    bool unused = false;
    if (!folders[i].used.compare_exchange_strong(unused, true)) continue;
    folders[i].fd = fd;
    std::memcpy(folders[i].path, path.c_str(), path.size() + 1);
    folders[i].live.store(true);
    return i;
  }
  return -1;
}

void RemoveWorkingFolder(int slot) {
  if (slot < 0 || slot >= kMostFolders) return;
  // A signal that ends the program waits until the folder is gone: its handler would leave
  // a folder alone that is being removed.
  sigset_t held, saved;
  sigemptyset(&held);
  for (int s : kStopSignals) sigaddset(&held, s);
  sigaddset(&held, SIGQUIT);
  sigprocmask(SIG_BLOCK, &held, &saved);
  RemoveFolder(folders[slot]);
  folders[slot].used.store(false);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void RemoveTree(int fd, const std::string& path) {
  RemoveContent(fd, 4);
  rmdir(path.c_str());
}

int ChildWakeFd() {
  if (!childHandlerInstalled) {
    if (pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = OnChildSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &action, &previousChild);
    childHandlerInstalled = true;
  }
  return wakeFds[0];
}

void DrainChildWake() {
  char buffer[256];
  if (wakeFds[0] < 0) return;
  while (read(wakeFds[0], buffer, sizeof buffer) > 0) {
  }
}

// --- the terminal ---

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
  size_t done = 0;
  while (done < restoreLength) {
    ssize_t n = write(STDOUT_FILENO, restoreBytes + done, restoreLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (haveShellModes) tcsetattr(STDIN_FILENO, TCSANOW, &shellModes);
}

// --- suspend and threads ---

void SignalEveryChildGroup(int sig) {
  for (std::atomic<pid_t>& slot : runningChildren) {
    const pid_t pid = slot.load();
    if (pid > 0) kill(-pid, sig);
  }
}

void BlockAsynchronousSignals() {
  sigset_t all;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace pc::sys
