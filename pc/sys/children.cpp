// The host's child programs: the private working folder, a child started by full path
// without a shell in a process group of its own, its stops and its end, the wait for
// several at once.
#include "pc/sys/children.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "pc/errors.h"
#include "pc/sys/clock.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/files.h"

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

// --- the working folder ---

namespace {

// When a process started, in clock ticks since the boot (field 22 of /proc/PID/stat): with
// its id, it names one run, whose id another process may take later.
std::optional<uint64_t> ProcessStartTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the run that made the folder `name` (PREFIX.PID-START.XXXXXX) is gone: no process
// has its id, or one that started at another time has it now.
bool RunIsGone(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size() + 1, prefix + ".") != 0) return false;
  const std::string rest = name.substr(prefix.size() + 1);
  const size_t dash = rest.find('-'), dot = rest.find('.');
  if (dash == std::string::npos || dot == std::string::npos || dot < dash || rest.size() != dot + 7)
    return false;
  const std::string pidText = rest.substr(0, dash);
  const std::string startText = rest.substr(dash + 1, dot - dash - 1);
  if (!AllDigits(pidText) || !AllDigits(startText) || pidText.size() > 9 || startText.size() > 19)
    return false;
  const pid_t pid = static_cast<pid_t>(std::stol(pidText));
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::optional<uint64_t> started = ProcessStartTicks(pid);
  return started && std::to_string(*started) != startText;
}

// Removes the folders of this user with the prefix in base whose run is gone.
void RemoveStaleFolders(const std::string& base, const std::string& prefix) {
  const int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (const std::string& name : FolderEntries(dir))
    if (RunIsGone(name, prefix)) RemoveOwnFolder(dir, name);
  close(dir);
}

}  // namespace

std::unique_ptr<WorkingFolder> WorkingFolder::Make(const std::string& prefix, int* error) {
  std::vector<std::string> bases;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') bases.emplace_back(tmp);
  bases.emplace_back("/tmp");
  const std::optional<uint64_t> started = ProcessStartTicks(getpid());
  const std::string run = prefix + "." + std::to_string(getpid()) + "-" +
                          (started ? std::to_string(*started) : std::string("0"));
  int lastError = ENOENT;
  for (std::string base : bases) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    RemoveStaleFolders(base, prefix);
    std::string name = (base == "/" ? "" : base) + "/" + run + ".XXXXXX";
    ExitSignalsHeld held;
    if (!mkdtemp(name.data())) {
      lastError = errno;
      continue;
    }
    int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The folder is the user's own and open to no one else, whatever the umask.
    if (fd < 0 || fchmod(fd, 0700) != 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
      lastError = fd < 0 ? errno : EPERM;
      if (fd >= 0) close(fd);
      rmdir(name.c_str());
      continue;
    }
    const int slot = AddWorkingFolder(name, fd);
    if (slot < 0) {
      RemoveTree(fd, name);
      close(fd);
      lastError = EMFILE;
      continue;
    }
    return std::unique_ptr<WorkingFolder>(new WorkingFolder(name, fd, slot));
  }
  if (error) *error = lastError;
  return nullptr;
}

WorkingFolder::~WorkingFolder() {
  RemoveWorkingFolder(slot_);
  close(fd_);
}

