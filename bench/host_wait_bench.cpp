// Processor use of the host face's waits (for a key, on the timer in DelayMs(1000), for a test
// program that runs), each beside an idle sleep measured the same way over the same span, the
// length of DelayMs(1000) on the host timer, and what a paste of 100,000 characters costs a
// screen that reads every key until Esc. Each figure is taken in a child process that runs the
// display on a pseudo-terminal of its own, as kvlite runs it; the child reports its figures
// through a pipe. A delay loop must read the timer about once a period of the counter (36.4 a
// second) to see it reload; beside its figure stands a loop that only sleeps and wakes as
// often as the delay loop woke, for what those wakes cost this machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "frontend/screen/session.h"
#include "frontend/screen/window_kit.h"
#include "pc/cp437.h"
#include "pc/host/machine.h"

namespace {

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr double kKeyWaitSeconds = 10.0;
constexpr int kDelayRounds = 10;
// How long the references are measured: as long as the waits beside them.
constexpr double kReferenceSeconds = 10.0;

// The times this process has given up the processor of its own accord (a sleep, a blocking
// wait): each is one wake.
long Wakes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

// --- the measurements, run in the child on its pseudo-terminal ---

void DrawSomething(kv::ScreenSession& s, pc::Machine& machine) {
  s.console.Color(7, 0);
  s.console.Cls();
  s.win = kv::WindowAt(kv::kMainWindow, 15, 1, kv::FrameDouble);
  kv::DrawWindow(s, true);
  machine.Refresh();
}

void MeasureKeyWait(FILE* report) {
  char* argv[] = {const_cast<char*>("kvlite"), nullptr};
  pc::HostMachine machine(1, argv);
  kv::ScreenSession s(machine);
  DrawSomething(s, machine);
  double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
  kv::WaitKey(s);
  double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0, wall = Seconds(CLOCK_MONOTONIC) - wall0;
  std::fprintf(report, "keywait %f %f\n", cpu, wall);
}

void MeasureDelays(FILE* report) {
  char* argv[] = {const_cast<char*>("kvlite"), nullptr};
  pc::HostMachine machine(1, argv);
  kv::ScreenSession s(machine);
  DrawSomething(s, machine);
  double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
  const long wakes0 = Wakes();
  std::vector<double> lengths;
  for (int i = 0; i < kDelayRounds; ++i) {
    double t0 = Seconds(CLOCK_MONOTONIC);
    s.probes.DelayMs(1000);
    lengths.push_back((Seconds(CLOCK_MONOTONIC) - t0) * 1000);
  }
  double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0, wall = Seconds(CLOCK_MONOTONIC) - wall0;
  const long wakes = Wakes() - wakes0;
  for (double ms : lengths) std::fprintf(report, "delay1000 %f\n", ms);
  std::fprintf(report, "delayloop %f %f %ld\n", cpu, wall, wakes);
  // The bar's blocks: many short delays, a character written after each.
  cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  wall0 = Seconds(CLOCK_MONOTONIC);
  int blocks = 0;
  while (Seconds(CLOCK_MONOTONIC) - wall0 < 2.0) {
    s.probes.DelayMs(3);
    s.console.PrintRepeat(11, 24 + blocks % 30, pc::glyph::kSquare, 1);
    ++blocks;
  }
  cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  wall = Seconds(CLOCK_MONOTONIC) - wall0;
  std::fprintf(report, "blocks %f %f %d\n", cpu, wall, blocks);
}

// A test program of 2 s in a folder of its own, waited for as a pass waits: the processor
// use of the wait, and how long after the program's end the wait returns.
constexpr double kChildSeconds = 2.0;

void MeasureChildWait(FILE* report) {
  char folder[] = "/tmp/kv_wait_bench.XXXXXX";
  if (!mkdtemp(folder)) return;
  const std::string program = std::string(folder) + "/kv1.exe";
  if (FILE* f = std::fopen(program.c_str(), "w")) {
    std::fprintf(f, "#!/bin/sh\nexec sleep %.1f\n", kChildSeconds);
    std::fclose(f);
  }
  chmod(program.c_str(), 0755);
  {
    char* argv[] = {const_cast<char*>("kvlite"), nullptr};
    pc::HostMachine machine(1, argv, folder);
    kv::ScreenSession s(machine);
    DrawSomething(s, machine);
    double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
    const pc::CommandResult result = s.console.Shell("kv1.exe 1 > nul", 60);
    double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    if (result.end.Clean()) std::fprintf(report, "childwait %f %f\n", cpu, wall);
  }
  unlink(program.c_str());
  rmdir(folder);
}

// Reads every key until Esc, as the analysis box does. The processor time counts from the
// start of the display, the idle wait before the paste included (a key wait takes under 1%
// of a core).
void MeasurePaste(FILE* report) {
  char* argv[] = {const_cast<char*>("kvlite"), nullptr};
  pc::HostMachine machine(1, argv);
  kv::ScreenSession s(machine);
  DrawSomething(s, machine);
  double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  std::string key;
  int keys = 0;
  while ((key = s.console.Inkey()) != "\x1b") {
    if (!key.empty()) ++keys;
  }
  std::fprintf(report, "paste %f %d\n", Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0, keys);
}

// The references: a process that sleeps the whole span, and one that only sleeps and wakes
// wakesPerSecond times a second (as often as a delay loop wakes, measured first).
void MeasureSleep(FILE* report) {
  const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
  timespec span{static_cast<time_t>(kReferenceSeconds), 0};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &span, &span) != 0) {
  }
  std::fprintf(report, "sleep %f %f\n", Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0,
               Seconds(CLOCK_MONOTONIC) - wall0);
}

