// The test runner on the test face: command lines by CPU class, status words, the cursor
// during a pass, the test pass sized from the calibration, the MIPS rating, the numbered
// error of every failure of a pass with what its dialog names, and the time limits on the
// machine's virtual clock.
#include "frontend/flow/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include "frontend/screen/run_error.h"
#include "passes/passes.h"
#include "pc/errors.h"
#include "tests/support/screen_test.h"

namespace {

using Args = std::vector<std::string>;

constexpr const char* kResultOnDisk = "KV&&VVVQ.$$$";  // as a test program spells it

// Tells a calibration pass from a test pass by its loop count alone: 2000 for classes 0 and 1,
// 5000 for class 2, 15000 for class 3 and 30000 for class 4. A test that picks its own calibration
// rate must not let the test pass come out at one of these counts, or the fake would answer it as
// a calibration.
bool IsCalibrationCount(const std::string& count) {
  return count == "2000" || count == "5000" || count == "15000" || count == "30000";
}

// A test program that writes one rate for its calibration pass and another for its test pass.
pc::TestMachine::Program WritesRates(std::string calibrationRate, std::string testRate) {
  // The machine keeps this program and calls it long after WritesRates has returned, so both
  // strings are captured by value.
  return [=](pc::TestMachine& m, const Args& args, std::string&) {
    m.WriteFile(kResultOnDisk, IsCalibrationCount(args.at(0)) ? calibrationRate : testRate);
    return 0;
  };
}

// The status of 2 goes with a missing record on purpose: the failure cases expect error 242 after
// a single run here, while a status of 2 with an empty record is run three times and gives 240.
pc::TestMachine::Program WritesNothing() {
  return [](pc::TestMachine&, const Args&, std::string&) { return 2; };
}

// A test program that writes its rates and then ends as the test says on its test pass.
pc::TestMachine::Program TestPassEnds(pc::TestMachine::FakeEnd end,
                                      std::string testRecord = "17570.000000") {
  return [=](pc::TestMachine& m, const Args& args, std::string&) -> pc::TestMachine::FakeEnd {
    const bool calibration = IsCalibrationCount(args.at(0));
    // The calibration succeeds whatever end the test asks for, so the runner gets as far as the
    // test pass, sized at 3000 by the rate of 1000.
    m.WriteFile(kResultOnDisk, calibration ? "1000.000000" : testRecord);
    return calibration ? pc::TestMachine::FakeEnd(0) : end;
  };
}

struct RunnerTest : ::testing::Test {
  kvtest::ScreenTest t;
  // A reference into t, so t has to stay declared before it.
  kv::Session& s = t.s();
  // With the defaults the test pass gets a count of 3 * 1000 = 3000, and the rating is 17570 /
  // 1757 = 10.
  void InstallAll(const std::string& calibrationRate = "1000.000000",
                  const std::string& testRate = "17570.000000") {
    // The programs go in under upper-case names while the runner's command lines use lower case,
    // so these tests also rely on the machine matching names without regard to case.
    for (const char* name : {"KV1.EXE", "KV2.EXE", "KV34.EXE"})
      t.machine.AddProgram(name, WritesRates(calibrationRate, testRate));
  }
  // Runs the passes; the error number, or 0 when they ended normally.
  int Run(int16_t cpuClass) {
    s.cpuClass = cpuClass;
    try {
      kv::RunTestPasses(s);
    } catch (const kv::RunError& e) {
      // Only a RunError becomes a number; an exception of another type leaves Run and fails the
      // test.
      return e.number;
    }
    return 0;
  }
};

struct ClassCase {
  int16_t cpuClass;
  const char* cpuName;
  std::vector<std::string> commandLines;
};

// RunnerTest is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CommandLinesTest : public RunnerTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(CommandLinesTest, RunsThePassesOfTheClassInOrder) {
  const ClassCase& c = GetParam();
  InstallAll();
  ASSERT_EQ(Run(c.cpuClass), 0);
  EXPECT_EQ(t.machine.commandLines, c.commandLines);
  EXPECT_EQ(s.cpuName, c.cpuName);
  EXPECT_FLOAT_EQ(s.mips16, 10.0f);
  EXPECT_EQ(s.mips32, c.cpuClass > 2 ? 10.0f : 0.0f);
  EXPECT_FALSE(t.machine.CanOpenForReading(passes::kResultFile));
}

