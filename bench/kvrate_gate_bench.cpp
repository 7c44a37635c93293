// kvrate's gate and --until-stable on this machine, from runs of the built kvrate read back:
//  1. false alarms: 12 identical runs with the machine as it is and 12 beside a busy loop on
//     every processor; each run judged against every set of 1, 3 and 5 of the other runs of its
//     group with --fail-below 5 (132, 1980 and 5544 judgements a group): how many were called
//     below, how many the gate could not tell, and what the processors busy beside a pass went
//     with here;
//  2. detection: runs of the test tree's slowed copies of the test programs (10%, 20%, 30% and
//     50% more work, their slowdown measured beside the real ones) against every set of 1 and
//     sets of 3 and 5 of the quiet runs;
//  3. --until-stable 3 --only 16, run after run: how often the interval a run stops at holds
//     the median of the run that follows it, and what the report gave of the spread between
//     runs from the history;
//  4. --until-stable simulated on seeded normal series (no timing): the interval it stops at
//     under the old rule (a look after every rating, the fixed 95% interval) and under the
//     planned looks.
// Each judgement is the comparison kvrate compare makes, computed here from the records read
// back; a share of them is made again by kvrate compare itself, which must agree. Each goal
// ends in a verdict line (bench/verdict.h) for bench/run-all's summary, each measured figure
// without a goal in a line "measured: WHAT: FIGURE".
// Usage: bench_kvrate_gate BIN-FOLDER. KV_BENCH_SHORT=1 runs a short form (fewer runs and
// sets) whose figures are not the ones of record; KV_BENCH_PARTS=13 runs parts 1 and 3 alone;
// KV_BENCH_KEEP=FOLDER keeps the runs' records there.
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
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "kvrate/record/run_record.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/statistics/gate.h"
#include "kvrate/statistics/statistics.h"
#include "tests/kvrate/until_stable_simulation.h"
#include "tests/programs/program_probe.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace kv::rate;

const bool kShort = std::getenv("KV_BENCH_SHORT") != nullptr;

bool PartRuns(char part) {
  const char* parts = std::getenv("KV_BENCH_PARTS");
  return parts == nullptr || std::string(parts).find(part) != std::string::npos;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Percent(double fraction, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f%%", decimals, fraction * 100.0);
  return text;
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void Measured(const std::string& what, const std::string& figure) {
  std::printf("measured: %s: %s\n", what.c_str(), figure.c_str());
}

// The options of every run of parts 1 and 2, and the gate's allowance.
const std::vector<std::string> kGateRun = {"--repeat", "6", "--seconds", "1"};
constexpr double kFailBelow = 5.0;

// A busy loop on every processor this process may use, each bound to its own.
class BusyLoops {
 public:
  BusyLoops() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &usable)) continue;
      const pid_t pid = fork();
      if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        volatile unsigned spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// A run of kvrate --json with the options, its record kept in path; nothing (said why) when it
// failed.
std::optional<RunRecord> Rate(const std::string& bin, const std::vector<std::string>& options,
                              const std::string& path) {
  std::vector<std::string> args{bin + "/kvrate", "--json"};
  args.insert(args.end(), options.begin(), options.end());
  kv::probe::ScratchDir dir;
  const kv::probe::RunResult r = kv::probe::Run(args, dir.path(), 3600);
  if (!r.started || r.status != 0) {
    std::printf("  kvrate failed (status %d): %s\n", r.status, r.err.c_str());
    return std::nullopt;
  }
  kv::probe::WriteFile(path, r.out);
  return ReadJsonRecord(r.out);
}

struct RunFile {
  std::string path;
  RunRecord run;
};

// count runs of the gate's options, back to back (with programs from a folder of copies).
std::vector<RunFile> Runs(const std::string& bin, const std::string& dir, const std::string& name,
                          int count, const std::string& programs = "") {
  std::vector<RunFile> files;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> options = kGateRun;
    options.push_back("--no-history");
    if (!programs.empty()) options.insert(options.end(), {"--programs", programs});
    const std::string path = dir + "/" + name + std::to_string(i + 1) + ".json";
    if (std::optional<RunRecord> run = Rate(bin, options, path))
      files.push_back({path, std::move(*run)});
  }
  return files;
}

// Every set of k of the places 0 to n - 1, in order.
std::vector<std::vector<size_t>> EverySet(size_t n, size_t k) {
  std::vector<std::vector<size_t>> sets;
  std::vector<size_t> set;
  std::function<void(size_t)> extend = [&](size_t from) {
    if (set.size() == k) {
      sets.push_back(set);
      return;
    }
    for (size_t i = from; i + (k - set.size()) <= n; ++i) {
      set.push_back(i);
      extend(i + 1);
      set.pop_back();
    }
  };
  extend(0);
  return sets;
}

