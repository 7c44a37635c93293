// Processor use of the host face's waits (for a key, for a test program that runs), the length
// of DelayMs(1000) on the host timer, and what a paste of 100,000 characters costs a screen that
// reads every key until Esc. Each figure is taken in a child process that runs the display on a
// pseudo-terminal of its own, as kvlite runs it; the child reports its figures through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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

constexpr double kKeyWaitSeconds = 3.0;
constexpr int kDelayRounds = 5;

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
  for (int i = 0; i < kDelayRounds; ++i) {
    double t0 = Seconds(CLOCK_MONOTONIC);
    s.probes.DelayMs(1000);
    std::fprintf(report, "delay1000 %f\n", (Seconds(CLOCK_MONOTONIC) - t0) * 1000);
  }
  double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0, wall = Seconds(CLOCK_MONOTONIC) - wall0;
  std::fprintf(report, "delayloop %f %f\n", cpu, wall);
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
  Child keyWait = Spawn(MeasureKeyWait);
  if (keyWait.pid < 0) {
    std::fprintf(stderr, "host_wait: cannot start the measurement on a pseudo-terminal\n");
    return 1;
  }
  // The display needs a moment to start; the wait is measured from its start to the key.
  std::string report = Collect(keyWait, kKeyWaitSeconds + 0.3);
  Child delays = Spawn(MeasureDelays);
  report += Collect(delays, -1);
  Child childWait = Spawn(MeasureChildWait);
  report += Collect(childWait, -1);
  constexpr size_t kPasteCharacters = 100000;
  Child paste = Spawn(MeasurePaste);
  double drainedAfter = -1, escTaken = -1;
  report += CollectPaste(paste, kPasteCharacters, drainedAfter, escTaken);

  std::vector<double> lengths;
  double cpu = 0, wall = 0;
  char name[32];
  const char* p = report.c_str();
  int used = 0;
  bool ok = false;
  while (std::sscanf(p, "%31s%n", name, &used) == 1) {
    p += used;
    std::string n = name;
    if (n == "keywait" && std::sscanf(p, "%lf %lf%n", &cpu, &wall, &used) == 2) {
      std::printf("key wait (WaitKey, %.1f s idle): %.2f%% of a core (goal at most 1%%)\n", wall,
                  100 * cpu / wall);
      ok = true;
    } else if (n == "childwait" && std::sscanf(p, "%lf %lf%n", &cpu, &wall, &used) == 2) {
      std::printf(
          "wait for a test program of %.1f s (process group, stops watched): %.2f%% of a core, "
          "back %.1f ms after its end (start included)\n",
          kChildSeconds, 100 * cpu / wall, 1000 * (wall - kChildSeconds));
    } else if (n == "delay1000") {
      double ms = 0;
      std::sscanf(p, "%lf%n", &ms, &used);
      lengths.push_back(ms);
    } else if (n == "delayloop" && std::sscanf(p, "%lf %lf%n", &cpu, &wall, &used) == 2) {
      std::printf("DelayMs(1000) loop, %d rounds (%.1f s): %.2f%% of a core (goal at most 5%%)\n",
                  kDelayRounds, wall, 100 * cpu / wall);
    } else if (n == "paste") {
      int keys = 0;
      if (std::sscanf(p, "%lf %d%n", &cpu, &keys, &used) == 2)
        std::printf(
            "paste of %zu characters: read %.3f s after it began, %d keys kept (the keyboard "
            "buffer holds 15), %.3f s of processor time; the Esc typed then ended the key "
            "reads %.1f ms later\n",
            kPasteCharacters, drainedAfter, keys, cpu, 1000 * escTaken);
    } else if (n == "blocks") {
      int blocks = 0;
      if (std::sscanf(p, "%lf %lf %d%n", &cpu, &wall, &blocks, &used) == 3)
        std::printf(
            "DelayMs(3) and a block written, %d times (%.1f s): %.2f%% of a core, "
            "%.3f ms a block\n",
            blocks, wall, 100 * cpu / wall, 1000 * wall / blocks);
    }
    p += used;
    used = 0;
  }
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
