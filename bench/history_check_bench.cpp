// What the check of the history before a run is recorded costs: histories of 100, 1000 and
// 10000 runs of six ratings of each test, with what the system saw of each pass, each
// timed for SQLite's quick check alone (median of 5, after a read that brings the file into
// the page cache, as a nightly run finds it), for a whole recording with it (median of 5),
// and the file's size; and the largest allowed record (128 Ki copies' passes) recorded into a
// history of its own, quick check and all. One verdict line for the goal: the check of a
// 10000-run history takes at most a tenth of a second.
// Usage: bench_history_check BIN-FOLDER (the folder is not used).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvrate/history/history.h"
#include "kvrate/statistics/disturbance.h"
#include "passes/passes.h"
#include "tests/programs/program_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kv::rate;

double Load() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// A run as kvrate records one of its default kind: six ratings of each test on a described
// host, each pass with its usage and the machine over it.
RunRecord RunOfSixRatings() {
  RunRecord run;
  run.started = "2024-05-01T12:00:00Z";
  run.wallSeconds = 71.4;
  run.cpuClass = 4;
  run.cpuName = "i486";
  run.options.repeat = 6;
  run.host.hostName = "bench7";
  run.host.processorModel = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  run.host.onlineProcessors = 8;
  run.host.usableProcessors = {0, 1, 2, 3, 4, 5, 6, 7};
  run.host.kernel = {"Linux", "6.1.0-18-amd64",
                     "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)", "x86_64", "bench7"};
  run.build = {"1.00.12", "GNU 12.2.0", {{"kv1.exe", "-O2"}, {"kv34.exe", "-O2 -m32"}}, "amd64"};
  for (TestRecord* t : {&run.velo16, &run.velo32}) {
    *t = Blank(t == &run.velo16 ? TestId::kVelo16 : TestId::kVelo32);
    t->program = t == &run.velo16 ? "kv1.exe" : "kv34.exe";
    for (int i = 0; i < 6; ++i) {
      CopyPass p;
      p.copy = 1;
      p.program = t->program;
      p.loops = 88000000;
      p.dhrystonesPerSecond = 29556000.0 + 1000.0 * i;
      p.mips = passes::MipsOf(p.dhrystonesPerSecond);
      p.seconds = static_cast<double>(p.loops) / p.dhrystonesPerSecond;
      pc::ChildUsage u;
      u.wallSeconds = 3.0;
      u.userSeconds = 2.98;
      u.systemSeconds = 0.004;
      u.voluntarySwitches = 2;
      u.involuntarySwitches = 10 + i;
      u.processorAtStart = u.processorAtEnd = 2;
      p.usage = u;
      Rating r = RatingOf({p});
      PassConditions c;
      c.loadAtStart = 1.25;
      c.ownLoadAtStart = 1.0;
      c.seconds = 3.01;
      c.stealPercent = 0.5;
      c.othersBusy = 0.25;
      r.conditions = c;
      t->ratings.push_back(std::move(r));
    }
    Conclude(*t, run.options.untilStable);
  }
  JudgeDisturbances(run);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// PRAGMA quick_check on its own, by a connection of its own, as the recording runs it.
double QuickCheckSeconds(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const Clock::time_point start = Clock::now();
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
  const bool ok = sqlite3_step(check) == SQLITE_ROW &&
                  std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
  sqlite3_finalize(check);
  const double seconds = Seconds(start);
  sqlite3_close(db);
  if (!ok) std::printf("quick_check of %s did not say ok\n", path.c_str());
  return seconds;
}

// The runs of the sample recorded into path until it holds count.
void FillTo(const std::string& path, int64_t have, int64_t count) {
  History history = OpenHistory(path, HistoryUse::kRecord);
  const RunRecord run = RunOfSixRatings();
  for (int64_t i = have; i < count; ++i) history.Record(run);
}

}  // namespace

int main() {
  const double loadBefore = Load();
  kv::probe::ScratchDir dir;
  const std::string path = dir.File("history.db");
  std::printf("%8s %12s %16s %18s\n", "runs", "file MB", "quick_check ms", "recording ms");
  double tenThousand = 0.0;
  int64_t have = 0;
  for (const int64_t runs : {int64_t{100}, int64_t{1000}, int64_t{10000}}) {
    FillTo(path, have, runs);
    have = runs;
    QuickCheckSeconds(path);  // into the page cache
    std::vector<double> checks, records;
    for (int i = 0; i < 5; ++i) checks.push_back(QuickCheckSeconds(path));
    const RunRecord run = RunOfSixRatings();
    for (int i = 0; i < 5; ++i) {
      const Clock::time_point start = Clock::now();
      OpenHistory(path, HistoryUse::kRecord).Record(run);
      records.push_back(Seconds(start));
    }
    have += 5;
    const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::printf("%8lld %12.1f %16.2f %18.2f\n", static_cast<long long>(runs), mb,
                Median(checks) * 1e3, Median(records) * 1e3);
    if (runs == 10000) tenThousand = Median(checks);
  }

  // The largest record kvrate writes, into a history of its own.
  RunRecord largest = RunOfSixRatings();
  largest.options.repeat = kMostCopyPassesPerTest / kMostCopiesPerRating;
  largest.options.copies = kMostCopiesPerRating;
  for (TestRecord* t : {&largest.velo16, &largest.velo32}) {
    const CopyPass pass = t->ratings[0].copies[0];
    t->ratings.clear();
    for (int r = 0; r < largest.options.repeat; ++r) {
      std::vector<CopyPass> copies;
      for (int c = 1; c <= kMostCopiesPerRating; ++c) {
        copies.push_back(pass);
        copies.back().copy = c;
      }
      t->ratings.push_back(RatingOf(std::move(copies)));
    }
    Conclude(*t, largest.options.untilStable);
  }
  const std::string big = dir.File("largest.db");
  Clock::time_point start = Clock::now();
  OpenHistory(big, HistoryUse::kRecord).Record(largest);
  const double recordBig = Seconds(start);
  OpenHistory(big, HistoryUse::kRecord).Record(RunOfSixRatings());
  QuickCheckSeconds(big);
  std::printf(
      "the largest record: recorded in %.2f s; a history of it, %.1f MB, checked in "
      "%.0f ms\n",
      recordBig, static_cast<double>(std::filesystem::file_size(big)) / 1e6,
      QuickCheckSeconds(big) * 1e3);

  char figure[64];
  std::snprintf(figure, sizeof figure, "%.1f ms, median of 5", tenThousand * 1e3);
  std::printf(
      "verdict: quick_check of a 10000-run history before a run is recorded | %s | at "
      "most 100 ms | %s | load %.2f to %.2f\n",
      figure, tenThousand <= 0.1 ? "met" : "not met", loadBefore, Load());
  return 0;
}