// At most most of the sets, drawn with a seed; all of them when there are fewer.
std::vector<std::vector<size_t>> SomeSets(size_t n, size_t k, size_t most, uint64_t seed) {
  std::vector<std::vector<size_t>> sets = EverySet(n, k);
  if (sets.size() <= most) return sets;
  std::mt19937_64 random(seed);
  std::shuffle(sets.begin(), sets.end(), random);
  sets.resize(most);
  return sets;
}

// What the gate said of a set of judgements.
struct Tally {
  int below = 0, cannotTell = 0, cannotTellConditions = 0, judged = 0;
  int checked = 0, agreed = 0;  // made again by kvrate compare
  std::string Text() const {
    return std::to_string(below) + " of " + std::to_string(judged) + " (" +
           Percent(judged == 0 ? 0.0 : static_cast<double>(below) / judged) + ")";
  }
  double Below() const { return judged == 0 ? 0.0 : static_cast<double>(below) / judged; }
};

// kvrate compare --fail-below 5 --json A B...: its outcome, or "" when it failed.
std::string CommandOutcome(const std::string& bin, const std::string& a,
                           const std::vector<std::string>& b) {
  std::vector<std::string> args{bin + "/kvrate",       "compare", "--json", "--fail-below",
                                Number(kFailBelow, 0), a};
  args.insert(args.end(), b.begin(), b.end());
  kv::probe::ScratchDir dir;
  const kv::probe::RunResult r = kv::probe::Run(args, dir.path(), 60);
  if (r.status != 0 && r.status != 6) {
    std::printf("  kvrate compare failed (status %d): %s\n", r.status, r.err.c_str());
    return "";
  }
  return json::parse(r.out)["outcome"].get<std::string>();
}

const char* OutcomeText(Outcome o) {
  return o == Outcome::kBelow ? "below" : o == Outcome::kNotBelow ? "not below" : "cannot tell";
}

// One judgement of a against the set, counted; every checkEvery-th made by kvrate too.
void JudgeOne(const std::string& bin, const RunFile& a, const std::vector<const RunFile*>& set,
              Tally& tally, int checkEvery) {
  std::vector<const RunRecord*> baseline;
  for (const RunFile* f : set) baseline.push_back(&f->run);
  const Judgement j = Judge(a.run, baseline, std::nullopt);
  const Outcome outcome = OutcomeOf(j, kFailBelow);
  ++tally.judged;
  if (outcome == Outcome::kBelow) ++tally.below;
  if (outcome == Outcome::kCannotTell) {
    ++tally.cannotTell;
    for (const BetweenRuns& b : j.tests)
      if (VerdictOf(b, kFailBelow) == kv::rate::Verdict::kCannotTellConditions) {
        ++tally.cannotTellConditions;
        break;
      }
  }
  if (checkEvery > 0 && tally.judged % checkEvery == 1) {
    std::vector<std::string> paths;
    for (const RunFile* f : set) paths.push_back(f->path);
    ++tally.checked;
    if (CommandOutcome(bin, a.path, paths) == OutcomeText(outcome)) ++tally.agreed;
  }
}

// Each run against every set of k of the others of its group.
Tally FalseAlarms(const std::string& bin, const std::vector<RunFile>& runs, size_t k) {
  Tally tally;
  for (size_t a = 0; a < runs.size(); ++a) {
    std::vector<const RunFile*> others;
    for (size_t b = 0; b < runs.size(); ++b)
      if (b != a) others.push_back(&runs[b]);
    for (const std::vector<size_t>& places : EverySet(others.size(), k)) {
      std::vector<const RunFile*> set;
      for (size_t p : places) set.push_back(others[p]);
      JudgeOne(bin, runs[a], set, tally, 97);
    }
  }
  return tally;
}

// The median of a test's conditions over the runs: others busy, "2.1 to 13.0".
std::string BusyRange(const std::vector<RunFile>& runs, TestId test) {
  std::optional<double> low, high;
  for (const RunFile& r : runs)
    if (const std::optional<double> busy = ConditionsOf(r.run, test).othersBusy) {
      low = std::min(low.value_or(*busy), *busy);
      high = std::max(high.value_or(*busy), *busy);
    }
  if (!low) return "not recorded";
  return Number(*low, 1) + " to " + Number(*high, 1);
}

