// The host face: the timer chip from the monotonic clock, waits that sleep instead of
// spinning, the BIOS and EMM answers of this machine, the speaker, the keyboard and the
// files and programs of the current directory.
#include "pc/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "pc/cp437.h"
#include "pc/host_internal.h"
#include "pc/host_speaker.h"
#include "pc/host_terminal.h"

extern char** environ;

namespace pc {
namespace {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepNs(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A timer latch gives up the processor this long, so that a delay loop polling the count
// does not spin; the PC's own reads took a few microseconds.
constexpr uint64_t kLatchYieldNs = 500000;
// How often a delay loop looks at the keyboard and brings the screen up to date.
constexpr uint64_t kServiceIntervalNs = 15000000;
// How long a key read that found nothing waits on the input.
constexpr int kIdleMs = 10;
// Captured output of a child beyond this is dropped; the screen shows far less.
constexpr size_t kMaxOutput = 64 * 1024;

constexpr uint64_t kTimerHz = 1193182;

}  // namespace

HostMachine::HostMachine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) commandTail_ += std::string(" ") + argv[i];
  bool mono = !host::Terminal::ColourDisplay();
  PokeByte(kVideoModeByte, mono ? kMonoVideoMode : kColourVideoMode);
  terminal_ = std::make_unique<host::Terminal>(mono);
  speaker_ = std::make_unique<host::Speaker>();
  host::InstallSignalHandlers();
}

HostMachine::~HostMachine() {
  if (terminal_->Started()) {
    Refresh();
    terminal_->End(CursorRow(), CursorCol());
  }
  SyncTemporaryFile();
  host::DeleteTemporaryFileNow();
  host::SetTemporaryFileName("");
  speaker_.reset();
  host::RemoveSignalHandlers();
}

bool HostMachine::DisplayStarted() const { return terminal_->Started(); }

void HostMachine::TeletypeWrite(const std::string& text, uint8_t attr) {
  Machine::TeletypeWrite(text, attr);
  if (terminal_->Started()) return;
  // Before the display starts, DOS output goes to the terminal where its cursor is.
  std::string out;
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    if (b == '\r' || b == '\n' || b == '\a' || b == '\b') {
      out += c;
    } else {
      AppendUtf8(out, Cp437ToUnicode(b));
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void HostMachine::Refresh() {
  if (!terminal_->Started()) terminal_->Start();
  SyncTemporaryFile();
  RingBells();
  terminal_->Show(Memory() + PageBase(ShownPage()), CursorRow(), CursorCol(), CursorVisible());
}

// --- keyboard ---

size_t HostMachine::DrainInput() {
  if (!terminal_->Started()) return 0;
  std::deque<KeyPress> keys;
  host::Terminal::InputEvents events = terminal_->Read(keys);
  for (const KeyPress& key : keys) KeyArrived(key);
  if (events.interrupt) Interrupt();
  if (events.resized) Refresh();
  return keys.size();
}

void HostMachine::Interrupt() {
  host::StopRunningChild();
  SyncTemporaryFile();
  host::DeleteTemporaryFileNow();
  terminal_->End(host::kStopRow, 1);
  std::fflush(nullptr);
  _exit(0);
}

void HostMachine::WaitForInput(int ms) {
  if (!terminal_->Started()) {
    SleepNs(static_cast<uint64_t>(ms) * 1000000ull);
    return;
  }
  uint64_t start = MonotonicNs();
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&fd, 1, ms);
  if (ready > 0 && (fd.revents & POLLIN)) {
    // Input that is readable but yields no key (end of file) must not make a wait spin.
    if (DrainInput() == 0) {
      uint64_t spent = MonotonicNs() - start;
      uint64_t wanted = static_cast<uint64_t>(ms) * 1000000ull;
      if (spent < wanted) SleepNs(wanted - spent);
    }
  } else if (ready > 0) {
    SleepNs(static_cast<uint64_t>(ms) * 1000000ull);
  }
}

void HostMachine::IdleForInput() {
  WaitForInput(kIdleMs);
  RingBells();
}

void HostMachine::Sleep(int ms) {
  if (ms <= 0) return;
  uint64_t end = MonotonicNs() + static_cast<uint64_t>(ms) * 1000000ull;
  for (;;) {
    uint64_t now = MonotonicNs();
    if (now >= end) break;
    uint64_t left = end - now;
    WaitForInput(static_cast<int>((left + 999999) / 1000000));
  }
  RingBells();
}

// --- timer chip, channel 0 ---

void HostMachine::OutPort(uint16_t port, uint8_t value) {
  if (port != 0x43 || value != 0x00) return;
  uint64_t now = MonotonicNs();
  // Input clocks since the clock's start; the count falls by 2 per clock from 65536.
  uint64_t clocks =
      static_cast<uint64_t>(static_cast<unsigned __int128>(now) * kTimerHz / 1000000000ull);
  latched_ = static_cast<uint16_t>(65536 - 2 * (clocks % 32768));
  readHigh_ = false;
  SleepNs(kLatchYieldNs);
  // A delay loop calls nothing else, so the keyboard and the screen are served here.
  if (terminal_->Started() && now - lastServiceNs_ >= kServiceIntervalNs) {
    lastServiceNs_ = now;
    DrainInput();
    Refresh();
  }
}

uint8_t HostMachine::InPort(uint16_t port) {
  if (port != 0x40) return 0xFF;
  uint8_t v = readHigh_ ? static_cast<uint8_t>(latched_ >> 8) : static_cast<uint8_t>(latched_);
  readHigh_ = !readHigh_;
  return v;
}

// --- processor, BIOS, EMM, speaker ---

uint16_t HostMachine::FlagsRoundTrip(uint16_t value) { return host::FlagsRoundTrip(value); }
bool HostMachine::PushSpStoresDecremented() { return host::PushSpStoresDecremented(); }
bool HostMachine::AlignmentCheckToggles() { return host::AlignmentCheckToggles(); }

bool HostMachine::ExtendedMemoryQuery(uint16_t& ax) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  while (in >> key) {
    if (key == "MemTotal:" && in >> kb) {
      uint64_t above = kb > 1024 ? kb - 1024 : 0;
      ax = static_cast<uint16_t>(above > 65535 ? 65535 : above);
      return true;
    }
    in.ignore(1 << 12, '\n');
  }
  return false;
}

