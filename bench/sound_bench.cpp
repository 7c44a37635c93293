// The speaker's figures: how long after its Play a tone reaches the sound device and how much
// silence waits ahead of it (the latency the speaker adds to the device's own; goal: at most
// 10 ms), through ALSA's file plugin and through a PulseAudio server started here; and how
// long kvlite takes to end after its last screen, with that server running and with it
// stopped (goal: at most 100 ms). PulseAudio's parts are skipped, and say so, where it is
// not installed. A figure that could not be taken (no tone played, a kvlite that did not reach
// its end) says why and ends the benchmark with status 1.
//
// usage: bench_sound BIN_DIR
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/verdict.h"
#include "pc/host/speaker.h"
#include "pc/sys/clock.h"

namespace {

using kv::bench::LoadSpan;

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// Runs fn in a child process with the environment given (ALSA reads its configuration once a
// process); its standard output is the child's. Its wait status.
int InChild(const std::vector<std::pair<std::string, std::string>>& env, void (*fn)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A caution tone and then a click every 170 ms, as the results play them; the speaker's
// account of each start.
// A child that played no tone ends with status 1.
void PlayResultsTones() {
  LoadSpan load;
  pc::host::Speaker speaker;
  speaker.Open();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  speaker.Play(900, 2 / 18.2);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(170));
    speaker.Play(800, 0.05 / 18.2);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<double> added, device;
  for (const auto& start : speaker.ToneStarts()) {
    if (start.rate == 0) continue;
    added.push_back(Ms(start.wakeNs) + 1000.0 * start.silenceFrames / start.rate);
    device.push_back(Ms(start.writtenNs - start.wakeNs) + 1000.0 * start.deviceFrames / start.rate);
  }
  if (added.empty()) {
    std::printf("  no tone reached the device\n");
    std::fflush(stdout);
    _exit(1);
  }
  std::sort(added.begin(), added.end());
  std::sort(device.begin(), device.end());
  std::printf(
      "  %zu tones; latency the speaker adds: median %.2f ms, max %.2f ms; the device's "
      "own beyond it: median %.2f ms, max %.2f ms\n",
      added.size(), added[added.size() / 2], added.back(), device[device.size() / 2],
      device.back());
  const char* route = std::getenv("KV_BENCH_ROUTE");
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.2f ms, max of %zu", added.back(), added.size());
  load.End();
  kv::bench::Verdict(std::string("tone latency beyond the device's, ") + (route ? route : "?"),
                     figure, "at most 10 ms",
                     kv::bench::JudgedWhenQuiet(added.back() <= 10.0, load), load);
}

std::string Scratch() {
  char dir[] = "/tmp/kvsoundbench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  return dir;
}

void WriteFile(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path) << text;
  if (executable) chmod(path.c_str(), 0755);
}

struct Server {
  pid_t pid = -1;
  std::string socket;
};

bool CommandWorks(const std::string& command) { return std::system(command.c_str()) == 0; }

Server StartPulse(const std::string& dir) {
  Server server;
  if (!CommandWorks("command -v pulseaudio >/dev/null && command -v pactl >/dev/null"))
    return server;
  mkdir((dir + "/home").c_str(), 0700);
  server.socket = dir + "/native";
  WriteFile(dir + "/server.pa",
            "load-module module-null-sink sink_name=kvsink format=s16le rate=44100 channels=1\n"
            "set-default-sink kvsink\n"
            "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                server.socket + "\n");
  server.pid = fork();
  if (server.pid == 0) {
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execlp("pulseaudio", "pulseaudio", "-n", "-F", (dir + "/server.pa").c_str(), "--daemonize=no",
           "--exit-idle-time=-1", "--use-pid-file=no", nullptr);
    _exit(127);
  }
  const std::string info = "HOME='" + dir + "/home' PULSE_SERVER=unix:'" + server.socket +
                           "' pactl info >/dev/null 2>&1";
  for (int i = 0; i < 200; ++i) {
    if (CommandWorks(info)) return server;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
  return server;
}

void StopServer(Server& server) {
  if (server.pid <= 0) return;
  kill(server.pid, SIGCONT);
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
}

// The stand-ins of the test programs: each leaves 2500000 Dhrystones per second (ratings far
// above any i486's, so that the results play their caution tone) after as long a wait as its
// loops, its argument, take at that rate; kvlite takes no rate its run cannot have measured.
void WriteStandIns(const std::string& dir) {
  const std::string rate = "2500000.000000";
  const std::string script = "#!/bin/sh\nsleep \"$(awk -v n=\"$1\" -v r=\"" + rate +
                             "\" 'BEGIN { printf \"%.6f\", n / r }')\"\nprintf " + rate +
                             " > 'kv&&vvvq.$$$'\n";
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    WriteFile(dir + "/" + program, script, true);
}

// The text kvlite last drew, its control sequences left out and blanks run together: what a
// failure shows of the screen.
std::string ScreenText(const std::string& stream) {
  std::string text;
  for (size_t i = 0; i < stream.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(stream[i]);
    if (c == 0x1b) {
      // A control sequence ends with its final byte, a character set's choice with the set,
      // any other escape with the byte after it.
      const char next = i + 1 < stream.size() ? stream[i + 1] : '\0';
      if (next == '[') {
        i += 2;
        while (i < stream.size() && (stream[i] < 0x40 || stream[i] > 0x7e)) ++i;
      } else {
        i += next == '(' || next == ')' ? 2 : 1;
      }
    } else if (c < 0x20 || c == ' ') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += static_cast<char>(c);
    }
  }
  if (text.size() <= 400) return text;
  size_t from = text.size() - 400;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80) ++from;
  return "..." + text.substr(from);
}