// The least-squares slope of the log median on the processors busy beside the passes, as a
// share per processor; none without two runs of different figures.
std::optional<double> BusySlope(const std::vector<RunFile>& runs, TestId test) {
  std::vector<std::pair<double, double>> points;
  for (const RunFile& r : runs) {
    const TestRecord& t = test == TestId::kVelo16 ? r.run.velo16 : r.run.velo32;
    const std::optional<double> busy = ConditionsOf(r.run, test).othersBusy;
    if (busy && t.summary && t.summary->median > 0)
      points.push_back({*busy, std::log(t.summary->median)});
  }
  if (points.size() < 2) return std::nullopt;
  double mx = 0, my = 0;
  for (const auto& [x, y] : points) {
    mx += x / static_cast<double>(points.size());
    my += y / static_cast<double>(points.size());
  }
  double sxy = 0, sxx = 0;
  for (const auto& [x, y] : points) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) * (x - mx);
  }
  if (sxx <= 0) return std::nullopt;
  return std::expm1(sxy / sxx);
}

std::string MedianRange(const std::vector<RunFile>& runs, TestId test) {
  std::optional<double> low, high;
  for (const RunFile& r : runs) {
    const TestRecord& t = test == TestId::kVelo16 ? r.run.velo16 : r.run.velo32;
    if (!t.summary) continue;
    low = std::min(low.value_or(t.summary->median), t.summary->median);
    high = std::max(high.value_or(t.summary->median), t.summary->median);
  }
  if (!low) return "none";
  return Number(*low, 0) + " to " + Number(*high, 0);
}

int Disturbed(const std::vector<RunFile>& runs, int* passes) {
  int disturbed = 0;
  *passes = 0;
  for (const RunFile& r : runs)
    for (const TestRecord* t : {&r.run.velo16, &r.run.velo32}) {
      disturbed += DisturbedCount(*t);
      *passes += static_cast<int>(t->ratings.size());
    }
  return disturbed;
}

// --- 2. the slowed copies ---

// The rate of a program at a count, or nothing; a run that measured no rate is taken again,
// twice at most.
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
  return 1.0 - Median(ratios);
}