// No expanded-memory manager on the host: the registers come back as they went in.
void HostMachine::Int67(EmmRegisters&) {}

void HostMachine::Sound(double frequency, double ticks) {
  speaker_->Play(frequency, ticks / 18.2);
  RingBells();
}

void HostMachine::RingBells() {
  while (speaker_->TakeBellRequest()) terminal_->Bell();
}

void HostMachine::SyncTemporaryFile() { host::SetTemporaryFileName(TemporaryFile()); }

// --- files ---

bool HostMachine::CanOpenForReading(const std::string& name) {
  for (const std::string& found : host::MatchingDosNames(name)) {
    int fd = open(found.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (regular) return true;
  }
  return false;
}

std::optional<std::string> HostMachine::ReadWholeFile(const std::string& name) {
  for (const std::string& found : host::MatchingDosNames(name)) {
    struct stat st {};
    if (stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(found, std::ios::binary);
    if (!in) continue;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  return std::nullopt;
}

// Every spelling is removed, so that no older copy can be found afterwards.
void HostMachine::DeleteFile(const std::string& name) {
  for (const std::string& found : host::MatchingDosNames(name)) unlink(found.c_str());
}

// --- the command interpreter ---

CommandResult HostMachine::RunCommand(const std::string& commandLine) {
  SyncTemporaryFile();
  ParsedCommand cmd = ParseCommandLine(commandLine);
  CommandResult result;
  if (cmd.program.empty()) return result;
  std::string program;
  for (const std::string& found : host::MatchingDosNames(cmd.program)) {
    struct stat st {};
    if (stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      program = found;
      break;
    }
  }
  if (program.empty()) {
    if (!cmd.toNul) result.output = "Bad command or file name\r\n";
    return result;
  }

  int pipeFds[2] = {-1, -1};
  if (!cmd.toNul && pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = (errno == EMFILE || errno == ENFILE) ? 7 : 5;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (cmd.toNul) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words{program};
  words.insert(words.end(), cmd.arguments.begin(), cmd.arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string path = "./" + program;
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
      result.error = 7;
    } else if (rc == ENOEXEC || rc == EACCES || rc == ENOENT || rc == ELIBBAD || rc == EPERM) {
      // Found but not a program this machine can start (ENOENT: its loader is missing).
      if (!cmd.toNul)
        result.output = "Cannot execute " + program + ": " + std::strerror(rc) + "\r\n";
    } else {
      result.error = 5;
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
    if (ready > 0 && keysAt >= 0 && fds[keysAt].revents && DrainInput() == 0) SleepNs(2000000);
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