INSTANTIATE_TEST_SUITE_P(
    ByClass, CommandLinesTest,
    ::testing::Values(ClassCase{0, "8088", {"kv1.exe 2000 > nul", "kv1.exe 3000 > nul"}},
                      ClassCase{1, "80186", {"kv1.exe 2000 > nul", "kv1.exe 3000 > nul"}},
                      ClassCase{2, "80286", {"kv2.exe 5000 > nul", "kv2.exe 3000 > nul"}},
                      ClassCase{3,
                                "80386",
                                {"kv1.exe 15000 > nul", "kv1.exe 3000 > nul", "kv34.exe 15000",
                                 "kv34.exe 3000 > nul"}},
                      ClassCase{4,
                                "i486",
                                {"kv1.exe 30000 > nul", "kv1.exe 3000 > nul", "kv34.exe 30000",
                                 "kv34.exe 3000 > nul"}}),
    [](const auto& info) {
      return "Class" + std::to_string(info.param.cpuClass) + "_" + info.param.cpuName;
    });

TEST_F(RunnerTest, StatusWordAndCursorDuringEachPass) {
  struct Seen {
    std::string status;
    std::string colours;
    int row, col;
    bool cursorVisible;
    int cursorStart, cursorStop;
  };
  std::vector<Seen> seen;
  // The witness stands in for both programs, so it sees the screen and the cursor at the moment a
  // pass is running, which cannot be checked once Run has returned.
  auto witness = [&](pc::TestMachine& m, const Args& args, std::string&) {
    // Columns 44 to 57 are 14 cells, the exact width of both status words. The blanks around
    // "Testing..." wipe out the longer "Calibrating..." that stood there before.
    seen.push_back({kvtest::Cells(m, 10, 44, 57), kvtest::ColourRow(m, 10, 44, 57), m.CursorRow(),
                    m.CursorCol(), m.CursorVisible(), m.CursorStart(), m.CursorStop()});
    m.WriteFile(kResultOnDisk, IsCalibrationCount(args.at(0)) ? "1000.000000" : "1757.000000");
    return 0;
  };
  t.machine.AddProgram("kv1.exe", witness);
  t.machine.AddProgram("kv34.exe", witness);
  ASSERT_EQ(Run(3), 0);
  ASSERT_EQ(seen.size(), 4u);
  const char* status[] = {"Calibrating...", "  Testing...  ", "Calibrating...", "  Testing...  "};
  // Yellow, bright white, light magenta, light red, all blinking on black.
  const char* colours[] = {"8Ex14", "8Fx14", "8Dx14", "8Cx14"};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].status, status[i]);
    EXPECT_EQ(seen[i].colours, colours[i]);
    // The cursor is parked here because the 32-bit calibration pass is not redirected and prints
    // from this position.
    EXPECT_EQ(seen[i].row, 20);
    EXPECT_EQ(seen[i].col, 59);
    EXPECT_FALSE(seen[i].cursorVisible);
    EXPECT_EQ(seen[i].cursorStart, 8);
    EXPECT_EQ(seen[i].cursorStop, 0);
  }
  EXPECT_FALSE(t.machine.CursorVisible());
  EXPECT_EQ(t.machine.CursorStart(), 5);
  EXPECT_EQ(t.machine.CursorStop(), 6);
}

TEST_F(RunnerTest, CalibrationSizesTheTestPassAndTheRatingIsTheRateOver1757) {
  InstallAll("12345.600000", "17570.000000");
  ASSERT_EQ(Run(2), 0);
  // Three times the calibration rate with the fraction dropped: 3 * 12345.6 = 37036.8 gives 37036.
  EXPECT_EQ(t.machine.commandLines.at(1), "kv2.exe 37036 > nul");
  EXPECT_EQ(s.mips16, 10.0f);
}

// The VELO*16 rating is known as soon as its test pass ends, also when a later pass fails.
// The dialog of a rate its run cannot have measured gives both times.
TEST_F(RunnerTest, ARateItsRunCannotHaveMeasuredKeepsWhatItClaimedAndWhatItRan) {
  InstallAll();
  t.machine.AddProgram("KV1.EXE", TestPassEnds(pc::TestMachine::FakeEnd(0).Timed(), "100.000000"));
  EXPECT_EQ(Run(0), pc::kUntrustedResult);
  EXPECT_DOUBLE_EQ(s.failedPass.claimedSeconds, 30.0);
  EXPECT_DOUBLE_EQ(s.failedPass.ranSeconds, 0.1);
  EXPECT_FLOAT_EQ(s.mips16, 0.0f) << "nothing rated";
}

