// kvrate's figures on this machine, each from runs of the built kvrate read back:
//  1. the spread: the coefficient of variation of 10 ratings of each test with and without
//     --pin auto, and the wall time of --until-stable 2 --pin auto to its answer, with 3-second,
//     its own 1-second and 0.5-second test passes;
//  2. the pass length of --until-stable: passes of 3, 1 and 0.5 s in blocks taken in turn,
//     and how soon --until-stable would reach its interval with each.
// The gate and --until-stable's coverage are bench_kvrate_gate's.
// Usage: bench_kvrate BIN-FOLDER. KV_BENCH_SHORT=1 runs a short form (fewer runs) whose
// figures are not the ones of record; KV_BENCH_PARTS=2 runs part 2 alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "kvrate/record/run_record.h"
#include "kvrate/statistics/statistics.h"
#include "tests/programs/program_probe.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const bool kShort = std::getenv("KV_BENCH_SHORT") != nullptr;

// Whether a part runs: all of them, or those KV_BENCH_PARTS names ("12").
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

// --- 2. the pass length of --until-stable ---

// VELO*16 in passes of 3, 1 and 0.5 s, in blocks of about six seconds of passes taken in
// turn, the order turned each round, so that each length meets the machine's drift alike;
// then for each length, on its ratings in the order they came, what --until-stable would have
// reached in the same pass time: its planned looks, each look's interval from the ratings so
// far, and the pass time (each program's wall time) to each target. The length that reaches
// the narrowest interval any length reached (+-2%, else +-3%, else +-5%) soonest is the one
// --until-stable should take.
void PassLengths(const std::string& bin) {
  using namespace kv::rate;
  const double lengths[] = {3.0, 1.0, 0.5};
  const int rounds = kShort ? 2 : 6;
  constexpr double kBlock = 6.0;  // seconds of passes in a block
  struct Series {
    std::vector<double> mips, elapsed;
    double total = 0.0;
    int disturbed = 0;
  };
  Series series[3];
  const double targets[3] = {5.0, 3.0, 2.0};
  kv::bench::LoadSpan load;
  std::printf(
      "VELO*16 alone, --pin auto, %d rounds of a block of about %.0f s of passes of each length "
      "in turn:\n",
      rounds, kBlock);
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      const int which = (round + k) % 3;
      const double seconds = lengths[which];
      const int count = std::max(1, static_cast<int>(kBlock / seconds));
      const std::optional<json> run =
          Rate(bin, {"--only", "16", "--pin", "auto", "--repeat", std::to_string(count),
                     "--seconds", Number(seconds, 1)});
      if (!run) continue;
      Series& s = series[which];
      for (const json& r : (*run)["tests"]["velo16"]["ratings"]) {
        const json& usage = r["copies"][0]["usage"];
        s.total += usage.is_object() ? usage["wall_seconds"].get<double>() : seconds;
        s.mips.push_back(r["mips"].get<double>());
        s.elapsed.push_back(s.total);
        s.disturbed += r.value("disturbed", false) ? 1 : 0;
      }
    }
    std::printf("  round %d of %d done, load %s\n", round + 1, rounds,
                kv::bench::LoadNow() ? Number(*kv::bench::LoadNow(), 2).c_str() : "unknown");
  }
  load.End();
  std::printf(
      "  pass  ratings  disturbed  pass time  CV      +-5%% after  +-3%% after  +-2%% after  "
      "interval at the last look\n");
  std::optional<double> toTarget[3][3];  // [target][length]
  for (int which = 0; which < 3; ++which) {
    const Series& s = series[which];
    const int n = static_cast<int>(s.mips.size());
    if (n == 0) continue;
    const LookPlan plan = PlanLooks(std::max(n, kFewestForInterval));
    std::string reached[3] = {"-", "-", "-"};
    std::string last = "none";
    for (int look : plan.counts) {
      if (look > n) break;
      const std::vector<double> sofar(s.mips.begin(), s.mips.begin() + look);
      const std::optional<MedianInterval> interval = MedianIntervalOf(sofar, plan.lookConfidence);
      if (!interval) continue;
      const double median = Median(sofar);
      const double half =
          std::max(median - interval->low, interval->high - median) * 100.0 / median;
      for (int t = 0; t < 3; ++t) {
        if (reached[t] == "-" && half <= targets[t]) {
          reached[t] = Number(s.elapsed[look - 1], 0) + " s (" + std::to_string(look) + ")";
          toTarget[t][which] = s.elapsed[look - 1];
        }
      }
      last = "+-" + Number(half, 2) + "% after " + std::to_string(look);
    }
    const Summary summary = Summarize(s.mips);
    std::printf("  %3.1f s  %7d  %9d  %7.0f s  %5s  %11s  %11s  %11s  %s\n", lengths[which], n,
                s.disturbed, s.total,
                summary.variation ? Percent(*summary.variation, 1).c_str() : "-",
                reached[0].c_str(), reached[1].c_str(), reached[2].c_str(), last.c_str());
  }
  // The narrowest target some length reached, and the length that reached it in the least
  // pass time.
  int target = 2;
  while (target >= 0 && !toTarget[target][0] && !toTarget[target][1] && !toTarget[target][2])
    --target;
  const int current = kUntilStableSeconds == 3.0 ? 0 : (kUntilStableSeconds == 1.0 ? 1 : 2);
  const std::string what = "--until-stable's pass length (" + Number(kUntilStableSeconds, 1) +
                           " s) reaches its interval soonest";
  if (target < 0) {
    kv::bench::Verdict(what, "no length reached +-5%", "the soonest of 3, 1 and 0.5 s",
                       load.TooBusy() ? *load.TooBusy() : "not met", load);
    return;
  }
  const std::optional<double>* times = toTarget[target];
  int best = -1;
  for (int which = 0; which < 3; ++which)
    if (times[which] && (best < 0 || *times[which] < *times[best])) best = which;
  std::string figure = Number(lengths[best], 1) + " s soonest to +-" + Number(targets[target], 0) +
                       "%, in " + Number(*times[best], 0) + " s of passes";
  if (best != current)
    figure += times[current] ? "; " + Number(kUntilStableSeconds, 1) + " s took " +
                                   Number(*times[current], 0) + " s"
                             : "; " + Number(kUntilStableSeconds, 1) + " s did not reach it";
  // Within a tenth of the soonest time counts as soonest: the times come from one series each.
  const bool met = times[current] && *times[current] <= *times[best] * 1.1;
  kv::bench::Verdict(what, figure, "the soonest of 3, 1 and 0.5 s, within 10%",
                     kv::bench::JudgedWhenQuiet(met, load), load);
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
    std::printf("\n-- 2. the pass length of --until-stable\n");
    PassLengths(bin);
    std::printf("(part 2: %.0f s)\n", Since(start));
  }
  return ok ? 0 : 1;
}
