// kvrate's measurement on copies of the test's own: the passes of each test asked for, the
// ratings of --repeat and --until-stable, copies and their processors, a warning kept with
// its rating, a 32-bit program that cannot start, the text of a pass without a rate; and the
// same record rated by kvlite's runner and by kvrate to the same number.
#include "kvrate/measurement/measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frontend/flow/runner.h"
#include "tests/support/screen_test.h"

namespace {

using namespace kv::rate;
using passes::Pass;
using How = pc::ProgramEnd::How;

// What one copy's run of a command line does: how it ends, the record it leaves (none for
// nothing) and what it writes on standard error.
struct Outcome {
  // Measure is run against a scripted host in place of real programs, and the run record it fills
  // is checked. For each pass it calls RunCommands, where the script decides what each copy leaves
  // behind, and then fetches the records through ReadResultFile and the machine's state through
  // LastConditions. The same object is host and observer, which is why the tests pass it twice.
  // Scripts pick a pass by its run number, and that number counts calibrations and repeated passes
  // too. The tests of failure texts build a PassFailure by hand, and the last test feeds kvlite's
  // runner and kvrate the same records.
  pc::CommandResult result;
  std::optional<std::string> record;
};
using Script =
    std::function<Outcome(const std::string& program, const std::string& count, int copy, int run)>;

// The way the program ended is left at its default, which the tests use as a normal end; a failing
// program is made by changing the returned outcome.
Outcome Leaves(const std::string& record, const std::string& errors = "") {
  Outcome o;
  o.record = record;
  o.result.errors = errors;
  return o;
}

// A script sees only the loop count, and these two are the calibration counts: 30000 for class 4
// and 5000 for class 2. A scripted rate must not lead to a test pass of either count, or that pass
// would be answered as a calibration.
bool IsCalibration(const std::string& count) { return count == "30000" || count == "5000"; }

struct ScriptedCopies : MeasureHost, MeasureObserver {
  ScriptedCopies(int copies, Script s) : files(copies), script(std::move(s)) {}
  // One slot for each copy, holding what its result file would hold; nullopt is a file that does
  // not exist.
  std::vector<std::optional<std::string>> files;
  Script script;
  std::vector<std::string> lines;  // every command line of copy 0
  std::vector<std::string> labels;
  // Counted from 1 over every call of RunCommands, whatever the number of copies.
  int runs = 0;
  // What the host saw of the machine over each run of the commands, by its number from 1.
  std::function<std::optional<PassConditions>(int run)> conditions;