// kvlite T in a terminal of its own up to its results, Esc there and on the title, and the
// time from the last byte of its last screen to its end; stopServer is stopped first. Nothing,
// and *failure says why, when kvlite did not show a screen it should have in time or ended
// before its last (it is ended then).
std::optional<double> EndAfterLastScreenMs(
    const std::string& bin, const std::string& dir,
    const std::vector<std::pair<std::string, std::string>>& env, pid_t stopServer,
    std::string* failure) {
  std::filesystem::copy_file(bin + "/kvlite", dir + "/kvlite",
                             std::filesystem::copy_options::overwrite_existing);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    *failure = std::string("no terminal for kvlite: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl("./kvlite", "kvlite", "T", nullptr);
    _exit(127);
  }
  // What each step waits for, and how long at most: the results after the calibrations and
  // two passes of 3 s, the title after Esc, the end after Esc.
  struct Step {
    const char* awaited;
    const char* name;
    double seconds;
  };
  static constexpr Step kSteps[] = {{"C A U T I O N", "its results", 180},
                                    {"for help or any key", "its title", 60},
                                    {nullptr, "its end", 60}};
  std::string seen, shown;
  uint64_t lastOutput = pc::sys::MonotonicNs();
  uint64_t stepStart = lastOutput;
  size_t step = 0;
  auto fail = [&](const std::string& why) {
    *failure = "kvlite " + why + "; its screen: " + ScreenText(shown + seen);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return std::nullopt;
  };
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // kvlite and everything it started have closed the terminal
      lastOutput = pc::sys::MonotonicNs();
      seen.append(buffer, static_cast<size_t>(n));
    }
    const uint64_t now = pc::sys::MonotonicNs();
    if (kSteps[step].awaited != nullptr && seen.find(kSteps[step].awaited) != std::string::npos) {
      if (step == 0) {
        // A few passes of the bar, with their clicks, before the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        if (stopServer > 0) kill(stopServer, SIGSTOP);
      }
      shown = std::move(seen);
      seen.clear();
      if (write(master, "\x1b", 1) != 1) return fail("took no key");
      ++step;
      stepStart = pc::sys::MonotonicNs();
    } else if (now - stepStart > static_cast<uint64_t>(kSteps[step].seconds * 1e9)) {
      return fail(std::string("showed no sign of ") + kSteps[step].name + " within " +
                  kv::bench::Fixed(kSteps[step].seconds, 0) + " s");
    }
  }
  const uint64_t end = pc::sys::MonotonicNs();
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (kSteps[step].awaited != nullptr) {
    *failure = "kvlite ended (" +
               std::string(WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                             : "by a signal") +
               ") before " + kSteps[step].name + "; its screen: " + ScreenText(shown + seen);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *failure = "kvlite ended with " +
               std::string(WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                             : "a signal") +
               "; its screen: " + ScreenText(shown + seen);
    return std::nullopt;
  }
  return Ms(end - lastOutput);
}

// The largest of three ends after the last screen; false when a run did not end as it should.
bool ExitFigure(const std::string& what, const std::string& bin, const std::string& dir,
                const std::vector<std::pair<std::string, std::string>>& env, pid_t stop) {
  LoadSpan load;
  WriteStandIns(dir);
  std::vector<double> ms;
  std::string failure;
  for (int run = 0; run < 3 && failure.empty(); ++run) {
    const std::optional<double> end = EndAfterLastScreenMs(bin, dir, env, stop, &failure);
    if (stop > 0) kill(stop, SIGCONT);
    if (end) ms.push_back(*end);
  }
  load.End();
  const std::string name = "kvlite's end after its last screen, " + what;
  if (!failure.empty()) {
    std::printf("  %s: %s\n", what.c_str(), failure.c_str());
    kv::bench::Verdict(name, "no figure", "at most 100 ms",
                       "not judged: a run did not reach its end", load);
    return false;
  }
  std::sort(ms.begin(), ms.end());
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.1f ms, max of 3 (min %.1f ms)", ms.back(), ms.front());
  kv::bench::Verdict(name, figure, "at most 100 ms",
                     kv::bench::JudgedWhenQuiet(ms.back() <= 100.0, load), load);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = argc > 1 ? argv[1] : "build/bin";
  const std::string dir = Scratch();
  if (dir.empty()) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  WriteFile(dir + "/.asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" + dir +
                                    "/played.raw\" format \"raw\" }\n");
  std::printf("the file plugin (null device, paced by the clock):\n");
  bool whole = InChild({{"HOME", dir}, {"KV_BENCH_ROUTE", "file plugin"}}, PlayResultsTones) == 0;
  whole = ExitFigure("file plugin", bin, dir, {{"HOME", dir}}, -1) && whole;

  Server server = StartPulse(dir);
  if (server.pid <= 0) {
    std::printf("PulseAudio: skipped, no server starts here (pulseaudio, pulseaudio-utils)\n");
  } else {
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", dir + "/home"},
        {"XDG_RUNTIME_DIR", dir},
        {"PULSE_SERVER", "unix:" + server.socket}};
    std::printf("PulseAudio, a null sink:\n");
    auto withRoute = env;
    withRoute.emplace_back("KV_BENCH_ROUTE", "PulseAudio");
    whole = InChild(withRoute, PlayResultsTones) == 0 && whole;
    whole = ExitFigure("PulseAudio running", bin, dir, env, -1) && whole;
    whole = ExitFigure("PulseAudio stopped (SIGSTOP)", bin, dir, env, server.pid) && whole;
    StopServer(server);
  }
  std::filesystem::remove_all(dir);
  return whole ? 0 : 1;
}
