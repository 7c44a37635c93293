// One child program of the host: its start by fork and exec, its stops, its streams and its
// end with its whole group.
#include "pc/sys/child.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pc/errors.h"
#include "pc/sys/child_registry.h"
#include "pc/sys/clock.h"
#include "pc/sys/file_limit.h"
#include "pc/sys/process_files.h"
#include "pc/sys/processor.h"

extern char** environ;

namespace pc::sys {
namespace {

// Captured output of a child beyond this is dropped; the screen shows far less.
constexpr size_t kMaxOutput = 64 * 1024;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Child::~Child() { Kill(); }

namespace {

// A pipe from a child to this process; the ends still held are closed when it goes.
class Pipe {
 public:
  Pipe() = default;
  ~Pipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool Open() { return pipe2(fds_, O_CLOEXEC) == 0; }
  int ReadEnd() const { return fds_[0]; }
  int WriteEnd() const { return fds_[1]; }
  void CloseWriteEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // The reading end, made non-blocking, for the caller to keep; -1 when it was never opened.
  int TakeReadEnd() {
    const int fd = std::exchange(fds_[0], -1);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A descriptor of /dev/null, closed when it goes; -1 when it cannot be opened.
class Nul {
 public:
  explicit Nul(int flags) : fd_(open("/dev/null", flags | O_CLOEXEC)) {}
  ~Nul() {
    if (fd_ >= 0) close(fd_);
  }
  Nul(const Nul&) = delete;
  Nul& operator=(const Nul&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// What the child does between its fork and the exec of its program, all of it prepared
// before the fork: the child has a copy of the program's memory, but another thread may
// have held a lock at the fork, so it calls only async-signal-safe functions. A step that
// fails writes its errno to report and ends the child.
struct ChildSetup {
  const char* program;
  int programFile;  // -1: the program is run by its name
  char* const* argv;
  char* const* envp;
  pid_t parent;
  int folder;               // -1: the program's own
  int streams[3];           // what becomes standard input, output and error
  int processor;            // -1: any
  int report;               // closed by a successful exec
  const rlimit* fileLimit;  // nullptr: the program's
};

[[noreturn]] void ChildFails(const ChildSetup& s) {
  const int error = errno;
  ssize_t n = write(s.report, &error, sizeof error);
  (void)n;
  _exit(127);
}

[[noreturn]] void RunChild(const ChildSetup& s) {
  // Every handler back to the default before any signal may come in (all wait since the
  // fork): a handler of the program run here would end the program's other children.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  if (setpgid(0, 0) != 0) ChildFails(s);
  // Ended with the program, also by a SIGKILL that no handler sees. A program that ended
  // before this took effect has left the child to another parent: then it must not run.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFails(s);
  if (getppid() != s.parent) _exit(127);
  if (s.processor >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(s.processor, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) ChildFails(s);
  }
  if (s.folder >= 0 && fchdir(s.folder) != 0) ChildFails(s);
  // Above the standard ones first, so that none is overwritten before it is moved.
  int moved[3];
  for (int i = 0; i < 3; ++i)
    if ((moved[i] = fcntl(s.streams[i], F_DUPFD_CLOEXEC, 3)) < 0) ChildFails(s);
  for (int i = 0; i < 3; ++i)
    if (dup2(moved[i], i) < 0) ChildFails(s);
  if (s.fileLimit && setrlimit(RLIMIT_NOFILE, s.fileLimit) != 0) ChildFails(s);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (s.programFile >= 0)
    fexecve(s.programFile, s.argv, s.envp);
  else
    execve(s.program, s.argv, s.envp);
  ChildFails(s);
}

// A program's argument vector: its name, then its arguments.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& name, const std::vector<std::string>& arguments)
      : words_{name} {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  char* const* Get() const { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Forks the child that runs setup, and lists it in the registry before any signal may end
// this program: its process id, or -1 with the errno in *error (EAGAIN when the registry is
// full: no child is started then).
pid_t ForkListed(const ChildSetup& setup, uint64_t* startNs, int* error) {
  const int slot = ReserveChildSlot();
  if (slot < 0) {
    *error = EAGAIN;
    return -1;
  }
  // Every signal waits: none may run a handler of this program in the child, and one that
  // ends the program must find the child listed.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  *startNs = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) RunChild(setup);
  if (pid < 0) {
    *error = errno;
    FreeChildSlot(slot);
  } else {
    setpgid(pid, pid);  // its group is there before it is listed by it
    ListRunningChild(slot, pid);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return pid;
}

// Waits until the child pid has run its program, which closes report's writing end, or
// failed before it, which writes its errno there: 0, or that errno with the child reaped.
int AwaitProgram(Pipe& report, pid_t pid) {
  report.CloseWriteEnd();
  int childError = 0;
  ssize_t n = 0;
  while ((n = read(report.ReadEnd(), &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return 0;
  DropRunningChild(pid);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return n == sizeof childError && childError != 0 ? childError : ECHILD;
}

}  // namespace

namespace {

// A child that the kernel ended at its processor-time limit, which it has from this program
// (RLIMIT_CPU): SIGXCPU at the soft limit, SIGKILL at the hard one. Its reason names the limit
// as ulimit sets it, since the signal alone does not say why.
void NameProcessorTimeLimit(ProgramEnd& end, double processorSeconds) {
  if (end.how != ProgramEnd::How::kSignalled || (end.signal != SIGXCPU && end.signal != SIGKILL))
    return;
  rlimit limit{};
  if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
  const rlim_t reached = end.signal == SIGXCPU ? limit.rlim_cur : limit.rlim_max;
  // The kernel looks at a process's time at its ticks: the time it was ended at is the limit
  // or a little past it.
  if (reached == RLIM_INFINITY || processorSeconds + 0.05 < static_cast<double>(reached)) return;
  const bool both = limit.rlim_cur == limit.rlim_max;
  end.reason = SignalName(end.signal) + " at the processor-time limit (ulimit " +
               (end.signal == SIGKILL && !both ? "-Ht " : "-t ") + std::to_string(reached) + ")";
}

}  // namespace

// The child is started by fork and exec rather than posix_spawn, which cannot set a
// parent-death signal: between the two it takes its group, its parent-death signal, its
// processor, its folder and its streams itself, and then the program runs in it, with no
// program of ours in between.
int Child::Start(const ChildSpec& spec) {
  Kill();
  pid_ = 0;
  ended_ = false;
  end_ = {};
  output_ = {};
  errors_ = {};
  processorAtStart_.reset();
  processorAtEnd_.reset();
  migrations_.reset();
  usage_.reset();
  endNs_ = 0;
  if (ChildWakeFd() < 0) return errno ? errno : EMFILE;
  if (spec.processor >= CPU_SETSIZE) return EINVAL;
  Pipe output, errors, report;
  if (!report.Open() || (spec.captureOutput && !output.Open()) ||
      (spec.captureErrors && !errors.Open()))
    return errno;
  const Nul input(O_RDONLY), nul(O_WRONLY);
  if (input.Get() < 0 || nul.Get() < 0) return errno;
  const ArgumentVector argv(BaseName(spec.program), spec.arguments);
  const ChildSetup setup{spec.program.c_str(),
                         spec.programFile,
                         argv.Get(),
                         environ,
                         getpid(),
                         spec.folder,
                         {input.Get(), spec.captureOutput ? output.WriteEnd() : nul.Get(),
                          spec.captureErrors ? errors.WriteEnd() : nul.Get()},
                         spec.processor,
                         report.WriteEnd(),
                         StartingFileLimit()};
  int error = 0;
  const pid_t pid = ForkListed(setup, &startNs_, &error);
  if (pid < 0) return error;
  if (const int failed = AwaitProgram(report, pid); failed != 0) return failed;
  pid_ = pid;
  output_.fd = output.TakeReadEnd();
  errors_.fd = errors.TakeReadEnd();
  processorAtStart_ = ProcessorOfProcess(pid_);
  return 0;
}

void Child::Stream::Read() {
  char buffer[4096];
  while (fd >= 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      size_t room = kMaxOutput > text.size() ? kMaxOutput - text.size() : 0;
      text.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    Close();
  }
}

void Child::Stream::Close() {
  if (fd >= 0) close(fd);
  fd = -1;
}

void Child::ReadStreams() {
  output_.Read();
  errors_.Read();
}

std::string Child::Take(Stream& stream) {
  stream.Read();
  return std::exchange(stream.text, {});
}

void Child::Update() {
  ReadStreams();
  while (Running()) {
    siginfo_t info{};
    // Looked at without taking it, so that an ended child stays a zombie, its process id
    // and group id reserved, until its group is killed.
    if (waitid(P_PID, pid_, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      DropRunningChild(pid_);
      ended_ = true;
      end_.how = ProgramEnd::How::kSignalled;
      end_.reason = "lost";
      return;
    }
    if (info.si_pid == 0) return;
    if (info.si_code == CLD_STOPPED || info.si_code == CLD_CONTINUED ||
        info.si_code == CLD_TRAPPED) {
      ++end_.disturbances;
      siginfo_t taken{};
      waitid(P_PID, pid_, &taken, WSTOPPED | WCONTINUED | WNOHANG);
      continue;
    }
    NoteEnd();
    // The handler's note is of the stops waitid has seen as well (its signal may come before
    // or after waitid sees the change): it counts only for a child that waitid never saw
    // stopped or continued, whose stop merged into its end.
    if (TakeStopSeen(pid_) && end_.disturbances == 0) end_.disturbances = 1;
    ProgramEnd end = end_;
    if (info.si_code == CLD_EXITED) {
      end.how = ProgramEnd::How::kExited;
      end.status = info.si_status;
    } else {
      end.how = ProgramEnd::How::kSignalled;
      end.signal = info.si_status;
      end.reason = SignalName(info.si_status);
    }
    Reap(end);
  }
}

void Child::NoteEnd() {
  if (endNs_ != 0) return;
  endNs_ = MonotonicNs();
  processorAtEnd_ = ProcessorOfProcess(pid_);
  migrations_ = MigrationsOfProcess(pid_);
}

void Child::Reap(ProgramEnd end) {
  // Whatever the child started goes with it.
  NoteEnd();
  kill(-pid_, SIGKILL);
  DropRunningChild(pid_);
  TakeStopSeen(pid_);
  rusage used{};
  int status = 0;
  pid_t waited = 0;
  while ((waited = wait4(pid_, &status, 0, &used)) < 0 && errno == EINTR) {
  }
  if (waited == pid_) {
    ChildUsage usage;
    usage.wallSeconds = static_cast<double>(endNs_ - startNs_) / 1e9;
    usage.userSeconds = static_cast<double>(used.ru_utime.tv_sec) + used.ru_utime.tv_usec / 1e6;
    usage.systemSeconds = static_cast<double>(used.ru_stime.tv_sec) + used.ru_stime.tv_usec / 1e6;
    usage.voluntarySwitches = used.ru_nvcsw;
    usage.involuntarySwitches = used.ru_nivcsw;
    usage.migrations = migrations_;
    usage.processorAtStart = processorAtStart_;
    usage.processorAtEnd = processorAtEnd_;
    usage_ = usage;
    NameProcessorTimeLimit(end, usage.userSeconds + usage.systemSeconds);
  }
  end_ = std::move(end);
  ended_ = true;
  // What the child wrote before it ended; a process that escaped its group and keeps a
  // stream open is not waited for.
  ReadStreams();
  output_.Close();
  errors_.Close();
}

void Child::Kill() {
  if (!Running()) return;
  ProgramEnd end = end_;
  end.how = ProgramEnd::How::kSignalled;
  end.signal = SIGKILL;
  end.reason = SignalName(SIGKILL);
  Reap(end);
}

void DescribeStartFailure(int error, CommandResult& result, const std::string& program) {
  result.systemError = error;
  if (error == ENOMEM) {
    result.error = pc::kOutOfMemory;
    return;
  }
  result.end.how = ProgramEnd::How::kNotStarted;
  result.end.reason = std::strerror(error);
  if (error == ENOEXEC && !program.empty() && Is32BitProgramOfThisProcessor(program)) {
    result.end.no32BitSupport = true;
    result.end.reason = "the kernel refused it: it runs no 32-bit programs (" +
                        std::string(std::strerror(error)) + ")";
  }
}

std::string SignalName(int signal) {
  if (const char* abbrev = sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

}  // namespace pc::sys
