// The tests' child processes: everything made ready before the fork, only calls that are safe
// after it in the child, and an end waited for through a pidfd (or, without one, by looking
// every few milliseconds).
#include "tests/child/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <vector>

extern char** environ;

namespace kvchild {

namespace {

constexpr uid_t kNobody = 65534;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The descriptor the child gets as one of its streams, and for a kept stream the end the
// parent reads (a pipe: a limit on file sizes, which a test may set for the child, does not
// apply to it); -1 with errno on failure.
int OpenStream(const Stream& stream, bool input, int* kept) {
  switch (stream.kind) {
    case Stream::Kind::kNull:
      return open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    case Stream::Kind::kKept: {
      int ends[2];
      if (input || pipe2(ends, O_CLOEXEC) != 0) return -1;
      fcntl(ends[0], F_SETFL, O_NONBLOCK);
      *kept = ends[0];
      return ends[1];
    }
    case Stream::Kind::kText: {
      const int fd = memfd_create("kvchild-input", MFD_CLOEXEC);
      if (fd < 0) return fd;
      if (write(fd, stream.text.data(), stream.text.size()) !=
              static_cast<ssize_t>(stream.text.size()) ||
          lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    }
    case Stream::Kind::kFile:
      return input ? open(stream.text.c_str(), O_RDONLY | O_CLOEXEC)
                   : open(stream.text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                          0666);
    case Stream::Kind::kDescriptor:
      return stream.fd;
  }
  return -1;
}

// Appends what the pipe holds now; false once it is closed and empty.
bool Drain(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0;  // EAGAIN: open, nothing more now
    }
  }
}

// In the child: reports errno to the parent and ends.
[[noreturn]] void FailStart(int reportFd) {
  const int error = errno;
  if (write(reportFd, &error, sizeof error) < 0) _exit(127);
  _exit(127);
}

}  // namespace

std::optional<std::string> FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

Child::Child(const Command& command) : timeoutSeconds_(command.timeoutSeconds) {
  // Everything the child needs, made before the fork.
  std::string program;
  std::vector<std::string> words = command.argv;
  std::vector<char*> argv, envp;
  std::vector<std::string> entries;
  if (!command.function) {
    // execve, not execvp: execvp would hand a file the kernel cannot execute to the shell.
    program = words.empty() ? "" : FindOnPath(words[0]).value_or(words[0]);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t equals = entry.find('=');
      if (equals != std::string::npos)
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const auto& [name, value] : command.env) {
      if (value)
        variables[name] = *value;
      else
        variables.erase(name);
    }
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  int unused = -1;
  const int streams[3] = {OpenStream(command.in, true, &unused),
                          OpenStream(command.out, false, &outFd_),
                          OpenStream(command.err, false, &errFd_)};
  const int in = streams[0];
  // The parent keeps only the ends it reads; the test's own descriptors stay the test's.
  const auto closeStreams = [&] {
    const Stream::Kind kinds[3] = {command.in.kind, command.out.kind, command.err.kind};
    for (int i = 0; i < 3; ++i)
      if (kinds[i] != Stream::Kind::kDescriptor && streams[i] >= 0) close(streams[i]);
  };
  int report[2];
  if (streams[0] < 0 || streams[1] < 0 || streams[2] < 0 || pipe2(report, O_CLOEXEC) != 0) {
    ended_.startError = errno;
    closeStreams();
    waited_ = true;
    return;
  }
  const bool nobody = command.asNobody && geteuid() == 0;
  started_ = Now();
  pid_ = fork();
  if (pid_ == 0) {
    close(report[0]);
    // A child starts with every signal at its default and none blocked, whatever the test
    // changed for itself.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (command.ownSession) {
      if (setsid() < 0 || ioctl(in, TIOCSCTTY, 0) != 0) FailStart(report[1]);
    } else if (setpgid(0, 0) != 0) {
      FailStart(report[1]);
    }
    for (int i = 0; i < 3; ++i) {
      if (dup2(streams[i], i) < 0) FailStart(report[1]);
    }
    if (!command.dir.empty() && chdir(command.dir.c_str()) != 0) FailStart(report[1]);
    if (nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      FailStart(report[1]);
    if (command.function) {
      close(report[1]);  // started: the parent reads the end of the pipe
      int status = 125;
      try {
        status = command.function();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
      std::fflush(nullptr);
      _exit(status);
    }
    execve(program.c_str(), argv.data(), envp.data());
    FailStart(report[1]);
  }
  const int forkError = errno;
  close(report[1]);
  closeStreams();
  if (pid_ < 0) {
    close(report[0]);
    ended_.startError = forkError;
    waited_ = true;
    return;
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  ended_.started = n != static_cast<ssize_t>(sizeof error);
  ended_.startError = ended_.started ? 0 : error;
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Child::~Child() {
  if (pid_ > 0 && !waited_) {
    Kill();
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {pidFd_, outFd_, errFd_})
    if (fd >= 0) close(fd);
}

bool Child::Running() const {
  if (pid_ <= 0 || waited_) return false;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void Child::Kill() {
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

Ended Child::Wait(std::optional<double> seconds) {
  if (waited_) return ended_;
  const double deadline = seconds ? Now() + *seconds : started_ + timeoutSeconds_;
  int status = 0;
  int* const ends[2] = {&outFd_, &errFd_};
  std::string* const texts[2] = {&ended_.out, &ended_.err};
  for (;;) {
    for (int i = 0; i < 2; ++i) {
      if (*ends[i] >= 0 && !Drain(*ends[i], *texts[i])) {
        close(*ends[i]);
        *ends[i] = -1;
      }
    }
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) break;
    const double left = deadline - Now();
    if (left <= 0) {
      ended_.timedOut = true;
      Kill();
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // Woken by the end, or by output to keep; without a pidfd, a look every few milliseconds.
    std::vector<pollfd> looks;
    if (pidFd_ >= 0) looks.push_back({pidFd_, POLLIN, 0});
    for (int* end : ends)
      if (*end >= 0) looks.push_back({*end, POLLIN, 0});
    const int wait = pidFd_ >= 0 ? static_cast<int>(left * 1000) + 1 : 2;
    poll(looks.data(), looks.size(), wait);
  }
  waited_ = true;
  ended_.seconds = Now() - started_;
  // What the child wrote before its end; a process it left behind may keep a pipe open.
  for (int i = 0; i < 2; ++i) {
    if (*ends[i] >= 0) {
      Drain(*ends[i], *texts[i]);
      close(*ends[i]);
      *ends[i] = -1;
    }
  }
  ended_.exited = WIFEXITED(status);
  ended_.status = ended_.exited ? WEXITSTATUS(status) : -1;
  ended_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ended_;
}

Ended Run(const Command& command) {
  Child child(command);
  return child.Wait();
}

}  // namespace kvchild
