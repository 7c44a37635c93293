// Every way out of a program that starts children: the signals that end the program and the
// crash signals end every running child with its process group, remove every working folder
// and temporary file and put the terminal back, then raise the signal again; an exception
// that nothing caught does the same and ends with a status; and the SIGCHLD wake-up that the
// waits for children poll on. Everything a handler touches is plain static memory and
// async-signal-safe system calls.
#include "pc/sys/exit_handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452  // Linux 6.6 and later, x86-64
#endif

namespace pc::sys {
namespace {

constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGQUIT};
// A write to a closed pipe or past the file-size limit fails instead of ending the program.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int kHandledCount =
    std::size(kEndingSignals) + std::size(kCrashSignals) + std::size(kIgnoredSignals);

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

// The files written under a temporary name.
constexpr int kMostTemporaries = 8;
struct TemporarySlot {
  std::atomic<bool> used{false};
  std::atomic<bool> live{false};
  char path[kPathSize] = {};
};
TemporarySlot temporaries[kMostTemporaries];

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

const char* terminateProgram = "";
int terminateStatus = 70;

void ReRaise(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnExitSignal(int sig) {
  int savedErrno = errno;
  EndEveryChildNow();
  RemoveEveryWorkingFolderNow();
  RemoveEveryTemporaryFileNow();
  RestoreTerminalNow();
  ReRaise(sig);
  errno = savedErrno;
}

// The children the SIGCHLD handler saw stopped or continued, by process id. The signal that
// reports a stop stays pending with its own report while later ones of the same child merge
// into it, so a child that is stopped, continued and ends before its parent looks still
// counts as stopped, where waitid would report only its end.
constexpr int kStopSlots = 64;
std::atomic<pid_t> stoppedPids[kStopSlots];

void NoteStopped(pid_t pid) {
  for (std::atomic<pid_t>& slot : stoppedPids) {
    pid_t seen = slot.load();
    if (seen == 0 && slot.compare_exchange_strong(seen, pid)) return;
    if (seen == pid) return;
  }
}

void OnChildSignal(int, siginfo_t* info, void*) {
  int savedErrno = errno;
  if (info != nullptr && (info->si_code == CLD_STOPPED || info->si_code == CLD_CONTINUED ||
                          info->si_code == CLD_TRAPPED))
    NoteStopped(info->si_pid);
  const char byte = 1;
  if (wakeFds[1] >= 0) {
    ssize_t n = write(wakeFds[1], &byte, 1);
    (void)n;
  }
  errno = savedErrno;
}

void WriteAll(int fd, const char* text, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// text followed by the decimal digits of number, into buffer (of at least size 48).
void Numbered(char* buffer, const char* text, unsigned long number) {
  const size_t length = std::strlen(text);
  std::memcpy(buffer, text, length);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  size_t at = length;
  while (count > 0) buffer[at++] = digits[--count];
  buffer[at] = '\0';
}

// The folder that the handle (an O_PATH descriptor) reaches made readable, writable and
// searchable by its owner, by the handle and never by a name that may have changed since:
// by fchmodat2 where the kernel has it, else through the handle's own path in /proc.
void MakeOwnersOwn(int handle) {
  if (syscall(SYS_fchmodat2, handle, "", 0700, AT_EMPTY_PATH) == 0) return;
  char path[48];
  Numbered(path, "/proc/self/fd/", static_cast<unsigned long>(handle));
  chmod(path, 0700);
}

// The folder entry `name` of dir, opened for reading its entries and made its owner's own
// first; -1 for an entry that is no folder (a link is never one) or cannot be opened.
int OpenFolderToEmpty(int dir, const char* name) {
  const int handle = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return -1;
  struct stat held {};
  if (fstat(handle, &held) != 0) {
    close(handle);
    return -1;
  }
  MakeOwnersOwn(handle);
  char path[48];
  Numbered(path, "/proc/self/fd/", static_cast<unsigned long>(handle));
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without /proc, by name, taken only when it is still the folder that was found.
  if (fd < 0) fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(handle);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}

struct DirectoryEntry {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Calls visit(name) for every entry of the folder dir but "." and "..", by raw directory
// reads that a signal handler may use.
template <class Visit>
void EachEntry(int dir, Visit visit) {
  if (lseek(dir, 0, SEEK_SET) < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      at += e->reclen;
      if (!IsDotOrDotDot(e->name)) visit(e->name);
    }
  }
}

// The folders moved up so far; their new names count on from here.
std::atomic<unsigned long> foldersMoved{0};

// Empties the folder sub of its files and moves its own folders up into top under names of
// their own, so that no folder is ever more than one below top: any depth is removed with two
// descriptors and no recursion. Whether anything went or moved.
bool EmptyOneLevel(int sub, int top) {
  bool changed = false;
  EachEntry(sub, [&](const char* name) {
    if (unlinkat(sub, name, 0) == 0 || unlinkat(sub, name, AT_REMOVEDIR) == 0) {
      changed = true;
      return;
    }
    // A folder with something in it: it may move only when its owner may write it.
    const int folder = OpenFolderToEmpty(sub, name);
    if (folder < 0) return;
    close(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
      char moved[48];
      Numbered(moved, ".kvrm.", foldersMoved.fetch_add(1));
      long rc = syscall(SYS_renameat2, sub, name, top, moved, RENAME_NOREPLACE);
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = renameat(sub, name, top, moved);
      if (rc == 0) {
        changed = true;
        return;
      }
      if (errno != EEXIST && errno != ENOTEMPTY) return;
    }
  });
  return changed;
}

void RemoveFolder(FolderSlot& slot) {
  if (!slot.live.exchange(false)) return;
  EmptyFolder(slot.fd);
  rmdir(slot.path);
}

void RemoveTemporary(TemporarySlot& slot) {
  if (!slot.live.exchange(false)) return;
  unlink(slot.path);
  const size_t length = std::strlen(slot.path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    char path[kPathSize + 16];
    std::memcpy(path, slot.path, length);
    std::memcpy(path + length, suffix, std::strlen(suffix) + 1);
    unlink(path);
  }
}

void OnTerminate() {
  RestoreTerminalNow();
  EndEveryChildNow();
  RemoveEveryWorkingFolderNow();
  RemoveEveryTemporaryFileNow();
  const char* what = "an exception of no known type";
  std::exception_ptr current = std::current_exception();
  if (!current) what = "the program gave up (std::terminate)";
  try {
    if (current) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  for (const char* part : {terminateProgram, ": internal error: ", what,
                           "; the test programs are stopped and the working folder is gone\n"})
    WriteAll(STDERR_FILENO, part, std::strlen(part));
  _exit(terminateStatus);
}

}  // namespace

std::span<const int> EndingSignals() { return kEndingSignals; }
std::span<const int> CrashSignals() { return kCrashSignals; }

ExitSignalsHeld::ExitSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEndingSignals) sigaddset(&held, s);
  sigaddset(&held, SIGQUIT);
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

ExitSignalsHeld::~ExitSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void InstallSignalHandlers() {
  if (installed) return;
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  int n = 0;
  auto install = [&](int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
    sigaddset(&action.sa_mask, SIGQUIT);
    action.sa_flags = SA_ONSTACK;
    sigaction(sig, &action, &previous[n]);
    handledSignals[n++] = sig;
  };
  for (int s : kEndingSignals) install(s, OnExitSignal);
  for (int s : kCrashSignals) install(s, OnExitSignal);
  for (int s : kIgnoredSignals) install(s, SIG_IGN);
  installed = true;
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (int i = 0; i < kHandledCount; ++i) sigaction(handledSignals[i], &previous[i], nullptr);
  installed = false;
}

void InstallTerminateHandler(const char* program, int status) {
  terminateProgram = program;
  terminateStatus = status;
  std::set_terminate(OnTerminate);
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

void RemoveEveryTemporaryFileNow() {
  for (TemporarySlot& slot : temporaries) RemoveTemporary(slot);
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
  ExitSignalsHeld held;
  RemoveFolder(folders[slot]);
  folders[slot].used.store(false);
}

void EmptyFolder(int fd) {
  // A program may have taken its own folder's rights away.
  fchmod(fd, 0700);
  // Entries removed or moved up while the folder is read may be passed over: read it again
  // while anything changed.
  for (;;) {
    bool left = false, changed = false;
    EachEntry(fd, [&](const char* name) {
      left = true;
      if (unlinkat(fd, name, 0) == 0 || unlinkat(fd, name, AT_REMOVEDIR) == 0) {
        changed = true;
        return;
      }
      const int sub = OpenFolderToEmpty(fd, name);
      if (sub < 0) return;
      if (EmptyOneLevel(sub, fd)) changed = true;
      close(sub);
      if (unlinkat(fd, name, AT_REMOVEDIR) == 0) changed = true;
    });
    if (!left || !changed) return;
  }
}

bool RemoveOwnFolder(int dir, const std::string& name) {
  struct stat found {};
  if (fstatat(dir, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(found.st_mode) ||
      found.st_uid != geteuid())
    return false;
  const int fd = OpenFolderToEmpty(dir, name.c_str());
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return false;
  }
  EmptyFolder(fd);
  close(fd);
  return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

void RemoveTree(int fd, const std::string& path) {
  EmptyFolder(fd);
  rmdir(path.c_str());
}

int AddTemporaryFile(const std::string& path) {
  if (path.size() >= kPathSize) return -1;
  for (int i = 0; i < kMostTemporaries; ++i) {
    bool unused = false;
    if (!temporaries[i].used.compare_exchange_strong(unused, true)) continue;
    std::memcpy(temporaries[i].path, path.c_str(), path.size() + 1);
    temporaries[i].live.store(true);
    return i;
  }
  return -1;
}

void DropTemporaryFile(int slot) {
  if (slot < 0 || slot >= kMostTemporaries) return;
  temporaries[slot].live.store(false);
  temporaries[slot].used.store(false);
}

int ChildWakeFd() {
  if (!childHandlerInstalled) {
    if (pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    struct sigaction action {};
    action.sa_sigaction = OnChildSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(SIGCHLD, &action, &previousChild);
    childHandlerInstalled = true;
  }
  return wakeFds[0];
}

bool TakeStopSeen(pid_t pid) {
  // Every slot of the child: the handler may have noted it twice, once in a slot freed before.
  bool seen = false;
  for (std::atomic<pid_t>& slot : stoppedPids) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) seen = true;
  }
  return seen;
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
  WriteAll(STDOUT_FILENO, restoreBytes, restoreLength);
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
