// The test passes on a host of the test's own, with no screen at all, as a program other
// than kvlite runs them: the command lines through the host with their time limits, what
// the observer is told and when, the ratings, the result file gone however the passes end,
// the judgement of a run and its record, a stopped pass run again, the failures of a pass,
// several copies of each pass at once, the test-pass count and the conversion of the result
// text.
#include "passes/passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using passes::Pass;
using passes::PassFailure;
using How = pc::ProgramEnd::How;
using Kind = PassFailure::Kind;

pc::CommandResult Ends(How how, int status = 0, int signal = 0, int disturbances = 0) {
  pc::CommandResult result;
  result.end.how = how;
  result.end.status = status;
  result.end.signal = signal;
  result.end.disturbances = disturbances;
  return result;
}

// A host whose command lines leave the record that a list gives run by run, or once it is
// used up the record a table gives for their count (none for a count it does not know); they
// end as another list says, run by run (status 0 once it is used up). A run that does not
// start leaves nothing.
struct TableHost : passes::PassHost, passes::PassObserver {
  std::deque<std::string> recordByRun;
  std::map<std::string, std::string> recordByCount;
  std::deque<pc::CommandResult> runEnds;
  std::optional<std::string> file;
  std::vector<std::string> events;
  std::vector<double> limits;

  pc::CommandResult RunCommand(const std::string& commandLine, double limitSeconds) override {
    events.push_back("run " + commandLine);
    limits.push_back(limitSeconds);
    pc::CommandResult result;
    if (!runEnds.empty()) {
      result = runEnds.front();
      runEnds.pop_front();
    }
    if (result.error != 0 || result.end.how == How::kNotStarted) return result;
    const std::string program = commandLine.substr(0, commandLine.find(' '));
    const std::string rest = commandLine.substr(program.size() + 1);
    const std::string count = rest.substr(0, rest.find(' '));
    if (!recordByRun.empty()) {
      file = recordByRun.front();
      recordByRun.pop_front();
    } else if (auto r = recordByCount.find(count); r != recordByCount.end()) {
      file = r->second;
    }
    return result;
  }
  std::optional<std::string> ReadResultFile(size_t maxBytes) override {
    if (!file) return std::nullopt;
    return file->substr(0, maxBytes);
  }
  void DeleteResultFile() override {
    events.push_back("delete");
    file.reset();
  }
  void PassStarting(Pass pass, const std::string& commandLine) override {
    events.push_back("starting " + std::to_string(static_cast<int>(pass)) + " " + commandLine);
  }
  void CalibrationTooShort(Pass pass) override {
    events.push_back("too short " + std::to_string(static_cast<int>(pass)));
  }
  void PassDisturbed(Pass pass) override {
    events.push_back("disturbed " + std::to_string(static_cast<int>(pass)));
  }
  void PassEnded(Pass pass, const std::string& count, double rate) override {
    events.push_back("ended " + std::to_string(static_cast<int>(pass)) + " " + count + " " +
                     std::to_string(static_cast<long long>(rate)));
  }
  passes::Ratings Run(int16_t cpuClass) {
    return passes::RunPasses(*this, *this, cpuClass, passes::ChooseTestPrograms(cpuClass));
  }
};

// What the host sees of one run of a pass: the file deleted before it, the observer told,
// the command run.
std::vector<std::string> PassStart(int pass, const std::string& commandLine) {
  const std::string p = std::to_string(pass);
  return {"delete", "starting " + p + " " + commandLine, "run " + commandLine};
}

// ... and of a run that leaves its rate.
std::vector<std::string> PassRun(int pass, const std::string& commandLine, const std::string& count,
                                 const std::string& rate) {
  std::vector<std::string> events = PassStart(pass, commandLine);
  events.push_back("ended " + std::to_string(pass) + " " + count + " " + rate);
  return events;
}

