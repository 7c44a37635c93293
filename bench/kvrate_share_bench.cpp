// How much of a kvrate run is timed loop: kvrate --repeat 5 --seconds 1, run from a folder that
// holds a copy of the built kvrate beside the instrumented copies of kv1.exe and kv34.exe (which
// say on standard error, and so in each pass's warning of kvrate's record, how long their timed
// loop ran by the monotonic clock).
//  1. The share, judged: the test passes' timed loops over kvrate's whole wall time, the median
//     of three runs. The loops counted are the test passes' alone, those whose rates make the
//     ratings; a calibration's loop only sizes them, and its time is counted with the rest, as
//     kvrate's own time and every program's cost around its loop are. Beside it what each
//     program cost around its loop in those passes (its wall time as kvrate saw it, less its
//     two timed intervals).
//  2. Where the rest goes, measured: one more run under strace (where it is installed), which
//     sees every program kvrate starts, with its count, its start, its end and what it says on
//     standard error: each process's life from its fork to the moment kvrate took its end, its
//     timed loop, its overhead interval and the rest of its life (its fixed cost); the
//     calibrations apart from the test passes; and kvrate's own time, its life less its
//     programs'. strace stops a program only at the calls named (its start, its writes, its
//     end), none of them inside a timed interval, but the figures are of a traced run and say
//     so, beside the untraced runs' time.
// Usage: bench_kvrate_share BIN-FOLDER.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "tests/programs/program_probe.h"