double wakesPerSecond = 0;

void MeasureWakeRate(FILE* report) {
  char* argv[] = {const_cast<char*>("kvlite"), nullptr};
  pc::HostMachine machine(1, argv);
  kv::ScreenSession s(machine);
  DrawSomething(s, machine);
  const long wakes0 = Wakes();
  const double wall0 = Seconds(CLOCK_MONOTONIC);
  s.probes.DelayMs(1000);
  std::fprintf(report, "wakerate %f\n",
               static_cast<double>(Wakes() - wakes0) / (Seconds(CLOCK_MONOTONIC) - wall0));
}

void MeasureWakeLoop(FILE* report) {
  const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
  const long step = static_cast<long>(1e9 / wakesPerSecond);
  while (Seconds(CLOCK_MONOTONIC) - wall0 < kReferenceSeconds) {
    timespec t{0, step};
    nanosleep(&t, nullptr);
  }
  std::fprintf(report, "wakeloop %f %f\n", Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0,
               Seconds(CLOCK_MONOTONIC) - wall0);
}

// --- the parent: a pseudo-terminal per measurement ---

struct Child {
  pid_t pid = -1;
  int master = -1;
  int report = -1;
};

Child Spawn(void (*measure)(FILE*)) {
  Child c;
  c.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0) return c;
  std::string slave = ptsname(c.master);
  winsize size{};
  size.ws_row = 25;  // 80x25, as the screens need
  size.ws_col = 80;
  ioctl(c.master, TIOCSWINSZ, &size);
  int fds[2];
  if (pipe(fds) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    setsid();
    close(c.master);
    close(fds[0]);
    int tty = open(slave.c_str(), O_RDWR);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (tty > 2) close(tty);
    setenv("TERM", "screen-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("NO_COLOR");
    FILE* report = fdopen(fds[1], "w");
    measure(report);
    std::fclose(report);
    std::exit(0);
  }
  close(fds[1]);
  c.report = fds[0];
  return c;
}

// Reads the terminal output (so that the child never blocks on it) and the report until
// the child ends; sends a key after keyAfter seconds when that is not negative.
std::string Collect(Child& c, double keyAfter) {
  std::string report;
  double start = Seconds(CLOCK_MONOTONIC);
  bool keySent = keyAfter < 0;
  bool reportOpen = true;
  for (;;) {
    pollfd fds[2] = {{c.master, POLLIN, 0}, {c.report, POLLIN, 0}};
    poll(fds, reportOpen ? 2 : 1, 50);
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      if (read(c.master, buffer, sizeof buffer) <= 0) fds[0].revents = POLLHUP;
    }
    if (reportOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(c.report, buffer, sizeof buffer);
      if (n > 0) {
        report.append(buffer, static_cast<size_t>(n));
      } else {
        reportOpen = false;
      }
    }
    if (!keySent && Seconds(CLOCK_MONOTONIC) - start >= keyAfter) {
      if (write(c.master, "x", 1) == 1) keySent = true;
    }
    int status = 0;
    if (!reportOpen && waitpid(c.pid, &status, WNOHANG) == c.pid) break;
  }
  close(c.master);
  close(c.report);
  return report;
}

// Bytes waiting in the input queue of the child's terminal.
int InputQueued(const std::string& slave) {
  int fd = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  int queued = 0;
  if (ioctl(fd, FIONREAD, &queued) != 0) queued = -1;
  close(fd);
  return queued;
}

