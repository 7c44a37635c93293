// How much of a kvrate run is timed loop: kvrate --repeat 5 --seconds 1, run from a folder that
// holds a copy of the built kvrate beside the instrumented copies of kv1.exe and kv34.exe (which
// say on standard error, and so in each pass's warning of kvrate's record, how long their timed
// loop ran by the monotonic clock). The share is the test passes' loops over kvrate's whole wall
// time, the median of three runs; beside it what each program cost around its loop in those
// passes (its wall time as kvrate saw it, less its two timed intervals).
// Usage: bench_kvrate_share BIN-FOLDER.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "tests/programs/program_probe.h"

namespace {

using kv::bench::Fixed;
using nlohmann::json;

constexpr int kRuns = 3;
constexpr double kShareGoal = 0.85;

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  static const std::regex probe(
      R"(measurement ([0-9.e+-]+) s, overhead interval ([0-9.e+-]+) s, ([0-9]+) context)");

  kv::bench::LoadSpan load;
  std::vector<double> shares;
  std::map<std::string, std::vector<double>> fixed;
  for (int run = 1; run <= kRuns; ++run) {
    kv::probe::ScratchDir dir;
    const auto start = std::chrono::steady_clock::now();
    const kv::probe::RunResult r = kv::probe::Run(
        {folder.path() + "/kvrate", "--repeat", "5", "--seconds", "1", "--json", "--no-history"},
        dir.path(), 600);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.started || r.status != 0) {
      std::printf("run %d: kvrate failed (status %d): %s\n", run, r.status, r.err.c_str());
      continue;
    }
    const json record = json::parse(r.out);
    double loops = 0.0, passes = 0.0;
    int disturbed = 0, count = 0;
    for (const char* test : {"velo16", "velo32"}) {
      for (const json& rating : record["tests"][test]["ratings"]) {
        for (const json& copy : rating["copies"]) {
          std::smatch m;
          const std::string warning = copy.value("warning", "");
          if (!std::regex_search(warning, m, probe)) continue;
          const double loop = std::stod(m[1].str()), overhead = std::stod(m[2].str());
          loops += loop;
          ++count;
          disturbed += std::stoi(m[3].str()) != 0 ? 1 : 0;
          if (copy["usage"].is_object()) {
            const double life = copy["usage"]["wall_seconds"].get<double>();
            passes += life;
            fixed[copy["program"].get<std::string>()].push_back(life - loop - overhead);
          }
        }
      }
    }
    if (count == 0) {
      std::printf("run %d: no pass said how long its loop ran\n", run);
      continue;
    }
    shares.push_back(loops / wall);
    std::printf(
        "run %d: %.2f s in all, %d test passes of %.2f s (%d with a context switch in the "
        "loop), their timed loops %.2f s: %.1f%%; the rest in calibrations, kvrate and between "
        "programs %.2f s; load %s\n",
        run, wall, count, passes, disturbed, loops, loops / wall * 100, wall - passes,
        kv::bench::LoadNow() ? Fixed(*kv::bench::LoadNow(), 2).c_str() : "unknown");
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
  kv::bench::Verdict(
      what, Fixed(share * 100, 1) + "%, median of " + std::to_string(shares.size()) + " runs",
      "at least 85%", kv::bench::JudgedWhenQuiet(share >= kShareGoal, load), load);
  return 0;
}