std::vector<std::string> Events(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(Passes, FourPassesRunThroughTheHostAndTheObserverIsToldOfEach) {
  TableHost host;
  // 30000 loops at 100000 a second last 0.3 s: the calibration needs no repeat.
  host.recordByCount = {{"30000", "100000.000000"}, {"300000", "1757000.000000"}};
  const passes::Ratings r = host.Run(4);
  EXPECT_EQ(r.mips16, 1000.0f);
  EXPECT_EQ(r.mips32, 1000.0f);
  EXPECT_EQ(r.rating, 1000.0f);
  EXPECT_FALSE(host.file);
  const std::vector<std::string> expected =
      Events({PassRun(0, "kv1.exe 30000 > nul", "30000", "100000"),
              PassRun(1, "kv1.exe 300000 > nul", "300000", "1757000"),
              PassRun(2, "kv34.exe 30000", "30000", "100000"),
              PassRun(3, "kv34.exe 300000 > nul", "300000", "1757000"),
              {"delete"}});
  EXPECT_EQ(host.events, expected);
}

TEST(Passes, ACalibrationTooShortToMeasureIsReportedAndRunAgain) {
  TableHost host;
  // 5000 loops at a million a second: 5 ms, too short; the next count lasts 0.12 s.
  host.recordByCount = {
      {"5000", "1000000.000000"}, {"120000", "1000000.000000"}, {"3000000", "17570.000000"}};
  const passes::Ratings r = host.Run(2);
  EXPECT_EQ(r.mips16, 10.0f);
  EXPECT_EQ(r.mips32, 0.0f);
  const std::vector<std::string> expected =
      Events({PassRun(0, "kv2.exe 5000 > nul", "5000", "1000000"),
              {"too short 0"},
              PassRun(0, "kv2.exe 120000 > nul", "120000", "1000000"),
              PassRun(1, "kv2.exe 3000000 > nul", "3000000", "17570"),
              {"delete"}});
  EXPECT_EQ(host.events, expected);
}

// A calibration is given a minute; a test pass ten times its expected length and 30 s.
TEST(Passes, EachPassRunsWithItsTimeLimit) {
  TableHost host;
  // 12345.6 a second sizes a test pass of 37036 loops, 2.99994 s at that rate.
  host.recordByCount = {{"5000", "12345.600000"}, {"37036", "17570.000000"}};
  host.Run(2);
  ASSERT_EQ(host.limits.size(), 2u);
  EXPECT_EQ(host.limits[0], 60.0);
  EXPECT_NEAR(host.limits[1], 59.99935, 1e-4);
  EXPECT_DOUBLE_EQ(passes::TestPassLimitSeconds(30000, 1000), 330.0);
}

TEST(Passes, APassWhoseProgramWasStoppedIsRunAgainAndRatedByTheUndisturbedRun) {
  TableHost host;
  // The test pass is stopped and continued twice, then runs undisturbed; the disturbed runs
  // leave a lower rate than the one that is rated.
  host.runEnds = {Ends(How::kExited), Ends(How::kExited, 0, 0, 2), Ends(How::kExited, 0, 0, 1),
                  Ends(How::kExited)};
  host.recordByRun = {"100000.000000", "900000.000000", "900000.000000", "1757000.000000"};
  const passes::Ratings r = host.Run(2);
  EXPECT_EQ(r.mips16, 1000.0f);
  const std::string test = "kv2.exe 300000 > nul";
  const std::vector<std::string> expected =
      Events({PassRun(0, "kv2.exe 5000 > nul", "5000", "100000"),
              PassStart(1, test),
              {"disturbed 1"},
              PassStart(1, test),
              {"disturbed 1"},
              PassRun(1, test, "300000", "1757000"),
              {"delete"}});
  EXPECT_EQ(host.events, expected);
}

// A test pass that measured no time at all (status 2, an empty record), as a short pass on a
// busy machine may, is run again with the same count; a run that was stopped counts towards
// the same three runs.
TEST(Passes, ATestPassThatMeasuredNothingIsRunAgainWithinTheRunsOfAPass) {
  TableHost host;
  host.runEnds = {Ends(How::kExited), Ends(How::kExited, 2), Ends(How::kExited)};
  host.recordByRun = {"100000.000000", "", "1757000.000000"};
  EXPECT_EQ(host.Run(2).mips16, 1000.0f);
  const std::string test = "kv2.exe 300000 > nul";
  EXPECT_EQ(host.events, Events({PassRun(0, "kv2.exe 5000 > nul", "5000", "100000"),
                                 PassStart(1, test),
                                 PassRun(1, test, "300000", "1757000"),
                                 {"delete"}}));

  TableHost mixed;
  mixed.runEnds = {Ends(How::kExited), Ends(How::kExited, 0, 0, 1), Ends(How::kExited, 2),
                   Ends(How::kExited, 2)};
  mixed.recordByRun = {"100000.000000", "900000.000000", "", ""};
  try {
    mixed.Run(2);
    FAIL() << "rated after three runs of the test pass";
  } catch (const PassFailure& f) {
    EXPECT_EQ(f.kind, Kind::kFailedStatus);
    EXPECT_TRUE(f.measuredNothing);
    EXPECT_EQ(f.pass, Pass::k16Test);
  }
  EXPECT_EQ(mixed.limits.size(), 4u) << "a calibration and three runs of the test pass";
}

struct FailureCase {
  const char* name;
  std::function<void(TableHost&)> setUp;
  Kind kind;
  Pass pass;
  const char* program;
  size_t runs;
};

class FailedPassTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedPassTest, ThrowsWhatHappenedAndLeavesNoResultFile) {
  const FailureCase& c = GetParam();
  TableHost host;
  host.recordByCount = {{"15000", "100000.000000"}, {"300000", "1757000.000000"}};
  c.setUp(host);
  try {
    host.Run(3);
    FAIL() << "the passes gave ratings";
  } catch (const PassFailure& f) {
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.pass, c.pass);
    EXPECT_EQ(f.program, c.program);
    EXPECT_EQ(f.limitSeconds, host.limits.back());
  }
  EXPECT_EQ(host.limits.size(), c.runs);
  EXPECT_FALSE(host.file);
  EXPECT_EQ(host.events.back(), "delete");
}