// Pastes the characters once the display has started, and types Esc once the child has
// read all of them (its input queue empty over 50 ms): an Esc in the same burst would find
// the keyboard buffer full and be dropped, as on the PC. Reads the terminal output and the
// report meanwhile, until the child ends. Gives the seconds from the start of the paste
// until the child had read it all, and from the Esc until the child ended.
std::string CollectPaste(Child& c, size_t characters, double& drainedAfter, double& escTaken) {
  const std::string slave = ptsname(c.master);
  fcntl(c.master, F_SETFL, fcntl(c.master, F_GETFL) | O_NONBLOCK);
  const std::string paste(characters, 'x');
  size_t written = 0;
  std::string report;
  double start = Seconds(CLOCK_MONOTONIC), emptySince = -1, pasteStart = -1, escAt = -1;
  bool escSent = false, reportOpen = true;
  for (;;) {
    const bool pasting = written < paste.size() && Seconds(CLOCK_MONOTONIC) - start >= 0.3;
    pollfd fds[2] = {{c.master, static_cast<short>(POLLIN | (pasting ? POLLOUT : 0)), 0},
                     {c.report, POLLIN, 0}};
    poll(fds, reportOpen ? 2 : 1, 10);
    char buffer[4096];
    if (fds[0].revents & POLLIN) read(c.master, buffer, sizeof buffer);
    if (pasting && (fds[0].revents & POLLOUT)) {
      if (pasteStart < 0) pasteStart = Seconds(CLOCK_MONOTONIC);
      ssize_t n = write(c.master, paste.data() + written, paste.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
    }
    if (reportOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(c.report, buffer, sizeof buffer);
      if (n > 0) {
        report.append(buffer, static_cast<size_t>(n));
      } else {
        reportOpen = false;
      }
    }
    if (!escSent && written == paste.size()) {
      double now = Seconds(CLOCK_MONOTONIC);
      if (InputQueued(slave) != 0) {
        emptySince = -1;
      } else if (emptySince < 0) {
        emptySince = now;
      } else if (now - emptySince >= 0.05 && write(c.master, "\x1b", 1) == 1) {
        escSent = true;
        escAt = now;
        drainedAfter = emptySince - pasteStart;
      }
    }
    int status = 0;
    if (!reportOpen && waitpid(c.pid, &status, WNOHANG) == c.pid) {
      if (escSent) escTaken = Seconds(CLOCK_MONOTONIC) - escAt;
      break;
    }
    if (Seconds(CLOCK_MONOTONIC) - start > 60) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      break;
    }
  }
  close(c.master);
  close(c.report);
  return report;
}

}  // namespace