bool Gate(const std::string& bin) {
  kv::probe::ScratchDir scratch;
  const char* keep = std::getenv("KV_BENCH_KEEP");
  const std::string folder = keep != nullptr && keep[0] != '\0' ? keep : scratch.path();
  const int identical = kShort ? 4 : 12;
  std::string options;
  for (const std::string& o : kGateRun) options += " " + o;
  std::printf(
      "every run: kvrate --json --no-history%s; every judgement: kvrate compare "
      "--fail-below 5 A B...\n",
      options.c_str());

  Clock::time_point start = Clock::now();
  kv::bench::LoadSpan quietLoad;
  std::vector<RunFile> quiet = Runs(bin, folder, "quiet", identical);
  quietLoad.End();
  std::printf("%zu identical runs, the machine as it is: %.0f s\n", quiet.size(), Since(start));
  start = Clock::now();
  std::vector<RunFile> busy;
  kv::bench::LoadSpan busyLoad;
  {
    BusyLoops loops;
    std::printf("%zu busy loops started, one on every processor\n", loops.Count());
    busy = Runs(bin, folder, "busy", identical);
    busyLoad.End();
  }
  std::printf("%zu identical runs beside them: %.0f s\n", busy.size(), Since(start));
  const std::pair<const char*, const std::vector<RunFile>*> groups[] = {{"as it is", &quiet},
                                                                        {"busy", &busy}};
  for (const auto& [name, runs] : groups) {
    int passes = 0;
    const int disturbed = Disturbed(*runs, &passes);
    std::printf(
        "  %-8s  medians VELO*16 %s, VELO*32 %s; other processors busy %s and %s; %d "
        "of %d passes disturbed\n",
        name, MedianRange(*runs, TestId::kVelo16).c_str(),
        MedianRange(*runs, TestId::kVelo32).c_str(), BusyRange(*runs, TestId::kVelo16).c_str(),
        BusyRange(*runs, TestId::kVelo32).c_str(), disturbed, passes);
  }
  for (TestId test : {TestId::kVelo16, TestId::kVelo32})
    if (const std::optional<double> slope = BusySlope(quiet, test))
      Measured(std::string("the median of ") + TestName(test) +
                   " per other processor busy beside its passes (least squares, the runs as "
                   "the machine is)",
               (*slope >= 0 ? "+" : "") + Percent(*slope, 2));

  start = Clock::now();
  std::printf("false alarms: each run against every set of k of the other runs of its group\n");
  std::printf("  machine    k  judged  below            cannot tell  of them unlike  checked\n");
  const std::vector<size_t> sizes =
      kShort ? std::vector<size_t>{1, 3} : std::vector<size_t>{1, 3, 5};
  bool ok = !quiet.empty() && !busy.empty();
  for (const auto& [name, runs] : groups) {
    for (size_t k : sizes) {
      if (k >= runs->size()) continue;
      const Tally t = FalseAlarms(bin, *runs, k);
      std::printf("  %-8s  %2zu  %6d  %-15s  %11d  %14d  %d of %d agreed\n", name, k, t.judged,
                  t.Text().c_str(), t.cannotTell, t.cannotTellConditions, t.agreed, t.checked);
      kv::bench::Verdict(std::string("gate false alarms, the machine ") + name + ", " +
                             std::to_string(k) + (k == 1 ? " baseline run" : " baseline runs"),
                         t.Text(), "at most 5%", kv::bench::Judged(t.Below() <= 0.05),
                         name == std::string("busy") ? busyLoad : quietLoad);
      ok = ok && t.agreed == t.checked;
    }
  }
  std::printf("  (%.0f s)\n", Since(start));

  // The slowed copies, interleaved, each against sets of the quiet runs.
  start = Clock::now();
  const int slowedEach = kShort ? 1 : 5;
  const int slowdowns[] = {10, 20, 30, 50};
  std::map<int, std::vector<RunFile>> slowed;
  for (int round = 0; round < slowedEach; ++round)
    for (int s : slowdowns) {
      const std::string copies = std::string(KV_SLOWED_DIR) + "/" + std::to_string(s);
      std::vector<RunFile> one = Runs(
          bin, folder, "slowed" + std::to_string(s) + "_" + std::to_string(round) + "_", 1, copies);
      for (RunFile& f : one) slowed[s].push_back(std::move(f));
    }
  std::printf("%d runs of each slowed copy, interleaved: %.0f s\n", slowedEach, Since(start));
  for (int s : slowdowns)
    std::printf("  the %d%% copies: other processors busy %s and %s\n", s,
                BusyRange(slowed[s], TestId::kVelo16).c_str(),
                BusyRange(slowed[s], TestId::kVelo32).c_str());
  start = Clock::now();
  const int pairs = kShort ? 3 : 9;
  std::printf(
      "the slowed copies' rates beside the real programs' (the median of %d pairs of "
      "0.5 s, one after the other):\n",
      pairs);
  for (const char* program : {"kv1.exe", "kv34.exe"}) {
    std::string line = std::string("  ") + program + ":";
    for (int s : slowdowns) {
      const std::string copy = std::string(KV_SLOWED_DIR) + "/" + std::to_string(s) + "/" + program;
      const std::optional<double> measured = MeasuredSlowdown(bin + "/" + program, copy, pairs);
      line += "  the " + std::to_string(s) + "% copy " +
              (measured ? Percent(*measured) : std::string("not measured"));
    }
    std::printf("%s\n", line.c_str());
  }
  std::printf("  (%.0f s)\n", Since(start));

  start = Clock::now();
  const size_t most = kShort ? 10 : 100;
  std::printf(
      "detection: each slowed run against every quiet run (k = 1) and %zu sets of k of "
      "them at most:\n",
      most);
  std::printf("  copy   k  judged  below            cannot tell  of them unlike\n");
  for (int s : slowdowns)
    for (size_t k : sizes) {
      if (k > quiet.size()) continue;
      Tally t;
      for (size_t a = 0; a < slowed[s].size(); ++a)
        for (const std::vector<size_t>& places :
             k == 1 ? EverySet(quiet.size(), 1) : SomeSets(quiet.size(), k, most, 1000 * k + a)) {
          std::vector<const RunFile*> set;
          for (size_t p : places) set.push_back(&quiet[p]);
          JudgeOne(bin, slowed[s][a], set, t, 0);
        }
      std::printf("  %3d%%  %2zu  %6d  %-15s  %11d  %14d\n", s, k, t.judged, t.Text().c_str(),
                  t.cannotTell, t.cannotTellConditions);
      Measured("the " + std::to_string(s) + "% slowed copies caught with " + std::to_string(k) +
                   (k == 1 ? " baseline run" : " baseline runs"),
               t.Text());
    }
  std::printf("  (%.0f s)\n", Since(start));
  return ok;
}

// --- 3. --until-stable against the following run ---

