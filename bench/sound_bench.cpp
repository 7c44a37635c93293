// The speaker's figures: how long after its Play a tone reaches the sound device and how much
// silence waits ahead of it (the latency the speaker adds to the device's own; goal: at most
// 10 ms), through ALSA's file plugin and through a PulseAudio server started here; and how
// long kvlite takes to end after its last screen, with that server running and with it
// stopped (goal: at most 100 ms). PulseAudio's parts are skipped, and say so, where it is
// not installed.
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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/speaker.h"
#include "pc/sys/clock.h"

namespace {

double Load() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

void Verdict(const std::string& what, const std::string& figure, const std::string& goal, bool met,
             double loadBefore) {
  std::printf("verdict: %s | %s | %s | %s | load %.2f to %.2f\n", what.c_str(), figure.c_str(),
              goal.c_str(), met ? "met" : "not met", loadBefore, Load());
}

double Ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// Runs fn in a child process with the environment given (ALSA reads its configuration once a
// process); its standard output is the child's.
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
void PlayResultsTones() {
  const double load = Load();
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
    return;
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
  Verdict(std::string("tone latency beyond the device's, ") + (route ? route : "?"), figure,
          "at most 10 ms", added.back() <= 10.0, load);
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

// kvlite T in a terminal of its own up to its results, Esc there and on the title, and the
// time from the last byte of its last screen to its end; stopServer is stopped first.
double EndAfterLastScreenMs(const std::string& bin, const std::string& dir,
                            const std::vector<std::pair<std::string, std::string>>& env,
                            pid_t stopServer) {
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    WriteFile(dir + "/" + program, "#!/bin/sh\nprintf 2500000.000000 > 'kv&&vvvq.$$$'\n", true);
  std::filesystem::copy_file(bin + "/kvlite", dir + "/kvlite",
                             std::filesystem::copy_options::overwrite_existing);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl("./kvlite", "kvlite", "T", nullptr);
    _exit(127);
  }
  std::string seen;
  uint64_t lastOutput = pc::sys::MonotonicNs();
  int step = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    const int ready = poll(&fd, 1, 100);
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      lastOutput = pc::sys::MonotonicNs();
      seen.append(buffer, static_cast<size_t>(n));
    }
    if (step == 0 && seen.find("C A U T I O N") != std::string::npos) {
      // A few passes of the bar, with their clicks, before the end.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      if (stopServer > 0) kill(stopServer, SIGSTOP);
      seen.clear();
      if (write(master, "\x1b", 1) != 1) break;
      step = 1;
    } else if (step == 1 && seen.find("for help or any key") != std::string::npos) {
      if (write(master, "\x1b", 1) != 1) break;
      step = 2;
    }
    int status = 0;
    if (step == 2 && waitpid(pid, &status, WNOHANG) == pid) {
      const uint64_t end = pc::sys::MonotonicNs();
      close(master);
      return Ms(end - lastOutput);
    }
  }
  int status = 0;
  const uint64_t end = pc::sys::MonotonicNs();
  waitpid(pid, &status, 0);
  close(master);
  return Ms(pc::sys::MonotonicNs() - std::min(end, lastOutput));
}

void ExitFigure(const std::string& what, const std::string& bin, const std::string& dir,
                const std::vector<std::pair<std::string, std::string>>& env, pid_t stop) {
  const double load = Load();
  std::vector<double> ms;
  for (int run = 0; run < 3; ++run) {
    ms.push_back(EndAfterLastScreenMs(bin, dir, env, stop));
    if (stop > 0) kill(stop, SIGCONT);
  }
  std::sort(ms.begin(), ms.end());
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.1f ms, max of 3 (min %.1f ms)", ms.back(), ms.front());
  Verdict("kvlite's end after its last screen, " + what, figure, "at most 100 ms",
          ms.back() <= 100.0, load);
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
  InChild({{"HOME", dir}, {"KV_BENCH_ROUTE", "file plugin"}}, PlayResultsTones);
  ExitFigure("file plugin", bin, dir, {{"HOME", dir}}, -1);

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
    InChild(withRoute, PlayResultsTones);
    ExitFigure("PulseAudio running", bin, dir, env, -1);
    ExitFigure("PulseAudio stopped (SIGSTOP)", bin, dir, env, server.pid);
    StopServer(server);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