int main() {
  kv::bench::LoadSpan load;
  // The sleep reference beside the key wait, over the same span.
  Child sleeping = Spawn(MeasureSleep);
  Child keyWait = Spawn(MeasureKeyWait);
  if (keyWait.pid < 0 || sleeping.pid < 0) {
    std::fprintf(stderr, "host_wait: cannot start the measurement on a pseudo-terminal\n");
    return 1;
  }
  // The display needs a moment to start; the wait is measured from its start to the key.
  std::string report = Collect(keyWait, kKeyWaitSeconds + 0.3);
  report += Collect(sleeping, -1);
  // How often a delay loop wakes, from one DelayMs(1000); then the delays, and beside them,
  // over the same span, a loop that only sleeps and wakes as often.
  Child rate = Spawn(MeasureWakeRate);
  const std::string rateReport = Collect(rate, -1);
  if (std::sscanf(rateReport.c_str(), "wakerate %lf", &wakesPerSecond) != 1 || wakesPerSecond <= 0)
    wakesPerSecond = 36.4;
  Child wakeLoop = Spawn(MeasureWakeLoop);
  Child delays = Spawn(MeasureDelays);
  report += Collect(delays, -1);
  report += Collect(wakeLoop, -1);
  Child childWait = Spawn(MeasureChildWait);
  report += Collect(childWait, -1);
  constexpr size_t kPasteCharacters = 100000;
  Child paste = Spawn(MeasurePaste);
  double drainedAfter = -1, escTaken = -1;
  report += CollectPaste(paste, kPasteCharacters, drainedAfter, escTaken);

  // The figures by name: processor seconds and wall seconds, and what else each carries.
  struct Figure {
    double cpu = -1, wall = 0;
    long count = 0;
    bool Seen() const { return cpu >= 0 && wall > 0; }
    double Share() const { return 100 * cpu / wall; }
  };
  Figure keyWaitFigure, sleepFigure, delayFigure, wakeFigure, childFigure, blocksFigure;
  double pasteCpu = -1;
  int pasteKeys = 0;
  std::vector<double> lengths;
  char name[32];
  const char* p = report.c_str();
  int used = 0;
  while (std::sscanf(p, "%31s%n", name, &used) == 1) {
    p += used;
    used = 0;
    const std::string n = name;
    Figure* figure = n == "keywait"     ? &keyWaitFigure
                     : n == "sleep"     ? &sleepFigure
                     : n == "wakeloop"  ? &wakeFigure
                     : n == "childwait" ? &childFigure
                                        : nullptr;
    if (figure) {
      std::sscanf(p, "%lf %lf%n", &figure->cpu, &figure->wall, &used);
    } else if (n == "delayloop") {
      std::sscanf(p, "%lf %lf %ld%n", &delayFigure.cpu, &delayFigure.wall, &delayFigure.count,
                  &used);
    } else if (n == "blocks") {
      std::sscanf(p, "%lf %lf %ld%n", &blocksFigure.cpu, &blocksFigure.wall, &blocksFigure.count,
                  &used);
    } else if (n == "delay1000") {
      double ms = 0;
      if (std::sscanf(p, "%lf%n", &ms, &used) == 1) lengths.push_back(ms);
    } else if (n == "paste") {
      std::sscanf(p, "%lf %d%n", &pasteCpu, &pasteKeys, &used);
    }
    p += used;
  }
  const double sleepShare = sleepFigure.Seen() ? sleepFigure.Share() : -1;
  load.End();
  if (keyWaitFigure.Seen())
    kv::bench::Verdict("kvlite waiting for a key (WaitKey)",
                       kv::bench::Fixed(keyWaitFigure.Share(), 3) + "% of one core over " +
                           kv::bench::Fixed(keyWaitFigure.wall, 1) + " s",
                       "at most 0.2%", kv::bench::Judged(keyWaitFigure.Share() <= 0.2), load);
  if (delayFigure.Seen())
    kv::bench::Verdict("kvlite waiting in DelayMs(1000)",
                       kv::bench::Fixed(delayFigure.Share(), 3) + "% of one core over " +
                           kv::bench::Fixed(delayFigure.wall, 1) + " s",
                       "at most 0.2%", kv::bench::Judged(delayFigure.Share() <= 0.2), load);
  if (keyWaitFigure.Seen())
    std::printf(
        "key wait (WaitKey, %.1f s idle): %.3f%% of one core; an idle sleep measured the same "
        "way %.3f%% (goal at most 0.2%%)\n",
        keyWaitFigure.wall, keyWaitFigure.Share(), sleepShare);
  if (delayFigure.Seen()) {
    std::printf(
        "DelayMs(1000), %d rounds (%.1f s): %.3f%% of one core, %.1f wakes a second; an idle "
        "sleep measured the same way %.3f%%, a loop that only sleeps and wakes as often "
        "%.3f%% (goal at most 0.2%%)\n",
        kDelayRounds, delayFigure.wall, delayFigure.Share(),
        static_cast<double>(delayFigure.count) / delayFigure.wall, sleepShare,
        wakeFigure.Seen() ? wakeFigure.Share() : -1);
  }
  if (blocksFigure.Seen() && blocksFigure.count > 0)
    std::printf(
        "DelayMs(3) and a block written, %ld times (%.1f s): %.2f%% of one core, %.3f ms a "
        "block\n",
        blocksFigure.count, blocksFigure.wall, blocksFigure.Share(),
        1000 * blocksFigure.wall / static_cast<double>(blocksFigure.count));
  if (childFigure.Seen())
    std::printf(
        "wait for a test program of %.1f s (process group, stops watched): %.3f%% of one core, "
        "back %.1f ms after its end (start included)\n",
        kChildSeconds, childFigure.Share(), 1000 * (childFigure.wall - kChildSeconds));
  if (pasteCpu >= 0)
    std::printf(
        "paste of %zu characters: read %.3f s after it began, %d keys kept (the keyboard "
        "buffer holds 15), %.3f s of processor time; the Esc typed then ended the key "
        "reads %.1f ms later\n",
        kPasteCharacters, drainedAfter, pasteKeys, pasteCpu, 1000 * escTaken);
  const bool ok = keyWaitFigure.Seen() && delayFigure.Seen() && sleepFigure.Seen();
  if (!lengths.empty()) {
    double sum = 0, low = lengths[0], high = lengths[0];
    for (double ms : lengths) {
      sum += ms;
      low = ms < low ? ms : low;
      high = ms > high ? ms : high;
    }
    double mean = sum / static_cast<double>(lengths.size());
    // What the timer arithmetic asks for: 36 wraps of 32768 clocks and 13352 counts at two
    // counts a clock, of the 1193182 Hz input.
    double arithmetic = (36 * 32768.0 + 13352 / 2.0) / 1193.182;
    std::printf(
        "DelayMs(1000): %.3f ms on average (%.3f .. %.3f), %+.3f ms from 1000 ms; "
        "the timer arithmetic itself gives %.3f ms (%+.3f ms from it)\n",
        mean, low, high, mean - 1000, arithmetic, mean - arithmetic);
  }
  return ok && !lengths.empty() ? 0 : 1;
}
