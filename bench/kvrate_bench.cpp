// kvrate's figures on this machine, each from runs of the built kvrate read back:
//  1. the spread: the coefficient of variation of 10 ratings of each test with and without
//     --pin auto, and the wall time of --until-stable 2 --pin auto to its answer, with 3-second,
//     its own 1-second and 0.5-second test passes;
//  2. --until-stable's coverage, simulated on seeded normal samples (no timing): the interval
//     it stops at under the old rule (a look after every rating, the fixed 95% interval) and
//     under kvrate's planned looks;
//  3. the gate of --fail-below 5 between runs: 10 identical back-to-back runs, every pair
//     compared (kvrate compare --fail-below 5 later earlier), with the machine quiet and with it
//     busy (a spinning helper on every processor kvrate may use), and baselines of several of
//     those runs; then runs of the test tree's slowed copies of the test programs (10%, 20%,
//     30% and 50% more work, their slowdown measured beside the real programs) against
//     baselines of 1 to 9 of the quiet runs: how often each slowdown is caught; and the
//     disturbed passes of those runs;
//  4. the pass length of --until-stable: in the same time, how narrow the interval gets with
//     passes of 3, 1 and 0.5 s.
// Usage: bench_kvrate BIN-FOLDER. KV_BENCH_SHORT=1 runs a short form (fewer runs) whose
// figures are not the ones of record; KV_BENCH_PARTS=34 runs parts 3 and 4 alone.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/statistics.h"
#include "tests/kvrate/until_stable_simulation.h"
#include "tests/programs/program_probe.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const bool kShort = std::getenv("KV_BENCH_SHORT") != nullptr;