  int Copies() const override { return static_cast<int>(files.size()); }
  std::vector<pc::CommandResult> RunCommands(const std::vector<std::string>& commandLines,
                                             double) override {
    // Raised before the script is asked, so the first run is number 1 and LastConditions, asked
    // after the run, sees the same number as the script did.
    ++runs;
    lines.push_back(commandLines.at(0));
    std::vector<pc::CommandResult> results;
    for (size_t c = 0; c < commandLines.size(); ++c) {
      // Parsing splits off the redirect: "kv1.exe 300000 > nul" gives the program kv1.exe and the
      // first argument 300000, which is all a script gets to see.
      const pc::ParsedCommand command = pc::ParseCommandLine(commandLines[c]);
      Outcome o = script(command.program, command.arguments.at(0), static_cast<int>(c), runs);
      // The slot is overwritten even when the program left nothing, so a record of an earlier pass
      // cannot be read as this one's.
      files[c] = o.record;
      results.push_back(o.result);
    }
    return results;
  }
  std::optional<std::string> ReadResultFile(int copy, size_t) override { return files[copy]; }
  std::optional<PassConditions> LastConditions() const override {
    return conditions ? conditions(runs) : std::nullopt;
  }
  void DeleteResultFile(int copy) override { files[copy].reset(); }
  void PassBegins(const std::string& label, std::optional<double> expected) override {
    // The mark shows whether an expected duration was given. A calibration has none, as the speed
    // is not known before it; a rating has one.
    labels.push_back(label + (expected ? " expected" : ""));
  }
  void PassRunsAgain(const std::string& what) override { again.push_back(what); }
  std::vector<std::string> again;
};

// Calibrations at 100000 loops a second; test passes at the rates of a list in turn.
Script RatesInTurn(std::vector<std::string> testRecords) {
  // The position lives behind a shared pointer because a std::function may be copied and the
  // lambda cannot change its own captures. All copies then move through one list.
  auto next = std::make_shared<size_t>(0);
  return [=](const std::string&, const std::string& count, int, int) {
    if (IsCalibration(count)) return Leaves("100000.000000");
    // The list starts over at its end. With three records and three ratings, VELO*32 gets the same
    // three as VELO*16.
    return Leaves(testRecords.at((*next)++ % testRecords.size()));
  };
}

// The list of processors stays empty, so passes are recorded without one unless a test fills it
// in.
MeasureSetup SetupOf(RunOptions options, int16_t cpuClass = 4) {
  MeasureSetup setup;
  setup.cpuClass = cpuClass;
  setup.options = options;
  return setup;
}

TEST(Measure, EachTestIsCalibratedOnceAndRatedByEveryTestPassAskedFor) {
  ScriptedCopies host(1, RatesInTurn({"1757000.000000", "3514000.000000", "5271000.000000"}));
  RunOptions options;
  options.repeat = 3;
  RunRecord run;
  Measure(host, host, SetupOf(options), run);
  // The calibration finds 100000 loops a second, and the 300000 loops of each test pass are three
  // seconds at that speed. One calibration serves all three ratings of a test, and the lines are
  // compared whole, redirects included.
  EXPECT_EQ(host.lines, (std::vector<std::string>{
                            "kv1.exe 30000 > nul", "kv1.exe 300000 > nul", "kv1.exe 300000 > nul",
                            "kv1.exe 300000 > nul", "kv34.exe 30000", "kv34.exe 300000 > nul",
                            "kv34.exe 300000 > nul", "kv34.exe 300000 > nul"}));
  EXPECT_EQ(run.cpuName, "i486");
  EXPECT_EQ(run.velo16.program, "kv1.exe");
  // A rating is the record over 1757, so 1757000 gives 1000.
  EXPECT_EQ(RatingMips(run.velo16), (std::vector<double>{1000.0, 2000.0, 3000.0}));
  EXPECT_EQ(RatingMips(run.velo32), (std::vector<double>{1000.0, 2000.0, 3000.0}));
  ASSERT_NE(SummaryOf(run.velo16), nullptr);
  EXPECT_EQ(SummaryOf(run.velo16)->median, 2000.0);
  const CopyPass& pass = run.velo16.ratings[1].copies[0];
  EXPECT_EQ(pass.loops, 300000);
  EXPECT_EQ(pass.dhrystonesPerSecond, 3514000.0);
  // The seconds are worked out from the loops and the recorded rate, about 0.085 s here, and not
  // taken from a clock.
  EXPECT_DOUBLE_EQ(pass.seconds, 300000.0 / 3514000.0);
  EXPECT_FALSE(pass.processor);
  EXPECT_EQ(host.labels[0], "VELO*16 calibration");
  // Label 0 is the VELO*16 calibration and labels 1 to 3 are its ratings; the VELO*32 calibration
  // is label 4, so its first rating is label 5.
  EXPECT_EQ(host.labels[1], "VELO*16 rating 1 of 3 expected");
  EXPECT_EQ(host.labels[5], "VELO*32 rating 1 of 3 expected");
}

TEST(Measure, UntilStableStopsAtTheFirstPlannedLookWithANarrowIntervalOrAtTheMostRatings) {
  // Equal ratings: the interval has no width at the first look, after 8 of at most 20.
  ScriptedCopies steady(1, RatesInTurn({"1757000.000000"}));
  RunOptions options;
  options.untilStable = 1.0;
  options.maxRepeat = 20;
  options.only = OnlyTest::kVelo16;
  RunRecord run;
  Measure(steady, steady, SetupOf(options), run);
  EXPECT_EQ(run.velo16.ratings.size(), 8u);
  ASSERT_TRUE(run.velo16.stability);
  EXPECT_TRUE(run.velo16.stability->reached);
  // These are the looks planned for at most 20 ratings, not the looks made: the measurement
  // stopped at the first.
  EXPECT_EQ(run.velo16.stability->looks, 5);
  EXPECT_EQ(steady.labels[1], "VELO*16 rating 1 (at most 20) expected");

  // Ratings that swing by half never get within 1%.
  ScriptedCopies swinging(1, RatesInTurn({"1757000.000000", "3514000.000000"}));
  // With the limit at 8 the ratings end there although they alternate between 1000 and 2000. The
  // record of the first measurement is used again, so its reached stability must be replaced.
  options.maxRepeat = 8;
  Measure(swinging, swinging, SetupOf(options), run);
  EXPECT_EQ(run.velo16.ratings.size(), 8u);
  EXPECT_FALSE(run.velo16.stability->reached);
  EXPECT_TRUE(run.velo32.missing);
}

TEST(Measure, CopiesAreSummedWithTheirProcessorsAndASecondsPassIsSizedToIt) {
  // The second copy runs at half the speed of the first, in calibration and test alike, so each
  // copy needs a loop count of its own. Copies are numbered from 0 here and from 1 in the record.
  ScriptedCopies host(2, [](const std::string&, const std::string& count, int copy, int) {
    if (IsCalibration(count)) return Leaves(copy == 0 ? "100000.000000" : "50000.000000");
    return Leaves(copy == 0 ? "1757000.000000" : "878500.000000",
                  copy == 1 ? "KV1.EXE: warning: the pass lasted 0.100 s\n" : "");
  });
  RunOptions options;
  options.copies = 2;
  options.seconds = 0.5;
  options.only = OnlyTest::kVelo16;
  MeasureSetup setup = SetupOf(options);
  // Processors are given in the order of the copies: the first copy has 3, the second 7.
  setup.processors = {3, 7};
  RunRecord run;
  Measure(host, host, setup, run);
  ASSERT_EQ(run.velo16.ratings.size(), 1u);
  const Rating& r = run.velo16.ratings[0];
  // The copies' 1757000 and 878500 give 1000 and 500 MIPS, and the rating is their sum.
  EXPECT_EQ(r.mips, 1500.0f);
  ASSERT_EQ(r.copies.size(), 2u);
  EXPECT_EQ(r.copies[0].copy, 1);
  // Half a second at 100000 loops a second is 50000 loops, and at the second copy's 50000 it is
  // 25000.
  EXPECT_EQ(r.copies[0].loops, 50000);
  EXPECT_EQ(r.copies[1].loops, 25000);
  EXPECT_EQ(r.copies[0].processor, 3);
  EXPECT_EQ(r.copies[1].processor, 7);
  EXPECT_EQ(r.copies[0].warning, "");
  // The warning is kept with the copy that wrote it, without the line's ending newline.
  EXPECT_EQ(r.copies[1].warning, "KV1.EXE: warning: the pass lasted 0.100 s");
}

// What a program writes on standard error is kept on one line of at most kLongestWarning
// bytes, cut before a character that does not fit, so that no record outgrows what kvrate
// reads back.
TEST(Measure, AWarningIsKeptOnOneLineAndCutToTheLongestARecordHolds) {
  // 150 letters, then "é" (two bytes) from byte 156 on: the cut falls inside it.
  const std::string said = std::string(155, 'a') + "\n\xC3\xA9" + std::string(200, 'b') + "\n";
  ScriptedCopies host(1, [&](const std::string&, const std::string& count, int, int) {
    return Leaves(IsCalibration(count) ? "100000.000000" : "1757000.000000", said);
  });
  RunOptions options;
  options.only = OnlyTest::kVelo16;
  RunRecord run;
  Measure(host, host, SetupOf(options), run);
  ASSERT_EQ(run.velo16.ratings.size(), 1u);
  const std::string& kept = run.velo16.ratings[0].copies[0].warning;
  EXPECT_EQ(kept, std::string(155, 'a') + " ...");
  EXPECT_LE(kept.size(), kLongestWarning);
}

TEST(Measure, EachRatingKeepsItsProgramsUsageAndTheMachineOverItsPassAndIsJudgedByThem) {
  // The second test pass runs on a machine with steal; the third pass's program had half a
  // processor.
  ScriptedCopies host(1, [](const std::string&, const std::string& count, int, int run) {
    Outcome o = Leaves(IsCalibration(count) ? "100000.000000" : "1757000.000000");
    pc::ChildUsage usage;
    usage.wallSeconds = 2.0;
    // Run 1 is the calibration, so run 4 is the third rating. Its share is (0.9 + 0.01) / 2.0 =
    // 0.455; the other runs have (1.98 + 0.01) / 2.0 = 0.995.
    usage.userSeconds = run == 4 ? 0.9 : 1.98;
    usage.systemSeconds = 0.01;
    usage.voluntarySwitches = 3;
    usage.involuntarySwitches = 40;
    usage.processorAtStart = 5;
    usage.processorAtEnd = 6;
    o.result.usage = usage;
    return o;
  });
  host.conditions = [](int run) {
    PassConditions c;
    c.seconds = 2.0;
    // Run 3 is the second rating. Only one cause is given to each disturbed pass, so each must end
    // up with exactly one disturbance of its own kind.
    c.stealPercent = run == 3 ? 3.5 : 0.5;
    c.loadAtStart = 1.0;
    c.ownLoadAtStart = 0.5;
    return std::optional<PassConditions>(c);
  };
  RunOptions options;
  options.repeat = 3;
  options.only = OnlyTest::kVelo16;
  RunRecord run;
  // The host facts go in before the call, since the ratings come out of Measure already judged.
  run.host.usableProcessors = {0, 1, 2, 3};
  Measure(host, host, SetupOf(options), run);
  ASSERT_EQ(run.velo16.ratings.size(), 3u);
  const Rating& first = run.velo16.ratings[0];
  ASSERT_TRUE(first.copies[0].usage);
  EXPECT_EQ(first.copies[0].usage->involuntarySwitches, 40);
  EXPECT_EQ(first.copies[0].usage->processorAtEnd, 6);
  ASSERT_TRUE(first.conditions);
  EXPECT_EQ(first.conditions->stealPercent, 0.5);
  EXPECT_TRUE(first.disturbances.empty());
  ASSERT_EQ(run.velo16.ratings[1].disturbances.size(), 1u);
  EXPECT_EQ(run.velo16.ratings[1].disturbances[0].kind, Disturbance::Kind::kSteal);
  ASSERT_EQ(run.velo16.ratings[2].disturbances.size(), 1u);
  EXPECT_EQ(run.velo16.ratings[2].disturbances[0].kind, Disturbance::Kind::kShare);
  // This counts disturbed passes: the second and the third, with the first left out.
  EXPECT_EQ(DisturbedCount(run.velo16), 2);
}

TEST(Measure, ATestPassThatMeasuredNoRateRunsAgainAndSaysSo) {
  // The program ends with status 2 and an empty record, as one whose clock gave no net time.
  const auto nothing = [] {
    Outcome o = Leaves("", "KV1.EXE: the net time of 0.0327 s is under one timer tick\n");
    o.result.end.status = 2;
    return o;
  };
  ScriptedCopies host(1, [&](const std::string&, const std::string& count, int, int run) {
    if (IsCalibration(count)) return Leaves("100000.000000");
    // Run 2 is the first test pass. Its repeat is run 3, which gives the first rating, and run 4
    // gives the second.
    return run == 2 ? nothing() : Leaves("1757000.000000");
  });
  RunOptions options;
  options.repeat = 2;
  options.only = OnlyTest::kVelo16;
  RunRecord run;
  Measure(host, host, SetupOf(options), run);
  // The failed run leaves no rating of its own, so there are still exactly the two asked for.
  EXPECT_EQ(RatingMips(run.velo16), (std::vector<double>{1000.0, 1000.0}));
  EXPECT_EQ(host.again, std::vector<std::string>{
                            "kv1.exe ended with status 2 in the VELO*16 test pass: KV1.EXE: the "
                            "net time of 0.0327 s is under one timer tick; the pass runs again"});
  // A program that never measures a rate ends the measurement after its third run.
  ScriptedCopies never(1, [&](const std::string&, const std::string& count, int, int) {
    return IsCalibration(count) ? Leaves("100000.000000") : nothing();
  });
  EXPECT_THROW(Measure(never, never, SetupOf(options), run), passes::PassFailure);
  // Only a run that is followed by another is announced. Of three failed runs the first two are,
  // and the third throws.
  EXPECT_EQ(never.again.size(), 2u);
}

TEST(Measure, A32BitProgramThatCannotStartLeavesVelo32MissingAndVelo16Rated) {
  ScriptedCopies host(1, [](const std::string& program, const std::string& count, int, int) {
    if (program == "kv34.exe") {
      // The program did not start, so the outcome has no record and the end carries the system's
      // reason, which becomes the detail of the missing test.
      Outcome o;
      o.result.end.how = How::kNotStarted;
      o.result.end.reason = "Exec format error";
      return o;
    }
    return Leaves(IsCalibration(count) ? "100000.000000" : "1757000.000000");
  });
  RunRecord run;
  Measure(host, host, SetupOf({}), run);
  EXPECT_EQ(RatingMips(run.velo16), std::vector<double>{1000.0});
  ASSERT_TRUE(run.velo32.missing);
  EXPECT_EQ(run.velo32.missing->why, Absence::kCannotStart);
  EXPECT_EQ(run.velo32.missing->detail, "Exec format error");
  // The run has a result in VELO*16, so the absence is told by an exit status of its own and not
  // by an exception.
  EXPECT_EQ(StatusOf(run), ExitStatus::kNo32Bit);

  // Below the 80386 there is no 32-bit test, and the 16-bit program is the class's own.
  ScriptedCopies old(1, RatesInTurn({"1757000.000000"}));
  // The record is filled a second time, so the reason for the missing test has to change from the
  // program's failure to the processor class.
  Measure(old, old, SetupOf({}, 2), run);
  EXPECT_EQ(old.lines.front(), "kv2.exe 5000 > nul");
  EXPECT_EQ(run.velo32.missing->why, Absence::kBelow80386);
}

TEST(Measure, A16BitProgramThatCannotStartEndsTheMeasurement) {
  ScriptedCopies host(1, [](const std::string&, const std::string&, int, int) {
    Outcome o;
    o.result.end.how = How::kNotStarted;
    o.result.end.reason = "Exec format error";
    return o;
  });
  RunRecord run;
  try {
    // The VELO*16 calibration is the first pass and the 16-bit program is required, so nothing can
    // be kept and the failure leaves Measure as an exception.
    Measure(host, host, SetupOf({}), run);
    FAIL() << "measured";
  } catch (const passes::PassFailure& f) {
    EXPECT_EQ(StatusOf(f), ExitStatus::kNoResult);
    // The number of copies is 1, so the text does not say which copy failed.
    EXPECT_EQ(PassFailureText(f, 1),
              "kv1.exe cannot start on this host (Exec format error) in the VELO*16 "
              "calibration");
  }
}

// A test pass that measured no time (status 2, an empty record) is run again, as a short pass
// on a busy machine may need; a pass that measures nothing in every run ends with status 4.
TEST(Measure, ATestPassThatMeasuredNothingIsRunAgainAndOnlyRepeatedFailureEndsTheRun) {
  const auto nothingIn = [](std::vector<int> runs) {
    // The list is captured by value, because the returned script outlives the parameter it came
    // from.
    return [=](const std::string&, const std::string& count, int, int run) {
      if (IsCalibration(count)) return Leaves("100000.000000");
      if (std::count(runs.begin(), runs.end(), run) == 0) return Leaves("1757000.000000");
      Outcome o = Leaves("", "KV1.EXE: the net time is not above zero; no rate measured\n");
      o.result.end.status = 2;
      return o;
    };
  };
  RunOptions options;
  options.repeat = 2;
  options.only = OnlyTest::kVelo16;
  ScriptedCopies once(1, nothingIn({2}));
  RunRecord run;
  Measure(once, once, SetupOf(options), run);
  EXPECT_EQ(RatingMips(run.velo16), (std::vector<double>{1000.0, 1000.0}));
  EXPECT_EQ(once.runs, 4) << "a calibration, a test pass run twice and one run once";

  // Runs 2 to 4 are the three tries of the first test pass. The second rating that the options ask
  // for is never begun.
  ScriptedCopies always(1, nothingIn({2, 3, 4}));
  try {
    Measure(always, always, SetupOf(options), run);
    FAIL() << "measured";
  } catch (const passes::PassFailure& f) {
    EXPECT_EQ(StatusOf(f), ExitStatus::kNoResult);
    // The text is that of the last failure and does not end with the words that the pass runs
    // again.
    EXPECT_EQ(PassFailureText(f, 1),
              "kv1.exe ended with status 2 in the VELO*16 test pass: KV1.EXE: the net time is "
              "not above zero; no rate measured");
  }
  // One calibration and three tries; a fourth try would make it 5.
  EXPECT_EQ(always.runs, 4);
}

struct FailureCase {
  const char* name;
  passes::PassFailure::Kind kind;
  // How many copies the run has, not which one failed. Above 1 the text names the copy.
  int copies;
  const char* text;
};

TEST(PassFailureTextTest, SaysWhatTheProgramDidInWhichPassAndWhatItWrote) {
  using Kind = passes::PassFailure::Kind;
  const FailureCase cases[] = {
      {"status", Kind::kFailedStatus, 1,
       "kv34.exe ended with status 2 in the VELO*32 test pass: KV3.EXE: the work check failed"},
      {"signal", Kind::kKilled, 2,
       "kv34.exe was killed by SIGXFSZ in the VELO*32 test pass (copy 2): KV3.EXE: the work "
       "check failed"},
      {"limit", Kind::kPastTimeLimit, 1,
       "kv34.exe ran past its time limit of 60 s and was ended with everything it started in "
       "the VELO*32 test pass: KV3.EXE: the work check failed"},
      {"memory", Kind::kStartFailed, 1,
       "the system had too little memory to start kv34.exe in the VELO*32 test pass: KV3.EXE: "
       "the work check failed"},
  };
  // Each case gets the same fields filled in, so the text has to pick what its kind calls for: the
  // status, the signal's name, the time limit or the memory error.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    passes::PassFailure f(c.kind, Pass::k32Test, "kv34.exe");
    // Counted from 0, so it is shown as copy 2, and only in the case that has two copies.
    f.copy = 1;
    f.end.status = 2;
    f.end.reason = "SIGXFSZ";
    f.limitSeconds = 60.0;
    f.startError = pc::kOutOfMemory;
    // Only the first line of what the program wrote goes into the text; the second must not show
    // up.
    f.errors = "KV3.EXE: the work check failed\nsecond line\n";
    EXPECT_EQ(PassFailureText(f, c.copies), c.text);
    EXPECT_EQ(StatusOf(f),
              c.kind == Kind::kStartFailed ? ExitStatus::kFailed : ExitStatus::kNoResult);
  }
}