int WorkingFolder::MakeSubfolder(const std::string& name) const {
  if (mkdirat(fd_, name.c_str(), 0700) != 0) return -1;
  return openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// --- one child ---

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

// The limit of open files the program was started with, which its children keep once the
// program has raised its own.
rlimit startingFileLimit{};
bool fileLimitRaised = false;

// What the child does between its fork and the exec of its program, all of it prepared
// before the fork: the child has a copy of the program's memory, but another thread may
// have held a lock at the fork, so it calls only async-signal-safe functions. A step that
// fails writes its errno to report and ends the child.
struct ChildSetup {
  const char* program;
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
                         argv.Get(),
                         environ,
                         getpid(),
                         spec.folder,
                         {input.Get(), spec.captureOutput ? output.WriteEnd() : nul.Get(),
                          spec.captureErrors ? errors.WriteEnd() : nul.Get()},
                         spec.processor,
                         report.WriteEnd(),
                         fileLimitRaised ? &startingFileLimit : nullptr};
  pid_t pid = 0;
  int forkError = 0;
  {
    // Every signal waits: none may run a handler of this program in the child, and one that
    // ends the program must find the child listed.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    startNs_ = MonotonicNs();
    pid = fork();
    if (pid == 0) RunChild(setup);
    if (pid < 0) forkError = errno;
    if (pid > 0) {
      setpgid(pid, pid);  // its group is there before it is listed by it
      AddRunningChild(pid);
      TakeStopSeen(pid);  // what an earlier process of this id left
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  if (pid < 0) return forkError;
  report.CloseWriteEnd();
  int childError = 0;
  ssize_t n = 0;
  while ((n = read(report.ReadEnd(), &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    // It did not get to its program.
    DropRunningChild(pid);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return n == sizeof childError && childError != 0 ? childError : ECHILD;
  }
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
    if (TakeStopSeen(pid_)) ++end_.disturbances;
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

bool AwaitChildren(std::span<Child* const> children, uint64_t timeoutNs, int fd) {
  std::vector<pollfd> fds;
  const int wake = ChildWakeFd();
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  for (Child* child : children) {
    if (!child->Running()) continue;
    for (const Child::Stream* stream : {&child->output_, &child->errors_}) {
      if (stream->fd >= 0) fds.push_back({stream->fd, POLLIN, 0});
    }
  }
  const size_t fdAt = fds.size();
  if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  uint64_t ms = (timeoutNs + 999999) / 1000000;
  // Without the wake-up the children are looked at in turns.
  if (wake < 0) ms = std::min<uint64_t>(ms, 20);
  const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<uint64_t>(ms, INT_MAX)));
  const bool fdReady = ready > 0 && fd >= 0 && fds[fdAt].revents != 0;
  DrainChildWake();
  for (Child* child : children) child->Update();
  return fdReady;
}

void DescribeStartFailure(int error, CommandResult& result) {
  if (error == ENOMEM) {
    result.error = pc::kOutOfMemory;
    return;
  }
  result.end.how = ProgramEnd::How::kNotStarted;
  result.end.reason = std::strerror(error);
}

std::vector<CommandResult> RunChildren(std::span<const ChildSpec> specs, double limitSeconds,
                                       const std::function<void()>& whileWaiting) {
  std::vector<CommandResult> results(specs.size());
  std::vector<Child> children(specs.size());
  std::vector<Child*> running;
  const uint64_t deadline =
      MonotonicNs() + static_cast<uint64_t>(std::clamp(limitSeconds, 0.0, 1e9) * 1e9);
  for (size_t i = 0; i < specs.size(); ++i) {
    if (int error = children[i].Start(specs[i]); error != 0) {
      results[i].systemError = error;
      DescribeStartFailure(error, results[i]);
    } else {
      running.push_back(&children[i]);
    }
  }
  bool pastLimit = false;
  for (;;) {
    std::erase_if(running, [](Child* c) { return !c->Running(); });
    if (running.empty()) break;
    const uint64_t now = MonotonicNs();
    if (now >= deadline) {
      pastLimit = true;
      break;
    }
    AwaitChildren(running,
                  whileWaiting ? std::min(deadline - now, kWaitingTickNs) : deadline - now);
    if (whileWaiting) whileWaiting();
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    Child& child = children[i];
    const bool wasRunning = child.Running();
    child.Kill();
    if (!child.Ended()) continue;
    results[i].end = child.End();
    if (pastLimit && wasRunning) results[i].end.how = ProgramEnd::How::kPastLimit;
    results[i].output = child.TakeOutput();
    results[i].errors = child.TakeErrors();
    results[i].usage = child.Usage();
  }
  return results;
}

namespace {

// The text of /proc/PID/NAME, "" when it cannot be read.
std::string ProcessFile(pid_t pid, const char* name) {
  return ReadWholeFile("/proc/" + std::to_string(pid) + "/" + name, 64 * 1024).text;
}

std::optional<int64_t> WholeNumberOf(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> ProcessorOfProcess(pid_t pid) {
  const std::string stat = ProcessFile(pid, "stat");
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so the fields are
  // counted from the last ')', which ends field 2.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  size_t at = close + 1;
  for (int field = 3; field <= 39; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const size_t end = std::min(stat.find(' ', at), stat.size());
    if (at >= end) return std::nullopt;
    if (field == 39) {
      const std::optional<int64_t> cpu = WholeNumberOf(std::string_view(stat).substr(at, end - at));
      if (!cpu || *cpu < 0 || *cpu > INT_MAX) return std::nullopt;
      return static_cast<int>(*cpu);
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<int64_t> MigrationsOfProcess(pid_t pid) {
  const std::string sched = ProcessFile(pid, "sched");
  constexpr std::string_view kName = "se.nr_migrations";
  for (size_t at = 0; at < sched.size();) {
    const size_t end = std::min(sched.find('\n', at), sched.size());
    std::string_view line = std::string_view(sched).substr(at, end - at);
    at = end + 1;
    if (line.substr(0, kName.size()) != kName) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    line.remove_prefix(colon + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return WholeNumberOf(line);
  }
  return std::nullopt;
}

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (!fileLimitRaised) {
    startingFileLimit = limit;
    fileLimitRaised = true;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

std::string SignalName(int signal) {
  if (const char* abbrev = sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

}  // namespace pc::sys
