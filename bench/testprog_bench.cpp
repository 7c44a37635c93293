// The test programs measured from outside: instructions and calls per iteration under
// callgrind (two run counts, differenced), the rate of a count that lasts about 3 s, passes
// beside a busy loop, and kv1.exe against kv2.exe in interleaved pairs. How well the rate a
// program writes agrees with its loop's own span is bench_testprog_timing's (whole processes
// differenced resolve only about half a tick).
// Usage: bench_testprog BIN-FOLDER
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "tests/programs/program_probe.h"

namespace {

using kv::probe::RunResult;

struct Program {
  const char* file;
  const char* proc0;  // a part of PROC0's name
};

const Program kPrograms[] = {
    {"kv1.exe", "PROC0<"},
    {"kv2.exe", "PROC0<"},
    {"kv34.exe", "PROC0_32<"},
};

// One run of `path count`: the rate it wrote and its wall time, or nothing on a failure.
struct Pass {
  double rate;
  double seconds;
};

std::optional<Pass> RunPass(const std::string& path, uint64_t count, const std::string& dir,
                            bool quiet = false) {
  const RunResult r = kv::probe::Run({path, std::to_string(count)}, dir, 290);
  if (r.started && r.status == 0) {
    const auto record = kv::probe::ReadFile(dir + "/" + kv::probe::kResultFile);
    if (record) return Pass{std::atof(record->c_str()), r.seconds};
  }
  if (!quiet) {
    std::printf("  %s %llu failed: status %d %s\n", path.c_str(),
                static_cast<unsigned long long>(count), r.status, r.err.c_str());
  }
  return std::nullopt;
}

// The rate of the first pass, from 1000000 runs up by tenfold, that lasted 0.25 s or more by the
// program's own clock; shorter ones measure no rate or warn of theirs.
std::optional<double> SizingRate(const std::string& path, const std::string& dir) {
  for (uint64_t count = 1000000; count <= 1000000000; count *= 10) {
    const auto pass = RunPass(path, count, dir, true);
    if (pass && static_cast<double>(count) / pass->rate >= 0.25) return pass->rate;
  }
  std::printf("  %s: no pass of 0.25 s or more\n", path.c_str());
  return std::nullopt;
}

void Instructions(const std::string& path, const Program& program, const std::string& dir) {
  if (!kv::probe::FindOnPath("valgrind")) {
    std::printf("  instructions per iteration: skipped, valgrind is not installed\n");
    return;
  }
  constexpr uint64_t kShort = 20000, kLong = 120000, kDelta = kLong - kShort;
  std::string error;
  const auto a = kv::probe::RunCallgrind(path, std::to_string(kShort), dir,
                                         kv::probe::TickOperations(), &error);
  const auto b = a ? kv::probe::RunCallgrind(path, std::to_string(kLong), dir,
                                             kv::probe::TickOperations(), &error)
                   : std::nullopt;
  if (!b) {
    std::printf("  callgrind failed: %s\n", error.c_str());
    return;
  }
  // The timed loop's own instructions: PROC0's and the procedures', not kv34.exe's empty loop
  // (below). What the program prints after the loop (a short pass's warning, the record)
  // varies with the figures it prints.
  auto loopCost = [&program](const kv::probe::Profile& p) {
    uint64_t cost = 0;
    for (const auto& [name, self] : p.self) {
      if (name.find(program.proc0) != std::string::npos ||
          !kv::probe::WorkloadProcedure(name).empty()) {
        cost += self;
      }
    }
    return cost;
  };
  std::printf(
      "  instructions per iteration of the timed loop: %.2f (callgrind, %llu and %llu runs)\n",
      static_cast<double>(loopCost(*b) - loopCost(*a)) / kDelta,
      static_cast<unsigned long long>(kShort), static_cast<unsigned long long>(kLong));
  std::printf("  the whole process, per iteration: %.2f\n",
              static_cast<double>(b->instructions - a->instructions) / kDelta);

  // kv34.exe's empty loop runs once for each time its overhead interval was timed.
  uint64_t emptyCost = 0, emptyCalls = 0;
  for (const auto& [name, cost] : b->self) {
    if (name.find("RunEmptyLoop") != std::string::npos) emptyCost += cost;
  }
  for (const auto& [edge, count] : b->calls) {
    if (edge.second.find("RunEmptyLoop") != std::string::npos) emptyCalls += count;
  }
  if (emptyCalls > 0) {
    std::printf("  the overhead interval's empty loop, per iteration: %.2f (timed %llu times)\n",
                static_cast<double>(emptyCost) / static_cast<double>(emptyCalls * kLong),
                static_cast<unsigned long long>(emptyCalls));
  }

  std::map<std::string, double> calls;
  std::vector<std::string> others;
  for (const auto& [edge, count] : b->calls) {
    const bool fromLoop = edge.first.find(program.proc0) != std::string::npos ||
                          !kv::probe::WorkloadProcedure(edge.first).empty();
    if (!fromLoop) continue;
    const auto found = a->calls.find(edge);
    const uint64_t before = found == a->calls.end() ? 0 : found->second;
    if (count == before) continue;
    const std::string procedure = kv::probe::WorkloadProcedure(edge.second);
    if (procedure.empty()) {
      others.push_back(edge.second);
    } else {
      calls[procedure] += static_cast<double>(count - before) / kDelta;
    }
  }
  std::printf("  calls per iteration:");
  for (const auto& [procedure, n] : calls) std::printf(" %s %.0f", procedure.c_str(), n);
  std::printf("\n  other calls that grow with the run count: %s\n", others.empty() ? "none" : "");
  for (const std::string& o : others) std::printf("    %s\n", o.c_str());
}

void Rates(const std::string& path, const std::string& dir) {
  // The rate of a short pass sizes a pass of about 3 s, as the front end sizes its test pass.
  const auto calibration = SizingRate(path, dir);
  if (!calibration) return;
  const auto count = static_cast<uint64_t>(*calibration * 3);
  const auto test = RunPass(path, count, dir);
  if (!test) return;
  std::printf("  rate for %llu runs: %.0f Dhrystones per second (%.2f MIPS), process %.2f s\n",
              static_cast<unsigned long long>(count), test->rate, test->rate / 1757, test->seconds);
}

// Passes of about 1 s (by the quiet rate) with a busy loop on the program's processor, which
// takes about half of every tick: how many wrote a rate, how many measured none (status 2 and
// an empty record) and how many failed otherwise, with the rates' range against the quiet one.
void BesideABusyLoop(const std::string& path, const std::string& dir) {
  constexpr int kRuns = 20;
  const auto quiet = SizingRate(path, dir);
  if (!quiet) return;
  const auto count = static_cast<uint64_t>(*quiet);
  const kv::probe::PinnedTo pinned(kv::probe::LastAllowedProcessor());
  kv::probe::BusyLoop busy;
  int rated = 0, none = 0, failed = 0;
  std::vector<double> rates;
  for (int run = 0; run < kRuns; ++run) {
    std::filesystem::remove(dir + "/" + kv::probe::kResultFile);
    const RunResult r = kv::probe::Run({path, std::to_string(count)}, dir, 290);
    const auto record = kv::probe::ReadFile(dir + "/" + kv::probe::kResultFile);
    if (r.started && r.status == 0 && record) {
      ++rated;
      rates.push_back(std::atof(record->c_str()));
    } else if (r.started && r.status == 2 && record && record->empty()) {
      ++none;
    } else {
      ++failed;
    }
  }
  busy.End();
  std::printf(
      "  beside a busy loop on its processor, %d passes of %llu runs: %d rated, %d "
      "without a rate (status 2), %d failed otherwise\n",
      kRuns, static_cast<unsigned long long>(count), rated, none, failed);
  if (rates.empty()) return;
  std::sort(rates.begin(), rates.end());
  std::printf("  their rates over the quiet rate: median %.3f, from %.3f to %.3f\n",
              rates[rates.size() / 2] / *quiet, rates.front() / *quiet, rates.back() / *quiet);
}

// The probability that a fair coin shows heads `k` times or fewer in `n` throws.
double AtMost(int k, int n) {
  double term = std::pow(0.5, n), sum = 0;  // C(n, 0) / 2^n
  for (int i = 0; i <= k; ++i) {
    sum += term;
    term = term * (n - i) / (i + 1);
  }
  return sum;
}

// kv1.exe and kv2.exe, whose timed loops and procedures are the same instructions at the same
// places, in pairs of passes of about 1 s with one count, the order turned in every other pair:
// in how many pairs kv2.exe was the faster, against what chance allows (a two-sided sign test
// at 5%; pairs with equal rates do not count).
void Interleaved(const std::string& bin, const std::string& dir) {
  constexpr int kPairs = 30;
  const std::string kv1 = bin + "/kv1.exe", kv2 = bin + "/kv2.exe";
  std::printf("kv1.exe against kv2.exe\n");
  for (const std::string& path : {kv1, kv2}) {
    if (const auto why = kv::probe::CannotStart(path)) {
      std::printf("  skipped: %s\n", why->c_str());
      return;
    }
  }
  const auto rate = SizingRate(kv1, dir);
  if (!rate) return;
  const auto count = static_cast<uint64_t>(*rate);
  kv::bench::LoadSpan load;
  int faster = 0, pairs = 0;
  std::vector<double> ratios;
  for (int pair = 0; pair < kPairs; ++pair) {
    const bool kv1First = pair % 2 == 0;
    const auto first = RunPass(kv1First ? kv1 : kv2, count, dir);
    const auto second = RunPass(kv1First ? kv2 : kv1, count, dir);
    if (!first || !second) continue;
    const double rate1 = kv1First ? first->rate : second->rate;
    const double rate2 = kv1First ? second->rate : first->rate;
    ratios.push_back(rate2 / rate1);
    if (rate1 == rate2) continue;
    ++pairs;
    if (rate2 > rate1) ++faster;
  }
  if (pairs == 0) {
    std::printf("  no pair measured\n");
    return;
  }
  int low = 0;
  while (2 * AtMost(low, pairs) <= 0.05) ++low;
  const double p = std::min(1.0, 2 * AtMost(std::min(faster, pairs - faster), pairs));
  std::printf("  %d pairs of passes of %llu runs (about 1 s), in turn first\n", pairs,
              static_cast<unsigned long long>(count));
  std::printf(
      "  kv2.exe faster in %d of %d pairs; chance allows %d to %d (two-sided sign test at 5%%, "
      "p = %.3f): %s\n",
      faster, pairs, low, pairs - low, p, p > 0.05 ? "within chance" : "NOT within chance");
  std::sort(ratios.begin(), ratios.end());
  std::printf("  kv2.exe / kv1.exe: median %.4f, from %.4f to %.4f\n", ratios[ratios.size() / 2],
              ratios.front(), ratios.back());
  load.End();
  kv::bench::Verdict("kv2.exe against kv1.exe in interleaved pairs",
                     "kv2.exe faster in " + std::to_string(faster) + " of " +
                         std::to_string(pairs) + " pairs, p = " + kv::bench::Fixed(p, 3),
                     "alike within chance (two-sided sign test, p above 0.05)",
                     kv::bench::JudgedWhenQuiet(p > 0.05, load), load);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = std::filesystem::absolute(argc > 1 ? argv[1] : KV_BIN_DIR).string();
  kv::probe::ScratchDir dir;
  for (const Program& program : kPrograms) {
    const std::string path = bin + "/" + program.file;
    std::printf("%s\n", program.file);
    if (const auto why = kv::probe::CannotStart(path)) {
      std::printf("  skipped: %s\n", why->c_str());
      continue;
    }
    Instructions(path, program, dir.path());
    Rates(path, dir.path());
    BesideABusyLoop(path, dir.path());
    std::fflush(stdout);
  }
  Interleaved(bin, dir.path());
  return 0;
}
