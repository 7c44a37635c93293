// The test programs' own timing error and their cost around the timed loop. Instrumented
// copies of kv1.exe, kv2.exe and kv34.exe, built beside the benchmarks and never into bin/,
// read the host's monotonic clock beside the two readings of each timed interval. Each pass's
// rate as the program wrote it is set against the count over the loop's own net span by that
// clock (the measurement's span less the overhead interval's, which kv34.exe's empty loop
// fills by design); each pass's fixed cost is the process's whole life, as its parent saw it,
// less those two spans. Passes of about 0.25, 1 and 3 s run one after another, as kvlite and
// kvrate run them. Usage: bench_testprog_timing BIN-FOLDER (the folder is not used: the
// instrumented copies lie beside this benchmark).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "tests/programs/program_probe.h"

namespace {

using kv::bench::Fixed;
using kv::bench::LoadSpan;

const char* const kPrograms[] = {"kv1.exe", "kv2.exe", "kv34.exe"};

struct Target {
  double seconds;
  int passes;
};
const Target kTargets[] = {{0.25, 10}, {1, 15}, {3, 5}};
constexpr double kMedianGoal = 0.001;     // the median |error| at 1 s
constexpr double kEveryPassGoal = 0.005;  // every pass at 1 s
constexpr double kFixedCostGoal = 0.15;   // seconds beyond the timed loops

struct Timed {
  double written;    // the rate in the result file
  double monotonic;  // the count over the monotonic clock's net time
  double fixed;      // the process's life less its two timed intervals
  bool disturbed;    // a context switch came during the measurement
};

// One pass of `path count`: what it measured, or nothing (with the reason printed unless
// `quiet`).
std::optional<Timed> RunTimed(const std::string& path, unsigned long long count,
                              const std::string& dir, bool quiet = false) {
  const kv::probe::RunResult r = kv::probe::Run({path, std::to_string(count)}, dir, 290);
  static const std::regex probe(
      R"(timing probe: net time ([-0-9.e+]+) s, by the monotonic clock ([-0-9.e+]+) s )"
      R"(\(measurement ([-0-9.e+]+) s, overhead interval ([-0-9.e+]+) s, ([0-9]+) context)");
  std::smatch m;
  const auto record = kv::probe::ReadFile(dir + "/" + kv::probe::kResultFile);
  if (r.status != 0 || !record || record->empty() || !std::regex_search(r.err, m, probe)) {
    if (quiet) return std::nullopt;
    std::printf("    %llu runs: status %d, %s", count, r.status, r.err.c_str());
    if (r.err.empty() || r.err.back() != '\n') std::printf("\n");
    return std::nullopt;
  }
  const double net = std::atof(m[2].str().c_str());
  const double spans = std::atof(m[3].str().c_str()) + std::atof(m[4].str().c_str());
  return Timed{std::atof(record->c_str()), static_cast<double>(count) / net, r.seconds - spans,
               std::atoi(m[5].str().c_str()) != 0};
}

std::string Percent(double value) { return Fixed(value * 100, 2) + "%"; }

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Program(const std::string& folder, const char* program, const std::string& dir) {
  const std::string path = folder + "/" + program;
  std::printf("%s (instrumented copy)\n", program);
  const std::string name = std::string(program);
  if (const auto why = kv::probe::CannotStart(path)) {
    std::printf("  skipped: %s\n", why->c_str());
    LoadSpan load;
    kv::bench::Verdict(name + " timing error at 1 s", "none",
                       "median at most 0.1%, every pass 0.5%", "not judged: " + *why, load);
    return;
  }
  // The rate that sizes the passes, from the first pass of 0.25 s or more; shorter ones
  // measure no rate or warn of theirs.
  double rate = 0;
  for (unsigned long long count = 1000000; count <= 1000000000 && rate == 0; count *= 10) {
    const auto sizing = RunTimed(path, count, dir, true);
    if (sizing && count / sizing->monotonic >= 0.25) rate = sizing->monotonic;
  }
  if (rate == 0) {
    std::printf("  no pass to size the others\n");
    return;
  }
  LoadSpan fixedLoad;
  std::vector<double> fixedCosts;
  for (const Target& target : kTargets) {
    const auto count = static_cast<unsigned long long>(rate * target.seconds);
    LoadSpan load;
    std::vector<double> errors;
    int disturbed = 0;
    for (int pass = 0; pass < target.passes; ++pass) {
      if (const auto t = RunTimed(path, count, dir)) {
        errors.push_back(t->written / t->monotonic - 1);
        fixedCosts.push_back(t->fixed);
        disturbed += t->disturbed ? 1 : 0;
      }
    }
    load.End();
    if (errors.empty()) continue;
    std::vector<double> sorted = errors, sizes;
    std::sort(sorted.begin(), sorted.end());
    for (double e : errors) sizes.push_back(std::fabs(e));
    std::sort(sizes.begin(), sizes.end());
    const double typical = sizes[sizes.size() / 2], largest = sizes.back();
    std::printf(
        "  %.2f s (%llu runs), %zu passes, %d with a context switch in the loop, %s: error "
        "median %+.3f%%, from %+.3f%% to %+.3f%%; |error| median %.3f%%, largest %.3f%%\n",
        target.seconds, count, errors.size(), disturbed, load.Text().c_str(),
        sorted[sorted.size() / 2] * 100, sorted.front() * 100, sorted.back() * 100, typical * 100,
        largest * 100);
    if (target.seconds == 1) {
      const std::string passes = std::to_string(errors.size()) + " passes of 1 s, " +
                                 std::to_string(disturbed) + " disturbed";
      kv::bench::Verdict(name + " median timing error at 1 s",
                         Percent(typical) + " (" + passes + ")", "at most 0.1%",
                         kv::bench::JudgedWhenQuiet(typical <= kMedianGoal, load), load);
      kv::bench::Verdict(name + " largest timing error at 1 s",
                         Percent(largest) + " (" + passes + ")", "at most 0.5%",
                         kv::bench::JudgedWhenQuiet(largest <= kEveryPassGoal, load), load);
    }
    std::fflush(stdout);
  }
  fixedLoad.End();
  if (fixedCosts.empty()) return;
  std::sort(fixedCosts.begin(), fixedCosts.end());
  const double median = MedianOf(fixedCosts);
  std::printf(
      "  fixed cost beyond the timed loops, %zu passes: median %.3f s, from %.3f to %.3f s\n",
      fixedCosts.size(), median, fixedCosts.front(), fixedCosts.back());
  kv::bench::Verdict(name + " fixed cost beyond its timed loops",
                     Fixed(median, 3) + " s, median of " + std::to_string(fixedCosts.size()) +
                         " passes run one after another",
                     "at most 0.15 s",
                     kv::bench::JudgedWhenQuiet(median <= kFixedCostGoal, fixedLoad), fixedLoad);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string folder = KV_TIMING_PROBE_DIR;
  kv::probe::ScratchDir dir;
  std::printf(
      "error: the rate written over the count by the monotonic clock's net time of the loop, "
      "minus 1\n");
  for (const char* program : kPrograms) Program(folder, program, dir.path());
  return 0;
}