namespace {

using kv::bench::Fixed;
using nlohmann::json;

constexpr int kRuns = 3;
constexpr double kShareGoal = 0.85;
// The run as a user starts it, its record kept in a new history in the run's own folder.
std::vector<std::string> RateCommand(const std::string& kvrate, const kv::probe::ScratchDir& dir) {
  return {kvrate, "--repeat", "5", "--seconds", "1", "--json", "--db", dir.File("history.db")};
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The instrumented copies' line: the measurement's and the overhead interval's spans by the
// monotonic clock, and the context switches in the measurement.
const std::regex kProbeLine(
    R"(measurement ([0-9.e+-]+) s, overhead interval ([0-9.e+-]+) s, ([0-9]+) context)");
// What a program that measured nothing says of its net time.
const std::regex kUnderOneTick(R"(the net time of ([0-9.e+-]+) s is under one timer tick)");

// --- 1. the share ---

struct ShareRun {
  double wall = 0.0;    // kvrate's life, as this benchmark saw it
  double share = 0.0;   // the test passes' loops over wall
  double passes = 0.0;  // the test passes' lives, as kvrate saw them
  double loops = 0.0;
  int count = 0;      // test passes whose loop was read
  int disturbed = 0;  // of those, the ones with a context switch in the loop
};

// One untraced run; nothing (and why, printed) when it failed or a test pass's loop went
// unread, since the share would then be too small.
std::optional<ShareRun> RunForShare(const std::string& kvrate, int run,
                                    std::map<std::string, std::vector<double>>& fixed) {
  kv::probe::ScratchDir dir;
  const std::vector<std::string> argv = RateCommand(kvrate, dir);
  const auto start = std::chrono::steady_clock::now();
  const kv::probe::RunResult r = kv::probe::Run(argv, dir.path(), 600);
  ShareRun s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r.started || r.status != 0) {
    std::printf("run %d: kvrate failed (status %d): %s\n", run, r.status, r.err.c_str());
    return std::nullopt;
  }
  const json record = json::parse(r.out);
  int copies = 0;
  for (const char* test : {"velo16", "velo32"}) {
    for (const json& rating : record["tests"][test]["ratings"]) {
      for (const json& copy : rating["copies"]) {
        ++copies;
        std::smatch m;
        const std::string warning = copy.value("warning", "");
        if (!std::regex_search(warning, m, kProbeLine)) continue;
        const double loop = std::stod(m[1].str()), overhead = std::stod(m[2].str());
        s.loops += loop;
        ++s.count;
        s.disturbed += std::stoi(m[3].str()) != 0 ? 1 : 0;
        if (copy["usage"].is_object()) {
          const double life = copy["usage"]["wall_seconds"].get<double>();
          s.passes += life;
          fixed[copy["program"].get<std::string>()].push_back(life - loop - overhead);
        }
      }
    }
  }
  if (s.count == 0 || s.count != copies) {
    std::printf("run %d: %d of %d test passes said how long their loop ran; not counted\n", run,
                s.count, copies);
    return std::nullopt;
  }
  s.share = s.loops / s.wall;
  std::printf(
      "run %d: %.2f s in all, %d test passes of %.2f s (%d with a context switch in the "
      "loop), their timed loops %.2f s: %.1f%%; the rest in calibrations, kvrate and between "
      "programs %.2f s; load %s\n",
      run, s.wall, s.count, s.passes, s.disturbed, s.loops, s.share * 100, s.wall - s.passes,
      kv::bench::LoadNow() ? Fixed(*kv::bench::LoadNow(), 2).c_str() : "unknown");
  return s;
}

// --- 2. the breakdown of a traced run ---

// A program kvrate started, as strace saw it.
struct Process {
  std::string program;  // its name as started, kv1.exe
  std::string count;
  double forked = -1, reaped = -1;  // kvrate's fork of it and its wait that took its end
  std::optional<double> loop, overhead;
  std::optional<double> saidUnderOneTick;  // the net time a pass that measured nothing said
  bool test = false;                       // a test pass, not a calibration
  double Life() const { return reaped - forked; }
  // The loop's span, or where the program measured nothing, the net time it said.
  double Loop() const { return loop.value_or(saidUnderOneTick.value_or(0.0)); }
  double Fixed() const { return Life() - Loop() - overhead.value_or(0.0); }
};

// What strace wrote (-f -ttt -o): each line "PID SECONDS CALL", a call cut in two by another
// process's as "... <unfinished ...>" and "<... NAME resumed>...". kvrate is the first process.
struct Trace {
  int kvrate = -1;
  double started = -1, ended = -1;  // kvrate's exec and its exit
  std::map<int, Process> processes;
  std::vector<int> order;  // the processes by their fork
};

std::optional<long> Result(const std::string& call) {
  const size_t at = call.rfind(") = ");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(call.c_str() + at + 4, &end, 10);
  if (end == call.c_str() + at + 4) return std::nullopt;
  return value;
}

// One whole call of pid, entered at `entered` and returned at `returned`.
void TakeCall(Trace& t, int pid, double entered, double returned, const std::string& call) {
  const std::string name = call.substr(0, call.find('('));
  if (pid == t.kvrate) {
    if (name == "exit_group") t.ended = entered;
    const std::optional<long> result = Result(call);
    if (!result || *result <= 0) return;
    const int child = static_cast<int>(*result);
    if (name == "clone" || name == "clone3" || name == "vfork" || name == "fork") {
      t.processes[child].forked = entered;
      t.order.push_back(child);
    } else if (name == "wait4") {
      t.processes[child].reaped = returned;
    }
    return;
  }
  auto p = t.processes.find(pid);
  if (p == t.processes.end()) return;
  static const std::regex args(R"re(\["([^"]*)", "([^"]*)")re");
  std::smatch m;
  if (name.rfind("execve", 0) == 0 && std::regex_search(call, m, args)) {
    p->second.program = std::filesystem::path(m[1].str()).filename().string();
    p->second.count = m[2].str();
  } else if (name == "write" && call.rfind("write(2,", 0) == 0) {
    if (std::regex_search(call, m, kProbeLine)) {
      p->second.loop = std::stod(m[1].str());
      p->second.overhead = std::stod(m[2].str());
    } else if (std::regex_search(call, m, kUnderOneTick)) {
      p->second.saidUnderOneTick = std::stod(m[1].str());
    }
  }
}

Trace ReadTrace(const std::string& text) {
  Trace t;
  std::map<int, std::pair<double, std::string>> unfinished;
  std::istringstream lines(text);
  static const std::regex line(R"(^([0-9]+) +([0-9]+\.[0-9]+) (.*)$)");
  static const std::regex resumed(R"(^<\.\.\. [a-z0-9_]+ resumed>(.*)$)");
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    const int pid = std::stoi(m[1].str());
    const double at = std::stod(m[2].str());
    std::string call = m[3].str();
    if (t.kvrate < 0) {
      t.kvrate = pid;
      t.started = at;
    }
    constexpr std::string_view kUnfinished = " <unfinished ...>";
    if (call.size() > kUnfinished.size() &&
        call.compare(call.size() - kUnfinished.size(), kUnfinished.size(), kUnfinished) == 0) {
      unfinished[pid] = {at, call.substr(0, call.size() - kUnfinished.size())};
      continue;
    }
    std::smatch r;
    if (std::regex_match(call, r, resumed)) {
      const auto begun = unfinished.find(pid);
      if (begun == unfinished.end()) continue;
      TakeCall(t, pid, begun->second.first, at, begun->second.second + r[1].str());
      unfinished.erase(begun);
      continue;
    }
    TakeCall(t, pid, at, at, call);
  }
  return t;
}