// A start refused for want of open files or processes names the limit and does not blame the
// host, also for the 32-bit program; only a program the host cannot run leaves VELO*32
// missing.
TEST(PassFailureTextTest, AStartRefusedForWantOfAResourceSaysWhichAndIsTheSystemsRefusal) {
  struct Case {
    const char* name;
    passes::PassFailure::Kind kind;
    int error;
    const char* text;
    ExitStatus status;
  };
  using Kind = passes::PassFailure::Kind;
  // The error number decides, not the kind. Two cases of kCannotStart, EAGAIN and EACCES, end with
  // different statuses: the first is a limit of the system and gives kFailed, the second gives
  // kNoResult.
  const Case cases[] = {
      {"open files", Kind::kStartFailed, EMFILE,
       "the system could not start kv34.exe: too many open files for one process (the open-file "
       "limit, ulimit -n) in the VELO*32 calibration",
       ExitStatus::kFailed},
      {"processes", Kind::kCannotStart, EAGAIN,
       "the system could not start kv34.exe: no more processes (the process limit of the user, "
       "ulimit -u, or of the system) in the VELO*32 calibration",
       ExitStatus::kFailed},
      {"system files", Kind::kStartFailed, ENFILE,
       "the system could not start kv34.exe: too many open files in the whole system in the "
       "VELO*32 calibration",
       ExitStatus::kFailed},
      {"no right", Kind::kCannotStart, EACCES,
       "kv34.exe could not be started (Permission denied) in the VELO*32 calibration",
       ExitStatus::kNoResult},
      {"no 32-bit support", Kind::kCannotStart, ENOEXEC,
       "kv34.exe cannot start on this host (Permission denied) in the VELO*32 calibration",
       ExitStatus::kNoResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    passes::PassFailure f(c.kind, Pass::k32Calibration, "kv34.exe");
    f.systemError = c.error;
    // The reason is the same in every case, so the texts can differ only through the kind and the
    // error number. That is why the ENOEXEC case also shows "Permission denied".
    f.end.reason = "Permission denied";
    EXPECT_EQ(PassFailureText(f, 1), c.text);
    EXPECT_EQ(StatusOf(f), c.status);
  }
  // The same errors are taken through Measure, where the 32-bit program meets them after VELO*16
  // was rated. Each must end the measurement and not be recorded as a missing VELO*32, since none
  // of them says that the host cannot run the program.
  for (int error : {EMFILE, EAGAIN, EACCES}) {
    SCOPED_TRACE(error);
    ScriptedCopies host(1, [error](const std::string& program, const std::string& count, int, int) {
      if (program == "kv34.exe") {
        Outcome o;
        o.result.end.how = How::kNotStarted;
        o.result.end.reason = std::strerror(error);
        // This number tells a refusal by the system from a program the host cannot run; the
        // reason's text alone does not.
        o.result.systemError = error;
        return o;
      }
      return Leaves(IsCalibration(count) ? "100000.000000" : "1757000.000000");
    });
    RunRecord run;
    EXPECT_THROW(Measure(host, host, SetupOf({}), run), passes::PassFailure);
  }
}

// kvlite's runner on the test face and kvrate's measurement, fed the same records by the
// same programs, run the same counts and give the same ratings.
TEST(Measure, KvliteAndKvrateRateTheSameRecordsToTheSameNumbers) {
  const std::string calibration = "123456.789000", test16 = "28117345.678901",
                    test32 = "30000001.234567";
  kvtest::ScreenTest t;
  for (const char* name : {"KV1.EXE", "KV34.EXE"}) {
    const std::string test = std::string(name) == "KV1.EXE" ? test16 : test32;
    // The programs are added under upper-case names, while the command lines that start them use
    // lower case.
    t.machine.AddProgram(
        name, [=](pc::TestMachine& m, const std::vector<std::string>& args, std::string&) {
          m.WriteFile("KV&&VVVQ.$$$", IsCalibration(args.at(0)) ? calibration : test);
          return 0;
        });
  }
  t.s().cpuClass = 4;
  kv::RunTestPasses(t.s());

  ScriptedCopies host(1, [&](const std::string& program, const std::string& count, int, int) {
    if (IsCalibration(count)) return Leaves(calibration);
    return Leaves(program == "kv1.exe" ? test16 : test32);
  });
  RunRecord run;
  Measure(host, host, SetupOf({}), run);

  // The command lines hold the loop counts, so equal lists mean that both sides sized and ordered
  // their passes alike.
  EXPECT_EQ(host.lines, t.machine.commandLines);
  ASSERT_EQ(run.velo16.ratings.size(), 1u);
  ASSERT_EQ(run.velo32.ratings.size(), 1u);
  // The floats are compared exactly. A tolerance would hide a difference in how the two sides
  // round.
  EXPECT_EQ(run.velo16.ratings[0].mips, t.s().mips16);
  EXPECT_EQ(run.velo32.ratings[0].mips, t.s().mips32);
  // The division is done in double and narrowed once at the end, giving about 16003.04. Narrowing
  // the record first could change the last digit.
  EXPECT_EQ(run.velo16.ratings[0].mips, static_cast<float>(28117345.678901 / 1757.0));
}

}  // namespace