bool UntilStable(const std::string& bin) {
  kv::probe::ScratchDir scratch;
  const char* keep = std::getenv("KV_BENCH_KEEP");
  const std::string folder = keep != nullptr && keep[0] != '\0' ? keep : scratch.path();
  const int runs = kShort ? 4 : 21;
  const std::vector<std::string> options = {"--until-stable",          "3", "--only", "16", "--db",
                                            scratch.File("history.db")};
  std::printf(
      "%d runs of kvrate --json --until-stable 3 --only 16, back to back, kept in a "
      "history of their own\n",
      runs);
  const Clock::time_point start = Clock::now();
  std::vector<RunRecord> done;
  for (int i = 0; i < runs; ++i)
    if (std::optional<RunRecord> r =
            Rate(bin, options, folder + "/stable" + std::to_string(i + 1) + ".json"))
      done.push_back(std::move(*r));
  std::printf("  (%.0f s)\n", Since(start));
  int held = 0, judged = 0, reached = 0;
  std::vector<double> medians;
  for (size_t i = 0; i < done.size(); ++i) {
    const TestRecord& t = done[i].velo16;
    if (!t.summary) continue;
    medians.push_back(t.summary->median);
    if (t.stability && t.stability->reached) ++reached;
    if (i + 1 >= done.size() || !t.stability || !t.stability->interval) continue;
    const std::optional<Summary>& next = done[i + 1].velo16.summary;
    if (!next) continue;
    ++judged;
    if (t.stability->interval->low <= next->median && next->median <= t.stability->interval->high)
      ++held;
  }
  if (!medians.empty()) {
    const std::optional<EarlierRuns> spread = EarlierRunsOf(medians);
    std::printf(
        "  the runs' medians: %s to %s MIPS, spread %s between runs; %d of %zu reached "
        "+-3%%\n",
        Number(*std::min_element(medians.begin(), medians.end()), 0).c_str(),
        Number(*std::max_element(medians.begin(), medians.end()), 0).c_str(),
        spread && spread->spread ? Percent(*spread->spread).c_str() : "-", reached, medians.size());
  }
  Measured("--until-stable 3: the interval a run stopped at held the following run's median",
           std::to_string(held) + " of " + std::to_string(judged) +
               (judged > 0 ? " (" + Percent(static_cast<double>(held) / judged) + ")" : ""));
  if (!done.empty() && done.back().velo16.earlierRuns && done.back().velo16.earlierRuns->spread)
    Measured("the spread between runs the last run's report gave from the history",
             Percent(*done.back().velo16.earlierRuns->spread) + " of " +
                 std::to_string(done.back().velo16.earlierRuns->runs) + " earlier runs");
  return done.size() == static_cast<size_t>(runs);
}

// --- 4. --until-stable simulated ---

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
      const simulation::Simulated s =
          simulation::Simulate(planned, c.cv, c.target, c.most, 20000, 22);
      std::printf("  %2.0f%%  +-%.0f%%  %5d  %-13s  %6s  %7s  %19s  %12.1f\n", c.cv * 100, c.target,
                  c.most, planned ? "planned looks" : "old rule", Percent(s.Coverage()).c_str(),
                  Percent(s.Reached()).c_str(),
                  s.reached ? Percent(s.CoverageReached()).c_str() : "-", s.ratings / s.runs);
      if (planned)
        kv::bench::Verdict("--until-stable coverage, simulated (CV " + Number(c.cv * 100, 0) +
                               "%, +-" + Number(c.target, 0) + "%, at most " +
                               std::to_string(c.most) + ")",
                           Percent(s.Coverage()), "at least 95%",
                           kv::bench::Judged(s.Coverage() >= 0.95), kv::bench::LoadSpan{});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string bin = std::filesystem::absolute(argc > 1 ? argv[1] : KV_BIN_DIR).string();
  std::printf("kvrate's gate and --until-stable on this machine%s\n",
              kShort ? " (KV_BENCH_SHORT: a short form, not the figures of record)" : "");
  if (FILE* load = std::fopen("/proc/loadavg", "r")) {
    char text[128] = "";
    if (std::fgets(text, sizeof text, load) != nullptr)
      std::printf("load average at the start: %s", text);
    std::fclose(load);
  }
  bool ok = true;
  Clock::time_point start = Clock::now();
  if (PartRuns('1') || PartRuns('2')) {
    std::printf("\n-- 1 and 2. the gate: false alarms and the slowed copies\n");
    ok = Gate(bin) && ok;
    std::printf("(parts 1 and 2: %.0f s)\n", Since(start));
  }
  if (PartRuns('3')) {
    start = Clock::now();
    std::printf("\n-- 3. --until-stable against the run that follows\n");
    ok = UntilStable(bin) && ok;
    std::printf("(part 3: %.0f s)\n", Since(start));
  }
  if (PartRuns('4')) {
    start = Clock::now();
    std::printf("\n-- 4. --until-stable simulated\n");
    UntilStableSimulated();
    std::printf("(part 4: %.0f s)\n", Since(start));
  }
  return ok ? 0 : 1;
}