// The VELO*16 rating is known as soon as its test pass ends, also when a later pass fails.
TEST_F(RunnerTest, Velo16RatingStandsWhenThe32BitPassFails) {
  t.machine.AddProgram("kv1.exe", WritesRates("1000.000000", "1757.000000"));
  t.machine.AddProgram("kv34.exe", WritesNothing());
  EXPECT_FALSE(s.velo16Measured);
  // The 32-bit calibration leaves no record, so the run ends in an error after both 16-bit passes
  // are done. The number itself is checked in the failure cases.
  EXPECT_NE(Run(4), 0);
  EXPECT_TRUE(s.velo16Measured);
  EXPECT_FLOAT_EQ(s.mips16, 1.0f);
}

// A kernel that runs no 32-bit program refuses kv34.exe, a 32-bit program of the processor,
// as no program of its format: the run ends with VELO*16 alone, its dialog shown once over
// the results window, which is taken back, and never under the test option. A file that is
// no program at all is the error of a program that cannot start.
TEST_F(RunnerTest, AKernelThatRefusesThe32BitProgramLeavesVelo16AloneAndSaysSoOnce) {
  using FakeEnd = pc::TestMachine::FakeEnd;
  struct Case {
    const char* name;
    FakeEnd refusal;
    bool testOption;
    int error;
    long dialogs;
  };
  const Case cases[] = {
      {"KernelWithout32BitSupport", FakeEnd::No32BitSupport(), false, 0, 1},
      {"UnderTheTestOption", FakeEnd::No32BitSupport(), true, 0, 0},
      {"FileOfNoFormat", FakeEnd::NotStarted("Exec format error", ENOEXEC), false, pc::kCannotStart,
       0},
      {"NoRightToRunIt", FakeEnd::NotStarted("Permission denied", EACCES), false, pc::kCannotStart,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::ScreenTest fresh;
    kv::Session& session = fresh.s();
    session.autoContinue = c.testOption;
    fresh.machine.AddProgram("kv1.exe", WritesRates("1000.000000", "1757.000000"));
    fresh.machine.AddProgram(
        "kv34.exe", [&](pc::TestMachine&, const Args&, std::string&) { return c.refusal; });
    // The dialog sounds its tone and waits for a key.
    auto dialogsShown = [&] {
      return std::count_if(fresh.machine.tones.begin(), fresh.machine.tones.end(),
                           [](const pc::TestMachine::Tone& tone) { return tone.frequency == 900; });
    };
    fresh.machine.AddChar('x', 1e6);
    session.cpuClass = 4;
    int error = 0;
    try {
      kv::RunTestPasses(session);
    } catch (const kv::RunError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(dialogsShown(), c.dialogs);
    if (c.error != 0) continue;
    EXPECT_TRUE(session.no32BitPrograms);
    EXPECT_FLOAT_EQ(session.mips16, 1.0f);
    EXPECT_EQ(session.mips32, 0.0f);
    EXPECT_EQ(kvtest::ScreenText(fresh.machine).find("32-bit programs"), std::string::npos)
        << "the dialog is not taken back";
    // A second run, after a warning's Continue, says nothing again.
    kv::RunTestPasses(session);
    EXPECT_EQ(dialogsShown(), c.dialogs);
    EXPECT_EQ(session.mips32, 0.0f);
  }
}

TEST_F(RunnerTest, UnredirectedCalibrationPassPrintsAtTheCursor) {
  t.machine.AddProgram("kv1.exe", WritesRates("1000.000000", "1757.000000"));
  t.machine.AddProgram("kv34.exe", [](pc::TestMachine& m, const Args& args, std::string& out) {
    // Both 32-bit passes produce this text, but the command line of the test pass sends it to nul.
    out = "OS386";
    m.WriteFile(kResultOnDisk, IsCalibrationCount(args.at(0)) ? "1000.000000" : "1757.000000");
    return 0;
  });
  ASSERT_EQ(Run(4), 0);
  // Only the 32-bit calibration pass shows its output, from row 20, column 59.
  EXPECT_EQ(kvtest::Cells(t.machine, 20, 59, 63), "OS386");
  // Text from the redirected test pass would have followed the first "OS386" in these columns.
  EXPECT_EQ(kvtest::Cells(t.machine, 20, 64, 68), "     ");
}

struct FailureCase {
  const char* name;
  std::function<void(pc::TestMachine&)> setUp;
  int16_t cpuClass;
  // Zero means that the passes end normally in spite of the set-up.
  int error;
  // Counts attempts, so a start that fails and each repeated run of a disturbed or empty pass are
  // included. A missing program gives 0, because the files are checked before the first pass
  // starts.
  size_t commandsRun;
  const char* checkedFile;
  // Empty when no pass ran and failed, which covers a missing file and a start refused with a DOS
  // error number.
  const char* failedProgram;
};

class PassFailureTest : public RunnerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PassFailureTest, RaisesTheErrorOfTheFailure) {
  const FailureCase& c = GetParam();
  InstallAll();
  // Runs after InstallAll so that it can remove a working program or put a failing one in its
  // place under the same name.
  c.setUp(t.machine);
  EXPECT_EQ(Run(c.cpuClass), c.error);
  EXPECT_EQ(t.machine.commandLines.size(), c.commandsRun);
  EXPECT_EQ(s.checkedFile, c.checkedFile);
  EXPECT_EQ(s.failedPass.program, c.failedProgram);
  EXPECT_FALSE(t.machine.CanOpenForReading(passes::kResultFile));
}

using FakeEnd = pc::TestMachine::FakeEnd;

INSTANTIATE_TEST_SUITE_P(
    Failures, PassFailureTest,
    ::testing::Values(
        FailureCase{"Missing16BitProgram", [](pc::TestMachine& m) { m.RemoveProgram("kv1.exe"); },
                    3, 53, 0, "kv1.exe", ""},
        FailureCase{"Missing32BitProgram", [](pc::TestMachine& m) { m.RemoveProgram("kv34.exe"); },
                    4, 53, 0, "kv34.exe", ""},
        FailureCase{"Missing32BitProgramOnAn80286GoesUnnoticed",
                    [](pc::TestMachine& m) { m.RemoveProgram("kv34.exe"); }, 2, 0, 2, "kv2.exe",
                    ""},
        // The earlier passes' record must not count for a program that wrote nothing.
        FailureCase{"32BitProgramLeavesNoResult",
                    [](pc::TestMachine& m) { m.AddProgram("KV34.EXE", WritesNothing()); }, 3, 242,
                    3, "kv34.exe", "kv34.exe"},
        FailureCase{"LeftoverResultFileIsNotRead",
                    [](pc::TestMachine& m) {
                      m.WriteFile(kResultOnDisk, "99999.000000");
                      m.AddProgram("KV1.EXE", WritesNothing());
                    },
                    0, 242, 1, "kv1.exe", "kv1.exe"},
        FailureCase{"GoodRecordButStatusOne",
                    [](pc::TestMachine& m) { m.AddProgram("KV1.EXE", TestPassEnds(1)); }, 0, 240, 2,
                    "kv1.exe", "kv1.exe"},
        // A test pass that measures nothing in each of its three runs.
        FailureCase{"TestPassMeasuredNothing",
                    [](pc::TestMachine& m) { m.AddProgram("KV1.EXE", TestPassEnds(2, "")); }, 1,
                    240, 4, "kv1.exe", "kv1.exe"},
        FailureCase{"KilledBySignal",
                    [](pc::TestMachine& m) {
                      m.AddProgram("KV34.EXE", TestPassEnds(FakeEnd::Killed(25, "SIGXFSZ"), "29"));
                    },
                    3, 241, 4, "kv34.exe", "kv34.exe"},
        FailureCase{"RecordIsNotARate",
                    [](pc::TestMachine& m) { m.AddProgram("KV1.EXE", TestPassEnds(0, "inf")); }, 0,
                    243, 2, "kv1.exe", "kv1.exe"},
        // 3000 loops at 100 a second claim 30 s of a run the system saw last 0.1 s.
        FailureCase{"RateItsRunCannotHaveMeasured",
                    [](pc::TestMachine& m) {
                      m.AddProgram("KV1.EXE", TestPassEnds(FakeEnd(0).Timed(), "100.000000"));
                    },
                    0, 247, 2, "kv1.exe", "kv1.exe"},
        FailureCase{"SystemCannotRunIt",
                    [](pc::TestMachine& m) {
                      m.AddProgram("KV34.EXE", [](pc::TestMachine&, const Args&, std::string&) {
                        return FakeEnd::NotStarted("Exec format error");
                      });
                    },
                    4, 244, 3, "kv34.exe", "kv34.exe"},
        FailureCase{"StoppedDuringEveryRun",
                    [](pc::TestMachine& m) {
                      m.AddProgram("KV1.EXE", TestPassEnds(FakeEnd(0).Disturbed(1)));
                    },
                    0, 245, 4, "kv1.exe", "kv1.exe"},
        FailureCase{
            "NeverEnds",
            [](pc::TestMachine& m) { m.AddProgram("KV1.EXE", TestPassEnds(FakeEnd::Endless())); },
            0, 246, 2, "kv1.exe", "kv1.exe"},
        FailureCase{"StartFailsForLackOfMemory",
                    [](pc::TestMachine& m) { m.startErrors["kv2.exe"] = 7; }, 2, 7, 1, "kv2.exe",
                    ""},
        FailureCase{"StartFails", [](pc::TestMachine& m) { m.startErrors["KV34.EXE"] = 5; }, 4, 5,
                    3, "kv34.exe", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, APassThatNeverEndsIsEndedAtItsLimitOnTheMachinesClock) {
  struct Case {
    const char* name;
    bool calibrationEndless;
    double limitSeconds;
  };
  for (const Case& c : {Case{"calibration", true, 60.0}, Case{"test pass", false, 60.0}}) {
    SCOPED_TRACE(c.name);
    // Each case needs its own machine, since the clock, the count of ended programs and the
    // session's failed pass would otherwise carry over.
    kvtest::ScreenTest fresh;
    double startedAtMs = -1;
    fresh.machine.AddProgram("KV1.EXE", [&](pc::TestMachine& m, const Args& args, std::string&) {
      const bool calibration = IsCalibrationCount(args.at(0));
      // The record is complete before the program hangs, so a good result must not excuse a pass
      // that does not end.
      m.WriteFile(kResultOnDisk, calibration ? "1000.000000" : "17570.000000");
      // The pass that is not under test ends normally. FakeEnd(0) is spelled out because both
      // returns of the lambda must have the same type.
      if (calibration != c.calibrationEndless) return FakeEnd(0);
      startedAtMs = m.NowMs();
      return FakeEnd::Endless();
    });
    fresh.s().cpuClass = 0;
    int error = 0;
    try {
      kv::RunTestPasses(fresh.s());
    } catch (const kv::RunError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, 246);
    // The program is ended once and not tried again, unlike a disturbed pass.
    EXPECT_EQ(fresh.machine.programsEnded, 1);
    EXPECT_EQ(fresh.s().failedPass.limitSeconds, c.limitSeconds);
    EXPECT_EQ(fresh.s().failedPass.end.how, pc::ProgramEnd::How::kPastLimit);
    // Ended when its limit ran out on the machine's clock, not before, not much later.
    EXPECT_GE(fresh.machine.NowMs() - startedAtMs, c.limitSeconds * 1000);
    // The 50 ms leave room for the step in which the runner looks at the clock: the end must fall
    // from 60000 to just under 60050 ms after the start.
    EXPECT_LT(fresh.machine.NowMs() - startedAtMs, c.limitSeconds * 1000 + 50);
  }
}

TEST_F(RunnerTest, ADisturbedPassIsRunAgainAndItsScreenTakenBack) {
  // The 32-bit calibration prints; its first run is stopped and continued.
  int calibrations = 0;
  t.machine.AddProgram("kv1.exe", WritesRates("1000.000000", "1757.000000"));
  t.machine.AddProgram("kv34.exe", [&](pc::TestMachine& m, const Args& args, std::string& out) {
    const bool calibration = IsCalibrationCount(args.at(0));
    m.WriteFile(kResultOnDisk, calibration ? "1000.000000" : "3514.000000");
    if (!calibration) return FakeEnd(0);
    // The count goes up here, so the next line already sees 1 for the first run and 2 for the
    // repeat.
    out = ++calibrations == 1 ? "disturbed" : "fine";
    return FakeEnd(0).Disturbed(calibrations == 1 ? 2 : 0);
  });
  ASSERT_EQ(Run(4), 0);
  // Only the disturbed calibration appears twice; the 16-bit passes before it are not repeated.
  EXPECT_EQ(t.machine.commandLines,
            (std::vector<std::string>{"kv1.exe 30000 > nul", "kv1.exe 3000 > nul", "kv34.exe 30000",
                                      "kv34.exe 30000", "kv34.exe 3000 > nul"}));
  // 3514 / 1757 = 2, from the test pass that follows the repeated calibration.
  EXPECT_EQ(s.mips32, 2.0f);
  // Moving the cursor back without restoring the cells would leave "fineurbed" here, so the blanks
  // show that the text of the first run was taken away.
  EXPECT_EQ(kvtest::Cells(t.machine, 20, 59, 67), "fine     ");
}

}  // namespace
