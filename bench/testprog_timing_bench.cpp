// The test programs' own timing error. Instrumented copies of kv1.exe, kv2.exe and kv34.exe,
// built beside the benchmarks and never into bin/, read the host's monotonic clock beside the
// two readings of each timed interval; each pass's rate as the program wrote it is set against
// the rate by the monotonic clock (the count over the monotonic net time), for passes of about
// 0.25, 1 and 3 s. Usage: bench_testprog_timing BIN-FOLDER (the folder is not used: the
// instrumented copies lie beside this benchmark).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/programs/program_probe.h"

namespace {

const char* const kPrograms[] = {"kv1.exe", "kv2.exe", "kv34.exe"};

struct Target {
  double seconds;
  int passes;
};
const Target kTargets[] = {{0.25, 10}, {1, 10}, {3, 5}};
constexpr double kGoalAtOneSecond = 0.005;

struct Timed {
  double written;    // the rate in the result file
  double monotonic;  // the count over the monotonic clock's net time
};

// One pass of `path count`: its rates, or nothing (with the reason printed unless `quiet`).
std::optional<Timed> RunTimed(const std::string& path, unsigned long long count,
                              const std::string& dir, bool quiet = false) {
  const kv::probe::RunResult r = kv::probe::Run({path, std::to_string(count)}, dir, 290);
  static const std::regex probe(
      R"(timing probe: net time ([-0-9.e+]+) s, by the monotonic clock ([-0-9.e+]+) s)");
  std::smatch m;
  const auto record = kv::probe::ReadFile(dir + "/" + kv::probe::kResultFile);
  if (r.status != 0 || !record || record->empty() || !std::regex_search(r.err, m, probe)) {
    if (quiet) return std::nullopt;
    std::printf("    %llu runs: status %d, %s", count, r.status, r.err.c_str());
    if (r.err.empty() || r.err.back() != '\n') std::printf("\n");
    return std::nullopt;
  }
  const double monotonic = std::atof(m[2].str().c_str());
  return Timed{std::atof(record->c_str()), static_cast<double>(count) / monotonic};
}

void Percent(const char* label, double value) { std::printf("%s %+.2f%%", label, value * 100); }

}  // namespace

int main() {
  const std::string folder = KV_TIMING_PROBE_DIR;
  kv::probe::ScratchDir dir;
  if (const auto load = kv::probe::ReadFile("/proc/loadavg")) {
    std::printf("load average at the start: %s", load->c_str());
  }
  std::printf("error: the rate written over the rate by the monotonic clock, minus 1\n");
  for (const char* program : kPrograms) {
    const std::string path = folder + "/" + program;
    std::printf("%s (instrumented copy)\n", program);
    if (const auto why = kv::probe::CannotStart(path)) {
      std::printf("  skipped: %s\n", why->c_str());
      continue;
    }
    // The rate that sizes the passes, from the first pass of 0.25 s or more; shorter ones
    // measure no rate or warn of theirs.
    double rate = 0;
    for (unsigned long long count = 1000000; count <= 1000000000 && rate == 0; count *= 10) {
      const auto sizing = RunTimed(path, count, dir.path(), true);
      if (sizing && count / sizing->monotonic >= 0.25) rate = sizing->monotonic;
    }
    if (rate == 0) {
      std::printf("  no pass to size the others\n");
      continue;
    }
    for (const Target& target : kTargets) {
      const auto count = static_cast<unsigned long long>(rate * target.seconds);
      std::vector<double> errors;
      for (int pass = 0; pass < target.passes; ++pass) {
        if (const auto t = RunTimed(path, count, dir.path())) {
          errors.push_back(t->written / t->monotonic - 1);
        }
      }
      if (errors.empty()) continue;
      std::vector<double> sorted = errors, sizes;
      std::sort(sorted.begin(), sorted.end());
      for (double e : errors) sizes.push_back(std::fabs(e));
      std::sort(sizes.begin(), sizes.end());
      const double typical = sizes[sizes.size() / 2], largest = sizes.back();
      std::printf("  %.2f s (%llu runs), %zu passes: median", target.seconds, count, errors.size());
      Percent("", sorted[sorted.size() / 2]);
      Percent(", from", sorted.front());
      Percent(" to", sorted.back());
      std::printf("; |error| median %.2f%%, largest %.2f%%\n", typical * 100, largest * 100);
      if (target.seconds == 1) {
        std::printf("  at most %.1f%% at 1 s: the median |error| %s, every pass %s\n",
                    kGoalAtOneSecond * 100, typical <= kGoalAtOneSecond ? "yes" : "NO",
                    largest <= kGoalAtOneSecond ? "yes" : "NO");
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