pc::CommandResult FailedStart(int error) {
  pc::CommandResult result;
  result.error = error;
  return result;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedPassTest,
    ::testing::Values(
        FailureCase{"CommandInterpreterFailsToStart",
                    [](TableHost& h) {
                      h.runEnds = {{}, {}, FailedStart(7)};
                    },
                    Kind::kStartFailed, Pass::k32Calibration, "kv34.exe", 3},
        FailureCase{"SystemCannotRunTheProgram",
                    [](TableHost& h) {
                      h.runEnds = {{}, {}, Ends(How::kNotStarted)};
                    },
                    Kind::kCannotStart, Pass::k32Calibration, "kv34.exe", 3},
        FailureCase{"NoResultFile", [](TableHost& h) { h.recordByCount.erase("15000"); },
                    Kind::kNoResult, Pass::k16Calibration, "kv1.exe", 1},
        FailureCase{"GoodRecordButStatusOne",
                    [](TableHost& h) {
                      h.runEnds = {{}, Ends(How::kExited, 1)};
                    },
                    Kind::kFailedStatus, Pass::k16Test, "kv1.exe", 2},
        FailureCase{"KilledBySignal",
                    [](TableHost& h) {
                      h.runEnds = {{}, {}, {}, Ends(How::kSignalled, 0, 25)};
                    },
                    Kind::kKilled, Pass::k32Test, "kv34.exe", 4},
        FailureCase{"PastItsTimeLimit", [](TableHost& h) { h.runEnds = {Ends(How::kPastLimit)}; },
                    Kind::kPastTimeLimit, Pass::k16Calibration, "kv1.exe", 1},
        FailureCase{"EmptyRecordWithStatusZero",
                    [](TableHost& h) { h.recordByCount["300000"] = ""; }, Kind::kNotARate,
                    Pass::k16Test, "kv1.exe", 2},
        // A test pass of status 2 and an empty record is run again, but only so
        // often.
        FailureCase{
            "TestPassThatMeasuredNothingEveryRun",
            [](TableHost& h) {
              h.recordByCount["300000"] = "";
              h.runEnds = {{}, Ends(How::kExited, 2), Ends(How::kExited, 2), Ends(How::kExited, 2)};
            },
            Kind::kFailedStatus, Pass::k16Test, "kv1.exe", 4},
        FailureCase{"StoppedDuringEveryRun",
                    [](TableHost& h) {
                      h.runEnds = {{},
                                   {},
                                   {},
                                   Ends(How::kExited, 0, 0, 1),
                                   Ends(How::kExited, 0, 0, 1),
                                   Ends(How::kExited, 0, 0, 1)};
                    },
                    Kind::kStoppedTooOften, Pass::k32Test, "kv34.exe", 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RateOfRecordTest, TakesOnlyARateInTheFormTheProgramsWriteAndBelowTheLargestRate) {
  const std::string longest = std::string(57, '1') + ".000000";
  struct Case {
    std::string record;
    std::optional<double> rate;
  };
  const Case cases[] = {
      {"3613.620605", 3613.620605},
      {"0.500000", 0.5},
      {"99999999.000000", 99999999.0},
      {"999999999999.000000", 999999999999.0},
      // From 10^12 on no rate: far past any machine, and its MIPS as a single or the count
      // sized from it would not hold (1 and 44 zeros is infinite as a single).
      {"1000000000000.000000", std::nullopt},
      {"1" + std::string(44, '0') + ".000000", std::nullopt},
      {longest, std::nullopt},
      {longest.substr(1) + "0", std::nullopt},  // 58 digits: longer than a record
      {"0.000000", std::nullopt},
      {"-1.000000", std::nullopt},
      {"-1", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e309", std::nullopt},
      {"1.5e+02", std::nullopt},
      {"", std::nullopt},
      {"17570", std::nullopt},
      {"17570.", std::nullopt},
      {".000000", std::nullopt},
      {"17570.00000", std::nullopt},
      {"17570.0000000", std::nullopt},
      {"017570.000000", std::nullopt},
      {"+17570.000000", std::nullopt},
      {" 17570.000000", std::nullopt},
      {"17570.000000 ", std::nullopt},
      {"17570.000000\n", std::nullopt},
      {"100.000000\n200.000000", std::nullopt},
      {"17,570.000000", std::nullopt},
      {std::string("\x01\x7f\xff\0", 4), std::nullopt},
      {std::string(1000, '9'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.substr(0, 70));
    const std::optional<double> rate = passes::RateOfRecord(c.record);
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (rate) {
      EXPECT_DOUBLE_EQ(*rate, *c.rate);
    }
  }
}

// The net time a program says it saw under one tick, as kv1.exe, kv2.exe and kv34.exe write
// it; anything else sizes no calibration.
TEST(NetTimeUnderOneTickTest, ReadsTheTimeOfTheProgramsLineOnly) {
  const struct {
    const char* errors;
    std::optional<double> seconds;
  } cases[] = {
      {"KV1.EXE: the net time of 0.000612 s is under one timer tick; no rate measured\n", 0.000612},
      {"KV3.EXE: warning: x\nKV3.EXE: the net time of 0.054396 s is under one timer tick; no "
       "rate measured\n",
       0.054396},
      {"KV1.EXE: the net time of -0.000549 s is under one timer tick; no rate measured\n",
       std::nullopt},
      {"KV1.EXE: the net time of 0.000000 s is under one timer tick; no rate measured\n",
       std::nullopt},
      {"KV1.EXE: the net time of 0.5 s is over one timer tick\n", std::nullopt},
      {"KV1.EXE: the net time of s is under one timer tick\n", std::nullopt},
      {"KV1.EXE: no whole tick of the clock could be counted; no rate measured\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    EXPECT_EQ(passes::NetTimeUnderOneTick(c.errors), c.seconds);
  }
}

// A run's end with the wall time the system saw of it.
pc::CommandResult Ran(pc::CommandResult result, double wallSeconds) {
  pc::ChildUsage usage;
  usage.wallSeconds = wallSeconds;
  usage.userSeconds = wallSeconds;
  result.usage = usage;
  return result;
}

// What a run's end and record come to, in the order the dialogs say it; last, whether its
// rate claims more time for its loops than the system saw it run (a clock tick allowed).
TEST(JudgeRunTest, TheFirstThingThatWentWrongDecides) {
  const std::optional<std::string> good = "17570.000000";  // a second for 17570 loops
  const std::optional<std::string> forged = "60000000.000000";
  struct Case {
    const char* name;
    pc::CommandResult result;
    std::optional<std::string> record;
    std::variant<double, Kind> verdict;
    double loops = 17570.0;
  };
  const Case cases[] = {
      {"clean", Ends(How::kExited), good, 17570.0},
      {"stopped, judged like any other", Ends(How::kExited, 0, 0, 2), good, 17570.0},
      {"failed start", FailedStart(5), good, Kind::kStartFailed},
      {"not started", Ends(How::kNotStarted), std::nullopt, Kind::kCannotStart},
      {"past its limit with a record", Ends(How::kPastLimit, 0, 9), good, Kind::kPastTimeLimit},
      {"killed after a record", Ends(How::kSignalled, 0, 25), good, Kind::kKilled},
      {"status 2 and no record", Ends(How::kExited, 2), std::nullopt, Kind::kNoResult},
      {"status 1 after a good record", Ends(How::kExited, 1), good, Kind::kFailedStatus},
      {"status 0 and garbage", Ends(How::kExited), "nan", Kind::kNotARate},
      {"garbage of a short run is no rate first", Ran(Ends(How::kExited), 0.01), "nan",
       Kind::kNotARate},
      {"a record written without the work", Ran(Ends(How::kExited), 0.051), forged,
       Kind::kUntrusted, 120000000.0},
      {"claimed a tick beyond what it ran", Ran(Ends(How::kExited), 0.94), good, Kind::kUntrusted},
      {"claimed within a tick of what it ran", Ran(Ends(How::kExited), 0.95), good, 17570.0},
      {"ran longer than it timed", Ran(Ends(How::kExited), 1.8), good, 17570.0},
      {"stopped: run again, not judged by its time", Ran(Ends(How::kExited, 0, 0, 1), 0.05), forged,
       60000000.0, 120000000.0},
      {"no wall time known: not judged by it", Ends(How::kExited), forged, 60000000.0, 120000000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passes::JudgeRun(c.result, c.record, c.loops), c.verdict);
  }
}

struct CountCase {
  float calibrationRate;
  const char* count;
};

TEST(TestPassCountTest, IntegerPartOfThreeTimesTheRateInEveryDigit) {
  const CountCase cases[] = {
      {12345.6f, "37036"},
      {1000.0f, "3000"},
      {0.0f, "0"},
      {0.2f, "0"},
      {-5.0f, "-15"},
      {3333333.0f, "9999999"},
      {3333334.0f, "10000002"},
      {5592405.5f, "16777216"},
      {1.0e8f, "300000000"},
      // Held to the most the test programs take, a signed 32-bit count.
      {7.0e8f, "2100000000"},
      {7.2e8f, "2147483647"},
      {6.0e12f, "2147483647"},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.calibrationRate);
    EXPECT_EQ(passes::TestPassCount(c.calibrationRate), c.count);
  }
}

struct ConversionCase {
  const char* text;
  double value;
};

TEST(ConvertNumberTest, ReadsTheLeadingNumberAndStopsAtTheFirstMisfit) {
  const ConversionCase cases[] = {
      {"12345.678900", 12345.6789},
      {"   42", 42},
      {"\t 42", 42},
      {"+5", 5},
      {"-2.5e3", -2500},
      {"1.5E2x", 150},
      {"7e-2", 0.07},
      {"1e", 1},
      {"1e+", 1},
      {"5.", 5},
      {".5", 0.5},
      {"-.25", -0.25},
      {"12 34", 12},
      {"3.0.1", 3},
      {"9,5", 9},
      {"17570.000000\r", 17570},
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {".", 0},
      {"-", 0},
      {"+e5", 0},
      {"1e-400", 0},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(passes::ConvertNumber(c.text), c.value);
  }
  EXPECT_EQ(passes::ConvertNumber("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(passes::ConvertNumber("-1e400"), -std::numeric_limits<double>::infinity());
}

// Copies on a host of the test's own: each copy's record run by run, or once that list is
// used up by count, how each copy's runs end run by run, and every batch of command lines run
// at once.
struct CopiesTableHost : passes::CopiesHost, passes::PassObserver {
  explicit CopiesTableHost(int n) : recordByRun(n), recordByCount(n), runEnds(n), files(n) {}
  std::vector<std::deque<std::string>> recordByRun;
  std::vector<std::map<std::string, std::string>> recordByCount;
  std::vector<std::deque<pc::CommandResult>> runEnds;
  std::vector<std::optional<std::string>> files;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> events;

  int Copies() const override { return static_cast<int>(files.size()); }
  std::vector<pc::CommandResult> RunCommands(const std::vector<std::string>& lines,
                                             double) override {
    batches.push_back(lines);
    std::vector<pc::CommandResult> results;
    for (size_t c = 0; c < lines.size(); ++c) {
      pc::CommandResult result;
      if (!runEnds[c].empty()) {
        result = runEnds[c].front();
        runEnds[c].pop_front();
      }
      const std::string rest = lines[c].substr(lines[c].find(' ') + 1);
      if (!recordByRun[c].empty()) {
        files[c] = recordByRun[c].front();
        recordByRun[c].pop_front();
      } else if (auto r = recordByCount[c].find(rest.substr(0, rest.find(' ')));
                 r != recordByCount[c].end()) {
        files[c] = r->second;
      }
      results.push_back(result);
    }
    return results;
  }
  std::optional<std::string> ReadResultFile(int copy, size_t) override { return files[copy]; }
  void DeleteResultFile(int copy) override { files[copy].reset(); }
  void CalibrationTooShort(Pass) override { events.push_back("too short"); }
  void PassDisturbed(Pass) override { events.push_back("disturbed"); }
  void PassEnded(Pass, const std::string& count, double) override {
    events.push_back("ended " + count);
  }
};

using Batches = std::vector<std::vector<std::string>>;

TEST(PassCopies, EveryCopyRunsEachPassAtOnceAndTheTestPassIsSizedByItsOwnCalibration) {
  CopiesTableHost host(2);
  host.recordByCount[0] = {{"30000", "100000.000000"}, {"300000", "1757000.000000"}};
  host.recordByCount[1] = {{"30000", "50000.000000"}, {"150000", "878500.000000"}};
  pc::CommandResult warned;
  warned.errors = "KV1.EXE: warning: the pass lasted 0.1 s\n";
  host.runEnds[1] = {{}, warned};

  const std::vector<double> rates =
      passes::Calibrate(host, host, Pass::k16Calibration, "kv1.exe", "30000");
  EXPECT_EQ(rates, (std::vector<double>{100000.0, 50000.0}));
  const std::vector<passes::CopyRate> test = passes::RunTestPass(
      host, host, Pass::k16Test, "kv1.exe", passes::TestPassCounts(rates), rates);

  EXPECT_EQ(host.batches, (Batches{{"kv1.exe 30000 > nul", "kv1.exe 30000 > nul"},
                                   {"kv1.exe 300000 > nul", "kv1.exe 150000 > nul"}}));
  ASSERT_EQ(test.size(), 2u);
  EXPECT_EQ(test[0].count, "300000");
  EXPECT_EQ(passes::MipsOf(test[0].rate), 1000.0f);
  EXPECT_EQ(test[0].errors, "");
  EXPECT_EQ(passes::MipsOf(test[1].rate), 500.0f);
  EXPECT_EQ(test[1].errors, "KV1.EXE: warning: the pass lasted 0.1 s\n");
}

TEST(PassCopies, ACalibrationTooShortForTheFastestCopyRunsAgainForAllWithOneCount) {
  CopiesTableHost host(2);
  // Copy 0 runs 5000 loops in 5 ms, copy 1 in 0.5 s: the next count, 120000, is sized by
  // copy 0 and given to both.
  host.recordByCount[0] = {{"5000", "1000000.000000"}, {"120000", "1000000.000000"}};
  host.recordByCount[1] = {{"5000", "10000.000000"}, {"120000", "10000.000000"}};
  const std::vector<double> rates =
      passes::Calibrate(host, host, Pass::k16Calibration, "kv2.exe", "5000");
  EXPECT_EQ(rates, (std::vector<double>{1000000.0, 10000.0}));
  EXPECT_EQ(host.batches, (Batches{{"kv2.exe 5000 > nul", "kv2.exe 5000 > nul"},
                                   {"kv2.exe 120000 > nul", "kv2.exe 120000 > nul"}}));
  EXPECT_EQ(host.events, (std::vector<std::string>{"ended 5000", "ended 5000", "too short",
                                                   "ended 120000", "ended 120000"}));
}

TEST(PassCopies, APassInWhichOneCopyWasStoppedRunsAgainForEveryCopy) {
  CopiesTableHost host(2);
  for (auto& table : host.recordByCount) table = {{"3000", "1000.000000"}};
  host.runEnds[1] = {Ends(How::kExited, 0, 0, 2)};
  const std::vector<passes::CopyRate> test =
      passes::RunTestPass(host, host, Pass::k16Test, "kv1.exe", {"3000", "3000"}, {1000.0, 1000.0});
  EXPECT_EQ(host.batches.size(), 2u);
  EXPECT_EQ(host.events, (std::vector<std::string>{"disturbed", "ended 3000", "ended 3000"}));
  EXPECT_EQ(test.size(), 2u);
}

TEST(PassCopies, APassInWhichOneCopyMeasuredNothingRunsAgainForEveryCopy) {
  CopiesTableHost host(2);
  for (auto& table : host.recordByCount) table = {{"3000", "1000.000000"}};
  host.recordByRun[1] = {""};
  host.runEnds[1] = {Ends(How::kExited, 2)};
  const std::vector<passes::CopyRate> test =
      passes::RunTestPass(host, host, Pass::k16Test, "kv1.exe", {"3000", "3000"}, {1000.0, 1000.0});
  EXPECT_EQ(host.batches.size(), 2u);
  EXPECT_EQ(host.events, (std::vector<std::string>{"ended 3000", "ended 3000"}));
  EXPECT_EQ(test.size(), 2u);
}

TEST(PassCopies, ACopyWithoutARateNamesItselfAndWhatItsProgramWrote) {
  CopiesTableHost host(3);
  for (auto& table : host.recordByCount) table = {{"3000", "1000.000000"}};
  host.recordByCount[2].clear();
  pc::CommandResult failed = Ends(How::kExited, 2);
  failed.errors = "KV1.EXE: the work check failed\n";
  host.runEnds[2] = {failed};
  try {
    passes::RunTestPass(host, host, Pass::k16Test, "kv1.exe", {"3000", "3000", "3000"},
                        {1000.0, 1000.0, 1000.0});
    FAIL() << "no failure";
  } catch (const PassFailure& f) {
    EXPECT_EQ(f.kind, Kind::kNoResult);
    EXPECT_EQ(f.copy, 2);
    EXPECT_EQ(f.errors, "KV1.EXE: the work check failed\n");
  }
}

struct SizedCountCase {
  double calibrationRate, seconds;
  const char* count;
};

TEST(TestPassCountTest, ASizedPassIsTheIntegerPartOfRateTimesSecondsFromOneToTheLargestCount) {
  const SizedCountCase cases[] = {
      {38000000.0, 0.1, "3800000"},
      {12345.6, 3.0, "37036"},
      {0.5, 1.0, "1"},
      {2147483647.0, 1.0, "2147483647"},
      {2147483648.0, 1.0, "2147483647"},
      {1.0e9, 3600.0, "2147483647"},
  };
  for (const SizedCountCase& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(passes::TestPassCountFor(c.calibrationRate, c.seconds), c.count);
  }
  // Without seconds each copy's count is kvlite's, from its rate as a single.
  EXPECT_EQ(passes::TestPassCounts({12345.6, 5592405.5}),
            (std::vector<std::string>{"37036", "16777216"}));
  EXPECT_EQ(passes::TestPassCounts({12345.6}, 0.5), (std::vector<std::string>{"6172"}));
}

}  // namespace