// Whether `command` lies in a folder of the PATH.
bool OnPath(const std::string& command) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + command).c_str(), X_OK) == 0) return true;
  return false;
}

struct Sums {
  int processes = 0;
  double life = 0.0, loops = 0.0, overhead = 0.0;
  void Add(const Process& p) {
    ++processes;
    life += p.Life();
    loops += p.Loop();
    overhead += p.overhead.value_or(0.0);
  }
  double Fixed() const { return life - loops - overhead; }
};

// The traced run and its table; false where it could not be taken.
bool TracedBreakdown(const std::string& kvrate, double untracedWall) {
  std::printf("\nwhere the time goes, one run under strace:\n");
  if (!OnPath("strace")) {
    std::printf("  skipped: strace is not installed (apt-get install strace)\n");
    return true;
  }
  kv::probe::ScratchDir dir;
  const std::string traceFile = dir.File("trace");
  std::vector<std::string> argv = {
      "strace",      "-f", "-qq", "-ttt", "--seccomp-bpf", "-e", "trace=%process,write", "-e",
      "signal=none", "-s", "400", "-o",   traceFile};
  for (const std::string& word : RateCommand(kvrate, dir)) argv.push_back(word);
  const kv::probe::RunResult r = kv::probe::Run(argv, dir.path(), 600);
  const std::optional<std::string> text = kv::probe::ReadFile(traceFile);
  if (!r.started || r.status != 0 || !text) {
    std::printf("  the traced run failed (status %d): %s\n", r.status, r.err.c_str());
    return false;
  }
  Trace t = ReadTrace(*text);
  if (t.ended < 0) {
    std::printf("  kvrate's end is missing from the trace\n");
    return false;
  }
  // The test passes are the processes started with a test pass's count.
  std::set<std::pair<std::string, std::string>> testCounts;
  const json record = json::parse(r.out);
  for (const char* test : {"velo16", "velo32"})
    for (const json& rating : record["tests"][test]["ratings"])
      for (const json& copy : rating["copies"])
        testCounts.insert(
            {copy["program"].get<std::string>(), std::to_string(copy["loops"].get<long long>())});
  std::printf("  %-3s %-9s %-11s %-11s %8s %8s %9s %8s\n", "#", "program", "count", "pass",
              "life s", "loop s", "overhead", "fixed s");
  Sums tests, calibrations;
  std::map<std::string, std::vector<double>> calibrationRuns;  // by program: their lives
  int n = 0;
  for (int pid : t.order) {
    Process& p = t.processes[pid];
    if (p.program.empty()) continue;  // none of kvrate's programs: a thread of its own
    if (p.reaped < 0) {
      std::printf("  process %d: its start or end is missing from the trace\n", pid);
      return false;
    }
    p.test = testCounts.count({p.program, p.count}) != 0;
    (p.test ? tests : calibrations).Add(p);
    if (!p.test) calibrationRuns[p.program].push_back(p.Life());
    std::printf("  %-3d %-9s %-11s %-11s %8.3f %8s %9s %8.3f\n", ++n, p.program.c_str(),
                p.count.c_str(), p.test ? "test" : "calibration", p.Life(),
                p.loop               ? Fixed(*p.loop, 3).c_str()
                : p.saidUnderOneTick ? ("(" + Fixed(*p.saidUnderOneTick, 6) + ")").c_str()
                                     : "?",
                p.overhead ? Fixed(*p.overhead, 4).c_str() : "-", p.Fixed());
  }
  const double wall = t.ended - t.started;
  const double own = wall - tests.life - calibrations.life;
  std::printf("  (loop in brackets: a calibration that measured nothing, the net time it said)\n");
  std::printf(
      "  kvrate's life %.2f s (untraced runs: %.2f s, median): test passes %d, %.2f s "
      "(loops %.2f s, overhead intervals %.3f s, fixed cost %.2f s); calibrations %d "
      "processes, %.2f s (loops %.2f s, fixed cost %.2f s); kvrate's own time %.3f s\n",
      wall, untracedWall, tests.processes, tests.life, tests.loops, tests.overhead, tests.Fixed(),
      calibrations.processes, calibrations.life, calibrations.loops, calibrations.Fixed(), own);
  for (const auto& [program, lives] : calibrationRuns) {
    double sum = 0.0;
    for (double life : lives) sum += life;
    std::printf("  %s's calibration: %zu runs, %.2f s\n", program.c_str(), lives.size(), sum);
  }
  std::printf(
      "measured: traced run's timed loops: test passes %.1f%%, calibrations' loops included "
      "%.1f%%; fixed costs %.1f%%, kvrate's own %.1f%%\n",
      tests.loops / wall * 100, (tests.loops + calibrations.loops) / wall * 100,
      (tests.Fixed() + tests.overhead + calibrations.Fixed() + calibrations.overhead) / wall * 100,
      own / wall * 100);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  namespace fs = std::filesystem;
  const std::string bin = fs::absolute(argc > 1 ? argv[1] : KV_BIN_DIR).string();
  const std::string what = "kvrate --repeat 5 --seconds 1 in timed loops";
  kv::probe::ScratchDir folder;
  // kvrate runs the programs that lie beside it.
  fs::copy_file(bin + "/kvrate", folder.path() + "/kvrate");
  for (const char* program : {"kv1.exe", "kv34.exe"})
    fs::copy_file(std::string(KV_TIMING_PROBE_DIR) + "/" + program, folder.path() + "/" + program);
  const std::string kvrate = folder.path() + "/kvrate";

  kv::bench::LoadSpan load;
  std::vector<double> shares, walls;
  std::map<std::string, std::vector<double>> fixed;
  for (int run = 1; run <= kRuns; ++run) {
    if (const std::optional<ShareRun> s = RunForShare(kvrate, run, fixed)) {
      shares.push_back(s->share);
      walls.push_back(s->wall);
    }
  }
  load.End();
  if (shares.empty()) {
    kv::bench::Verdict(what, "no run", "at least 85%", "not met", load);
    return 1;
  }
  for (auto& [program, costs] : fixed) {
    std::printf(
        "%s in kvrate's test passes: around its loop %.3f s (median of %zu), %.3f to "
        "%.3f s\n",
        program.c_str(), MedianOf(costs), costs.size(),
        *std::min_element(costs.begin(), costs.end()),
        *std::max_element(costs.begin(), costs.end()));
  }
  const double share = MedianOf(shares);
  kv::bench::Verdict(what,
                     Fixed(share * 100, 1) + "% (test passes' loops), median of " +
                         std::to_string(shares.size()) + " runs",
                     "at least 85%", kv::bench::JudgedWhenQuiet(share >= kShareGoal, load), load);
  return TracedBreakdown(kvrate, MedianOf(walls)) ? 0 : 1;
}
