// The host face's programs: a child started from the current directory without a shell,
// its output captured or sent to nul, and the wait for its end, which serves the keyboard.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/host_internal.h"
#include "pc/host_machine.h"
#include "pc/host_terminal.h"

extern char** environ;

namespace pc {
namespace {

// Captured output of a child beyond this is dropped; the screen shows far less.
constexpr size_t kMaxOutput = 64 * 1024;

}  // namespace

CommandResult HostMachine::StartProgram(const std::string& entry,
                                        const std::vector<std::string>& arguments, bool toNul) {
  SyncTemporaryFile();
  CommandResult result;
  int pipeFds[2] = {-1, -1};
  if (!toNul && pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = (errno == EMFILE || errno == ENFILE) ? kOutOfMemory : kIllegalFunctionCall;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (toNul) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  }
  // Standard error goes nowhere: what went wrong reaches the user as a dialog, and the
  // unredirected 32-bit calibration must not print a warning onto the screen.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words{entry};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string path = "./" + entry;
  // A stop signal that comes while the child starts waits until the child is known, so
  // that its handler can stop it.
  sigset_t stops, saved;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, &saved);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  if (rc == 0) host::SetRunningChild(pid);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeFds[1] >= 0) close(pipeFds[1]);

  if (rc != 0) {
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (rc == ENOMEM || rc == EAGAIN) {
      result.error = kOutOfMemory;
    } else if (rc == ENOEXEC || rc == EACCES || rc == ENOENT || rc == ELIBBAD || rc == EPERM) {
      // Found but not a program this machine can start (ENOENT: its loader is missing).
      if (!toNul) result.output = "Cannot execute " + entry + ": " + std::strerror(rc) + "\r\n";
    } else {
      result.error = kIllegalFunctionCall;
    }
    return result;
  }
  WaitForChild(pid, pipeFds[0], result.output);
  return result;
}

void HostMachine::WaitForChild(int pid, int outputFd, std::string& output) {
  if (outputFd >= 0) fcntl(outputFd, F_SETFL, fcntl(outputFd, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  int pidFd = -1;
#endif
  bool exited = false;
  auto readOutput = [&] {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(outputFd, buffer, sizeof buffer);
      if (n > 0) {
        size_t room = kMaxOutput > output.size() ? kMaxOutput - output.size() : 0;
        output.append(buffer, std::min(room, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) {
        close(outputFd);
        outputFd = -1;
      }
      return;
    }
  };
  while (!exited) {
    pollfd fds[3];
    int count = 0, outputAt = -1, keysAt = -1;
    if (outputFd >= 0) {
      outputAt = count;
      fds[count++] = {outputFd, POLLIN, 0};
    }
    if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
    if (terminal_->Started()) {
      keysAt = count;
      fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    // With a pidfd every event is a descriptor; without one the child is asked in turns.
    int ready = poll(fds, static_cast<nfds_t>(count), pidFd >= 0 ? -1 : 20);
    if (ready < 0 && errno == EINTR) DrainInput();
    // Input at its end stays readable without giving keys; it must not make this spin.
    if (ready > 0 && keysAt >= 0 && fds[keysAt].revents && DrainInput() == 0)
      host::SleepNs(2000000);
    if (ready > 0 && outputAt >= 0 && fds[outputAt].revents) readOutput();
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
      exited = true;
      host::SetRunningChild(0);
    }
  }
  if (pidFd >= 0) close(pidFd);
  // What the child wrote before it ended; a descendant that keeps the pipe open is not
  // waited for.
  if (outputFd >= 0) readOutput();
  if (outputFd >= 0) close(outputFd);
}

}  // namespace pc