// Whether a part runs: all of them, or those KV_BENCH_PARTS names ("34").
bool PartRuns(char part) {
  const char* parts = std::getenv("KV_BENCH_PARTS");
  return parts == nullptr || std::string(parts).find(part) != std::string::npos;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Percent(double fraction, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f%%", decimals, fraction * 100.0);
  return text;
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// --- 1. the spread ---

// One test's line: its median, CV, the ratings it took, and with --until-stable whether it got
// within the target.
std::string TestLine(const json& test) {
  const json& s = test["summary"];
  std::string line = "  " + test["name"].get<std::string>() + "  ";
  if (!s.is_object()) return line + "missing: " + test["missing"]["text"].get<std::string>();
  line += "median " + Number(s["median"].get<double>(), 1) + " MIPS, CV " +
          (s["cv"].is_number() ? Percent(s["cv"].get<double>()) : "-") + " of " +
          std::to_string(s["count"].get<int>()) + " ratings";
  const json& stability = test["stability"];
  if (stability.is_object()) {
    line += std::string(", ") + (stability["reached"].get<bool>() ? "reached" : "not reached") +
            " +-" + Number(stability["target_percent"].get<double>(), 0) + "%";
    if (stability["half_width_percent"].is_number())
      line += " (interval +-" + Number(stability["half_width_percent"].get<double>(), 2) + "%)";
  }
  line += ", " + std::to_string(test["disturbed_passes"].get<int>()) + " disturbed";
  const json& copy = test["ratings"][0]["copies"][0];
  if (copy["processor"].is_number())
    line += ", on processor " + std::to_string(copy["processor"].get<int>());
  return line;
}

// A run of kvrate --json --no-history with the options; its record, or nothing (said why).
std::optional<json> Rate(const std::string& bin, std::vector<std::string> options,
                         const std::string& keep = "") {
  std::vector<std::string> args{bin + "/kvrate", "--json", "--no-history"};
  args.insert(args.end(), options.begin(), options.end());
  kv::probe::ScratchDir dir;
  const kv::probe::RunResult r = kv::probe::Run(args, dir.path(), 3600);
  if (!r.started || r.status != 0) {
    std::printf("  kvrate failed (status %d): %s\n", r.status, r.err.c_str());
    return std::nullopt;
  }
  if (!keep.empty()) kv::probe::WriteFile(keep, r.out);
  return json::parse(r.out);
}

bool Spread(const std::string& bin) {
  struct Figure {
    const char* title;
    std::vector<std::string> options;
  };
  const Figure figures[] = {
      {"10 ratings, not pinned", {"--repeat", "10"}},
      {"10 ratings, --pin auto", {"--repeat", "10", "--pin", "auto"}},
      {"--until-stable 2 --pin auto --max-repeat 20, 3-second passes",
       {"--until-stable", "2", "--pin", "auto", "--max-repeat", "20", "--seconds", "3"}},
      {"--until-stable 2 --pin auto, its 1-second passes and at most 40",
       {"--until-stable", "2", "--pin", "auto"}},
      {"--until-stable 2 --pin auto --max-repeat 60, 0.5-second passes",
       {"--until-stable", "2", "--pin", "auto", "--max-repeat", "60", "--seconds", "0.5"}},
  };
  bool ok = true;
  for (const Figure& f : figures) {
    const Clock::time_point start = Clock::now();
    const std::optional<json> run = Rate(bin, f.options);
    std::printf("%s:\n", f.title);
    if (!run) {
      ok = false;
      continue;
    }
    std::printf("  wall time %.1f s to the answer\n", Since(start));
    for (const char* test : {"velo16", "velo32"})
      std::printf("%s\n", TestLine((*run)["tests"][test]).c_str());
  }
  return ok;
}

// --- 2. --until-stable simulated ---

void UntilStableSimulated() {
  std::printf(
      "the interval --until-stable ends with, on 20000 seeded normal series each (median 100):\n"
      "  CV  target  most  rule           covers  reached  covers when reached  mean ratings\n");
  struct Case {
    double cv, target;
    int most;
  };
  for (const Case& c :
       {Case{0.05, 3.0, 20}, Case{0.05, 3.0, 60}, Case{0.02, 2.0, 20}, Case{0.05, 2.0, 60}}) {
    for (bool planned : {false, true}) {
      const kv::rate::simulation::Simulated s =
          kv::rate::simulation::Simulate(planned, c.cv, c.target, c.most, 20000, 22);
      std::printf("  %2.0f%%  +-%.0f%%  %5d  %-13s  %6s  %7s  %19s  %12.1f\n", c.cv * 100, c.target,
                  c.most, planned ? "planned looks" : "old rule", Percent(s.Coverage(), 1).c_str(),
                  Percent(s.Reached(), 1).c_str(),
                  s.reached ? Percent(s.CoverageReached(), 1).c_str() : "-", s.ratings / s.runs);
    }
  }
}

// --- 4. the pass length of --until-stable ---

// One long run of VELO*16 in passes of a length, and how --until-stable would have stopped
// on it within a budget of pass time: the planned looks of as many ratings as the budget
// holds, each look's interval of the ratings so far, and the pass time (each program's wall
// time) it took to get there.
void PassLengths(const std::string& bin) {
  using namespace kv::rate;
  constexpr double kBudget = 60.0;  // seconds of passes, the time of 20 three-second ones
  std::printf(
      "VELO*16 alone, --pin auto, passes of each length for %.0f s; what --until-stable"
      "\nwould have reached on those ratings in that time (its planned looks for the "
      "ratings\nthat fit in it, each look's interval from the ratings so far):\n",
      kBudget);
  std::printf(
      "  pass  ratings  CV      +-5%% after  +-3%% after  +-2%% after  interval at the "
      "last look\n");
  for (const double seconds : {3.0, 1.0, 0.5}) {
    const Clock::time_point start = Clock::now();
    // Each rating costs its pass and the program's start; a quarter more than the pass.
    const int count = static_cast<int>(kBudget / (seconds * 1.25));
    const std::optional<json> run =
        Rate(bin, {"--only", "16", "--pin", "auto", "--repeat", std::to_string(count), "--seconds",
                   Number(seconds, 1)});
    if (!run) continue;
    const json& ratings = (*run)["tests"]["velo16"]["ratings"];
    std::vector<double> mips, elapsed;
    double total = 0.0;
    for (const json& r : ratings) {
      const json& usage = r["copies"][0]["usage"];
      total += usage.is_object() ? usage["wall_seconds"].get<double>() : seconds;
      if (total > kBudget) break;
      mips.push_back(r["mips"].get<double>());
      elapsed.push_back(total);
    }
    const int n = static_cast<int>(mips.size());
    if (n == 0) continue;
    const LookPlan plan = PlanLooks(std::max(n, kFewestForInterval));
    std::string reached[3] = {"-", "-", "-"};
    const double targets[3] = {5.0, 3.0, 2.0};
    std::string last = "none";
    for (int look : plan.counts) {
      if (look > n) break;
      const std::vector<double> sofar(mips.begin(), mips.begin() + look);
      const std::optional<MedianInterval> interval = MedianIntervalOf(sofar, plan.lookConfidence);
      if (!interval) continue;
      const double median = Median(sofar);
      const double half =
          std::max(median - interval->low, interval->high - median) * 100.0 / median;
      for (int t = 0; t < 3; ++t)
        if (reached[t] == "-" && half <= targets[t])
          reached[t] = Number(elapsed[look - 1], 0) + " s (" + std::to_string(look) + ")";
      last = "+-" + Number(half, 2) + "% after " + std::to_string(look);
    }
    const Summary summary = Summarize(mips);
    std::printf("  %3.1f s  %7d  %5s  %11s  %11s  %11s  %s\n", seconds, n,
                summary.variation ? Percent(*summary.variation, 1).c_str() : "-",
                reached[0].c_str(), reached[1].c_str(), reached[2].c_str(), last.c_str());
    std::printf("         (%.0f s)\n", Since(start));
  }
}

// --- 3. the gate ---

// The options of every run of the gate's figures.
const std::vector<std::string> kGateRun = {"--repeat", "6", "--seconds", "1"};
constexpr double kFailBelow = 5.0;
// The most baseline sets drawn of each size for each run judged.
constexpr int kMostSets = 30;

// Spinning helpers on every processor kvrate may use, for the busy machine.
class Helpers {
 public:
  Helpers() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    const int count = CPU_COUNT(&usable);
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Helpers() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

struct RunFile {
  std::string path;
  int disturbed = 0, passes = 0;
};

// count runs of kvrate with the gate's options (and the programs of folder), back to back.
std::vector<RunFile> Runs(const std::string& bin, const std::string& dir, const std::string& name,
                          int count, const std::string& programs = "") {
  std::vector<RunFile> files;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> options = kGateRun;
    if (!programs.empty()) options.insert(options.end(), {"--programs", programs});
    const std::string path = dir + "/" + name + std::to_string(i + 1) + ".json";
    const std::optional<json> run = Rate(bin, options, path);
    if (!run) continue;
    RunFile f{path, 0, 0};
    for (const char* test : {"velo16", "velo32"}) {
      f.disturbed += (*run)["tests"][test]["disturbed_passes"].get<int>();
      f.passes += static_cast<int>((*run)["tests"][test]["ratings"].size());
    }
    files.push_back(f);
  }
  return files;
}

// kvrate compare --fail-below 5 A B...: whether it ended with status 6 (below).
bool Below(const std::string& bin, const std::string& a, const std::vector<std::string>& b) {
  std::vector<std::string> args{bin + "/kvrate", "compare", "--fail-below", "5", a};
  args.insert(args.end(), b.begin(), b.end());
  kv::probe::ScratchDir dir;
  const kv::probe::RunResult r = kv::probe::Run(args, dir.path(), 60);
  if (r.status != 0 && r.status != 6)
    std::printf("  kvrate compare failed (status %d): %s\n", r.status, r.err.c_str());
  return r.status == 6;
}

// Baseline sets of size k from the candidates, at most kMostSets, drawn the same way each time.
std::vector<std::vector<std::string>> Sets(const std::vector<std::string>& candidates, size_t k,
                                           uint64_t seed) {
  std::vector<std::vector<std::string>> sets;
  if (k > candidates.size()) return sets;
  std::mt19937_64 random(seed);
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Every set when there are few, else sets drawn at random, each once.
  std::vector<std::vector<size_t>> seen;
  for (int attempt = 0; attempt < 2000 && static_cast<int>(sets.size()) < kMostSets; ++attempt) {
    std::shuffle(order.begin(), order.end(), random);
    std::vector<size_t> chosen(order.begin(), order.begin() + static_cast<long>(k));
    std::sort(chosen.begin(), chosen.end());
    if (std::find(seen.begin(), seen.end(), chosen) != seen.end()) continue;
    seen.push_back(chosen);
    std::vector<std::string> set;
    for (size_t i : chosen) set.push_back(candidates[i]);
    sets.push_back(set);
  }
  return sets;
}

struct Count {
  int hits = 0, pairs = 0;
  double Share() const { return pairs == 0 ? 0.0 : static_cast<double>(hits) / pairs; }
  std::string Text() const {
    return std::to_string(hits) + "/" + std::to_string(pairs) + " (" + Percent(Share(), 1) + ")";
  }
};

// False alarms among identical runs: with k = 1 every pair, the later run against the earlier;
// with more, each run against sets of k of the others.
Count FalseAlarms(const std::string& bin, const std::vector<RunFile>& runs, size_t k) {
  Count c;
  for (size_t a = 0; a < runs.size(); ++a) {
    if (k == 1) {
      for (size_t b = 0; b < a; ++b) {
        c.hits += Below(bin, runs[a].path, {runs[b].path}) ? 1 : 0;
        ++c.pairs;
      }
      continue;
    }
    std::vector<std::string> others;
    for (size_t b = 0; b < runs.size(); ++b)
      if (b != a) others.push_back(runs[b].path);
    for (const std::vector<std::string>& set : Sets(others, k, 1000 * k + a)) {
      c.hits += Below(bin, runs[a].path, set) ? 1 : 0;
      ++c.pairs;
    }
  }
  return c;
}

// Slowed runs caught against sets of k of the real runs.
Count Caught(const std::string& bin, const std::vector<RunFile>& slowed,
             const std::vector<RunFile>& real, size_t k) {
  std::vector<std::string> candidates;
  for (const RunFile& r : real) candidates.push_back(r.path);
  Count c;
  for (size_t a = 0; a < slowed.size(); ++a)
    for (const std::vector<std::string>& set : Sets(candidates, k, 2000 * k + a)) {
      c.hits += Below(bin, slowed[a].path, set) ? 1 : 0;
      ++c.pairs;
    }
  return c;
}

// The rate of a program at a count, or nothing; a run that measured no rate (status 2 and an
// empty record, as on a loaded machine) is taken again, twice at most.
std::optional<double> RateOf(const std::string& program, uint64_t count) {
  std::string why;
  for (int attempt = 0; attempt < 3; ++attempt) {
    kv::probe::ScratchDir dir;
    const kv::probe::RunResult r =
        kv::probe::Run({program, std::to_string(count)}, dir.path(), 120);
    const std::optional<std::string> record = kv::probe::ReadFile(dir.File(kv::probe::kResultFile));
    if (r.status == 0 && record && !record->empty()) return std::atof(record->c_str());
    why = "status " + std::to_string(r.status) + ": " + r.err;
  }
  std::printf("    %s %llu gave no rate in 3 runs (%s)\n", program.c_str(),
              static_cast<unsigned long long>(count), why.c_str());
  return std::nullopt;
}

// The slowdown of a slowed program against the real one: the median of the ratios of pairs
// run one after the other, the real first in odd pairs and second in even ones.
std::optional<double> MeasuredSlowdown(const std::string& real, const std::string& slowed,
                                       int pairs) {
  const std::optional<double> probe = RateOf(real, 20000000);
  if (!probe) return std::nullopt;
  const auto count = static_cast<uint64_t>(*probe * 0.5);  // half a second of the real one
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    std::optional<double> a, b;
    if (i % 2 == 0) {
      a = RateOf(real, count);
      b = RateOf(slowed, count);
    } else {
      b = RateOf(slowed, count);
      a = RateOf(real, count);
    }
    if (a && b) ratios.push_back(*b / *a);
  }
  if (ratios.empty()) return std::nullopt;
  return 1.0 - kv::rate::Median(ratios);
}

// The instructions of one iteration of a program under callgrind, the tick operations left out:
// two counts differenced, so that what the program does once goes. Nothing without valgrind.
std::optional<double> InstructionsPerIteration(const std::string& program) {
  if (!kv::probe::FindOnPath("valgrind")) return std::nullopt;
  kv::probe::ScratchDir dir;
  std::string error;
  const auto a =
      kv::probe::RunCallgrind(program, "20000", dir.path(), kv::probe::TickOperations(), &error);
  const auto b = a ? kv::probe::RunCallgrind(program, "120000", dir.path(),
                                             kv::probe::TickOperations(), &error)
                   : std::nullopt;
  if (!b) return std::nullopt;
  return (static_cast<double>(b->instructions) - static_cast<double>(a->instructions)) / 100000.0;
}

int DisturbedOf(const std::vector<RunFile>& runs, int* passes) {
  int disturbed = 0;
  *passes = 0;
  for (const RunFile& r : runs) {
    disturbed += r.disturbed;
    *passes += r.passes;
  }
  return disturbed;
}

bool Gate(const std::string& bin) {
  kv::probe::ScratchDir scratch;
  // KV_BENCH_KEEP=FOLDER keeps the runs' records there, to look at afterwards.
  const char* keep = std::getenv("KV_BENCH_KEEP");
  const std::string folder = keep != nullptr && keep[0] != '\0' ? keep : scratch.path();
  const int identical = kShort ? 4 : 10;
  const int slowedEach = kShort ? 2 : 5;
  std::string options;
  for (const std::string& o : kGateRun) options += " " + o;
  std::printf(
      "every run: kvrate --json --no-history%s; every judgement: kvrate compare "
      "--fail-below 5 A B...\n",
      options.c_str());

  Clock::time_point start = Clock::now();
  const std::vector<RunFile> quiet = Runs(bin, folder, "quiet", identical);
  std::printf("%zu identical runs, the machine quiet: %.0f s\n", quiet.size(), Since(start));
  start = Clock::now();
  std::vector<RunFile> busy;
  {
    Helpers helpers;
    std::printf("%zu spinning helpers started\n", helpers.Count());
    busy = Runs(bin, folder, "busy", identical);
  }
  std::printf("%zu identical runs, the machine busy: %.0f s\n", busy.size(), Since(start));

  start = Clock::now();
  const int slowdowns[] = {10, 20, 30, 50};
  std::map<int, std::vector<RunFile>> slowed;
  for (int round = 0; round < slowedEach; ++round)
    for (int s : slowdowns) {
      const std::string folder = std::string(KV_SLOWED_DIR) + "/" + std::to_string(s);
      const std::vector<RunFile> one = Runs(
          bin, folder, "slowed" + std::to_string(s) + "_" + std::to_string(round) + "_", 1, folder);
      slowed[s].insert(slowed[s].end(), one.begin(), one.end());
    }
  std::printf("%d runs of each slowed copy, interleaved: %.0f s\n", slowedEach, Since(start));

  start = Clock::now();
  const int pairs = kShort ? 3 : 9;
  std::printf(
      "the slowed copies beside the real programs: by instructions per iteration "
      "(callgrind),\nand by rate (the median of %d pairs of 0.5 s, one after the "
      "other):\n",
      pairs);
  for (const char* program : {"kv1.exe", "kv34.exe"}) {
    const std::optional<double> real = InstructionsPerIteration(bin + "/" + program);
    for (int s : slowdowns) {
      const std::string copy = std::string(KV_SLOWED_DIR) + "/" + std::to_string(s) + "/" + program;
      const std::optional<double> slowedCost = InstructionsPerIteration(copy);
      const std::optional<double> measured = MeasuredSlowdown(bin + "/" + program, copy, pairs);
      const std::string counted = real && slowedCost
                                      ? Number(*real, 0) + " -> " + Number(*slowedCost, 0) +
                                            " instructions a loop, " +
                                            Percent(1.0 - *real / *slowedCost, 1) + " slower"
                                      : std::string("not counted (no valgrind)");
      std::printf("  %2d%% copy of %-8s  %s; rate %s slower\n", s, program, counted.c_str(),
                  measured ? Percent(*measured, 1).c_str() : "not measured");
    }
  }
  std::printf("  (%.0f s)\n", Since(start));

  start = Clock::now();
  std::printf("status 6 among identical runs (false alarms), and slowed runs caught:\n");
  std::printf(
      "  baseline runs  quiet            busy             10%%          20%%          "
      "30%%          50%%\n");
  const size_t sizes[] = {1, 2, 3, 5, 9};
  std::map<size_t, std::string> smallest;
  for (size_t k : sizes) {
    if (k >= std::min(quiet.size(), busy.size())) continue;
    const Count q = FalseAlarms(bin, quiet, k), b = FalseAlarms(bin, busy, k);
    std::string line = "  " + std::to_string(k);
    line.resize(17, ' ');
    line += q.Text();
    line.resize(34, ' ');
    line += b.Text();
    std::string caught = "none";
    for (size_t i = 0; i < std::size(slowdowns); ++i) {
      const int slowdown = slowdowns[i];
      const Count c = Caught(bin, slowed[slowdown], quiet, k);
      line.resize(51 + 13 * i, ' ');
      line += Percent(c.Share(), 0) + " of " + std::to_string(c.pairs);
      if (caught == "none" && c.pairs > 0 && c.Share() >= 0.9)
        caught = std::to_string(slowdown) + "%";
    }
    smallest[k] = caught;
    std::printf("%s\n", line.c_str());
  }
  std::printf(
      "  (false alarms: each run against sets of k of the other runs, with k = 1 every "
      "pair\n   once, the later against the earlier; caught: each slowed run against "
      "sets of k of\n   the quiet runs; at most %d sets of each size for each run)\n",
      kMostSets);
  for (const auto& [k, s] : smallest)
    std::printf("  the smallest slowdown caught in 90%% or more with %zu baseline run%s: %s\n", k,
                k == 1 ? "" : "s", s.c_str());
  std::printf("  (%.0f s of comparisons)\n", Since(start));

  int passes = 0;
  const int q = DisturbedOf(quiet, &passes);
  std::printf("disturbed passes: %d of %d quiet", q, passes);
  const int b = DisturbedOf(busy, &passes);
  std::printf(", %d of %d busy\n", b, passes);
  return !quiet.empty() && !busy.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as it is made, also into a file or a pipe: the parts take minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string bin = std::filesystem::absolute(argc > 1 ? argv[1] : KV_BIN_DIR).string();
  std::printf("kvrate on this machine%s\n",
              kShort ? " (KV_BENCH_SHORT: a short form, not the figures of record)" : "");
  bool ok = true;
  Clock::time_point start = Clock::now();
  if (PartRuns('1')) {
    std::printf("\n-- 1. the spread, each figure one run of kvrate --json --no-history\n");
    ok = Spread(bin) && ok;
    std::printf("(part 1: %.0f s)\n", Since(start));
  }
  if (PartRuns('2')) {
    start = Clock::now();
    std::printf("\n-- 2. --until-stable simulated\n");
    UntilStableSimulated();
    std::printf("(part 2: %.0f s)\n", Since(start));
  }
  if (PartRuns('3')) {
    start = Clock::now();
    std::printf("\n-- 3. the gate between runs\n");
    ok = Gate(bin) && ok;
    std::printf("(part 3: %.0f s)\n", Since(start));
  }
  if (PartRuns('4')) {
    start = Clock::now();
    std::printf("\n-- 4. the pass length of --until-stable\n");
    PassLengths(bin);
    std::printf("(part 4: %.0f s)\n", Since(start));
  }
  return ok ? 0 : 1;
}
