// The host's child programs: the private working folder, a child started by full path
// without a shell in a process group of its own, its stops and its end, the wait for
// several at once.
#include "pc/sys/children.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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

// The signals that end the program wait while a child or a folder is being registered, so
// that their handler finds it.
class ExitSignalsHeld {
 public:
  ExitSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &saved_);
  }
  ~ExitSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  ExitSignalsHeld(const ExitSignalsHeld&) = delete;
  ExitSignalsHeld& operator=(const ExitSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// --- the working folder ---

std::unique_ptr<WorkingFolder> WorkingFolder::Make(const std::string& prefix, int* error) {
  std::vector<std::string> bases;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') bases.emplace_back(tmp);
  bases.emplace_back("/tmp");
  int lastError = ENOENT;
  for (std::string base : bases) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string name = (base == "/" ? "" : base) + "/" + prefix + ".XXXXXX";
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
  int WriteEnd() const { return fds_[1]; }
  // The reading end, made non-blocking, for the caller to keep; -1 when it was never opened.
  int TakeReadEnd() {
    const int fd = std::exchange(fds_[0], -1);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

 private:
  int fds_[2] = {-1, -1};
};

// What the child's start does to its descriptors: its folder, standard input on nul, and
// standard output and error into their pipes or on nul.
class SpawnActions {
 public:
  SpawnActions(const ChildSpec& spec, const Pipe& output, const Pipe& errors) {
    posix_spawn_file_actions_init(&actions_);
    if (spec.folder >= 0) posix_spawn_file_actions_addfchdir_np(&actions_, spec.folder);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    Stream(spec.captureOutput, output, STDOUT_FILENO);
    Stream(spec.captureErrors, errors, STDERR_FILENO);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  void Stream(bool captured, const Pipe& pipe, int fd) {
    if (captured) {
      posix_spawn_file_actions_adddup2(&actions_, pipe.WriteEnd(), fd);
    } else {
      posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  posix_spawn_file_actions_t actions_;
};

// The child's signals and group: no signal blocked, every handler the default, and a
// process group of its own.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// This thread bound to one processor while it lives (a child started meanwhile inherits the
// binding from its first instruction), its own binding restored after; processor -1 binds
// nothing.
class ProcessorBinding {
 public:
  explicit ProcessorBinding(int processor) {
    if (processor < 0) return;
    if (processor >= CPU_SETSIZE) {
      error_ = EINVAL;
      return;
    }
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
      error_ = errno;
      return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
      error_ = errno;
      return;
    }
    bound_ = true;
  }
  ~ProcessorBinding() {
    if (bound_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  ProcessorBinding(const ProcessorBinding&) = delete;
  ProcessorBinding& operator=(const ProcessorBinding&) = delete;
  // 0, or the errno of a binding that failed.
  int Error() const { return error_; }

 private:
  cpu_set_t saved_;
  bool bound_ = false;
  int error_ = 0;
};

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
  Pipe output, errors;
  if ((spec.captureOutput && !output.Open()) || (spec.captureErrors && !errors.Open()))
    return errno;
  const SpawnActions actions(spec, output, errors);
  const SpawnAttributes attributes;
  const ArgumentVector argv(BaseName(spec.program), spec.arguments);
  pid_t pid = 0;
  int rc = 0;
  {
    ExitSignalsHeld held;
    const ProcessorBinding binding(spec.processor);
    rc = binding.Error();
    startNs_ = MonotonicNs();
    if (rc == 0)
      rc = posix_spawn(&pid, spec.program.c_str(), actions.Get(), attributes.Get(), argv.Get(),
                       environ);
    if (rc == 0) AddRunningChild(pid);
  }
  if (rc != 0) return rc;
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

// A failed start as the command interpreter reports it: lack of memory is its own error,
// anything else a program the system cannot run, with its reason.
void DescribeStartFailure(int error, CommandResult& result) {
  if (error == ENOMEM || error == EAGAIN || error == EMFILE || error == ENFILE) {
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

std::string SignalName(int signal) {
  if (const char* abbrev = sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

}  // namespace pc::sys
