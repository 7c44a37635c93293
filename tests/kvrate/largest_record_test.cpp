// The largest run record that kvrate's options allow, built whole: what kvrate writes of it,
// as a --json file and into the history, it reads back, and the options that would make a
// larger one are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kvrate/cli/options.h"
#include "kvrate/history/history.h"
#include "kvrate/history/history_commands.h"
#include "kvrate/reports/json_record.h"
#include "passes/passes.h"
#include "tests/kvrate/sample_run.h"
#include "tests/programs/program_probe.h"

namespace {

using namespace kvrate_test;
using kv::probe::ScratchDir;

// A copy's pass with every field at its widest: the most loops, the largest rate a record
// takes, a length of many digits, the longest warning made of control characters (which
// JSON writes as six bytes each), and what the system saw of it, at half a processor, so
// that it is disturbed as well.
CopyPass WidestPass(const std::string& program, int copy) {
  CopyPass p;
  p.copy = copy;
  p.program = program;
  p.loops = static_cast<int64_t>(passes::kMostLoops);
  p.dhrystonesPerSecond = std::nextafter(passes::kLargestRate, 0.0);
  p.mips = passes::MipsOf(p.dhrystonesPerSecond);
  p.seconds = 1234567.8901234567;
  p.warning = std::string(kLongestWarning, '\x01');
  p.processor = 65535;
  pc::ChildUsage u;
  u.wallSeconds = 2469135.7802469134;
  u.userSeconds = 1234567.8901234567;
  u.systemSeconds = 0.0123456789012345;
  u.voluntarySwitches = std::numeric_limits<int64_t>::max();
  u.involuntarySwitches = std::numeric_limits<int64_t>::max();
  u.migrations = std::numeric_limits<int64_t>::max();
  u.processorAtStart = 65535;
  u.processorAtEnd = 65535;
  p.usage = u;
  return p;
}

RunRecord LargestRun() {
  RunRecord run = SampleRun();
  run.options.repeat = kMostCopyPassesPerTest / kMostCopiesPerRating;
  run.options.copies = kMostCopiesPerRating;
  run.options.pin = PinMode::kNone;
  for (int i = 0; i < 64; ++i) run.labels["label" + std::to_string(i)] = std::string(1000, 'x');
  for (TestRecord* t : {&run.velo16, &run.velo32}) {
    t->ratings.clear();
    for (int r = 0; r < run.options.repeat; ++r) {
      std::vector<CopyPass> copies;
      for (int c = 1; c <= kMostCopiesPerRating; ++c) copies.push_back(WidestPass(t->program, c));
      Rating rating = RatingOf(std::move(copies));
      PassConditions conditions;
      conditions.loadAtStart = 123456.78901234567;
      conditions.ownLoadAtStart = 123456.78901234567;
      conditions.seconds = 2469135.7802469134;
      conditions.stealPercent = 99.876543210987654;
      conditions.stealProcessors = {0, 2, 4, 6, 8, 10, 12, 14};
      conditions.othersBusy = 12345.678901234567;
      rating.conditions = conditions;
      t->ratings.push_back(std::move(rating));
    }
    Conclude(*t, run.options.untilStable);
  }
  JudgeDisturbances(run);
  return run;
}

TEST(LargestRecord, IsReadBackAsAFileAndFromTheHistory) {
  const RunRecord run = LargestRun();
  ASSERT_EQ(run.velo16.ratings.size() * run.velo16.ratings[0].copies.size(),
            static_cast<size_t>(kMostCopyPassesPerTest));
  ASSERT_FALSE(run.velo16.ratings[0].disturbances.empty());
  const std::string json = JsonRecord(run);
  EXPECT_LE(json.size(), kLargestRecordBytes);
  RecordProperty("record_bytes", std::to_string(json.size()));

  ScratchDir dir;
  const std::string file = dir.File("largest.json");
  kv::probe::WriteFile(file, json);
  const HistoryPlace none{.path = {}, .isDefault = false, .base = {}, .baseName = {}, .none = "x"};
  const std::vector<ComparedRun> read =
      LoadRuns({RunRef::Kind::kFile, 0, file, 1, std::nullopt}, none, {});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].run.velo32.ratings.size(), run.velo32.ratings.size());
  EXPECT_EQ(read[0].run.velo32.ratings.back().copies.back(),
            run.velo32.ratings.back().copies.back());

  const std::string db = dir.File("history.db");
  const int64_t id = OpenHistory(db, HistoryUse::kRecord).Record(run);
  const HistoryPlace place{.path = db, .isDefault = false, .base = {}, .baseName = {}, .none = ""};
  const std::vector<ComparedRun> stored =
      LoadRuns({RunRef::Kind::kId, id, "", 1, std::nullopt}, place, {});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].run.velo16.ratings.size(), run.velo16.ratings.size());
}

// Options whose record would hold more copies' passes of a test than that are refused
// before any pass, as --repeat or --max-repeat with the copies named.
TEST(LargestRecord, OptionsThatWouldWriteALargerOneAreRefused) {
  HostFacts host;
  for (int p = 0; p < 2048; ++p) host.usableProcessors.push_back(p);
  const auto refusal = [&](const std::vector<std::string>& args) {
    CommandLine line = ParseCommandLine(args);
    try {
      ResolveForHost(line.run, host);
    } catch (const OptionError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refusal({"--repeat", "1000", "--copies", "66"}),
            "--repeat 1000 with 66 copies makes 66000 passes of a test, more than the 65536 "
            "(ratings times copies) whose record kvrate reads back");
  EXPECT_EQ(refusal({"--repeat", "64", "--copies", "1024"}), "accepted");
  EXPECT_EQ(refusal({"--repeat", "1000", "--copies", "64"}), "accepted");
  EXPECT_EQ(refusal({"--until-stable", "2", "--max-repeat", "100", "--copies", "1000"}),
            "--max-repeat 100 with 1000 copies makes 100000 passes of a test, more than the "
            "65536 (ratings times copies) whose record kvrate reads back");
}

}  // namespace
