// The test runner on the test face: command lines by CPU class, status words, the cursor
// during a pass, the test pass sized from the calibration, the MIPS rating and the numbered
// error of every failure of a pass.
#include "frontend/flow/runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "frontend/screen/run_error.h"
#include "passes/passes.h"
#include "tests/support/screen_test.h"

namespace {

using Args = std::vector<std::string>;

constexpr const char* kResultOnDisk = "KV&&VVVQ.$$$";  // as a test program spells it

bool IsCalibrationCount(const std::string& count) {
  return count == "2000" || count == "5000" || count == "15000" || count == "30000";
}

// A test program that writes one rate for its calibration pass and another for its test pass.
pc::TestMachine::Program WritesRates(std::string calibrationRate, std::string testRate) {
  return [=](pc::TestMachine& m, const Args& args, std::string&) {
    m.WriteFile(kResultOnDisk, IsCalibrationCount(args.at(0)) ? calibrationRate : testRate);
    return 0;
  };
}

pc::TestMachine::Program WritesNothing() {
  return [](pc::TestMachine&, const Args&, std::string&) { return 2; };
}

struct RunnerTest : ::testing::Test {
  kvtest::ScreenTest t;
  kv::Session& s = t.s();
  void InstallAll(const std::string& calibrationRate = "1000.000000",
                  const std::string& testRate = "17570.000000") {
    for (const char* name : {"KV1.EXE", "KV2.EXE", "KV34.EXE"})
      t.machine.AddProgram(name, WritesRates(calibrationRate, testRate));
  }
  // Runs the passes; the error number, or 0 when they ended normally.
  int Run(int16_t cpuClass) {
    s.cpuClass = cpuClass;
    try {
      kv::RunTestPasses(s);
    } catch (const kv::RunError& e) {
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

class CommandLinesTest : public RunnerTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(CommandLinesTest, RunsThePassesOfTheClassInOrder) {
  const ClassCase& c = GetParam();
  InstallAll();
  ASSERT_EQ(Run(c.cpuClass), 0);
  EXPECT_EQ(t.machine.commandLines, c.commandLines);
  EXPECT_EQ(s.cpuName, c.cpuName);
  EXPECT_FLOAT_EQ(s.mips16, 10.0f);
  EXPECT_EQ(s.mips32, c.cpuClass > 2 ? 10.0f : 0.0f);
  EXPECT_EQ(s.rating, 10.0f);
  // The result file is gone after the last pass and no longer needs removing on the way out.
  EXPECT_FALSE(t.machine.CanOpenForReading(passes::kResultFile));
  EXPECT_EQ(t.machine.TemporaryFile(), "");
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

TEST_F(RunnerTest, StatusWordCursorAndTemporaryFileDuringEachPass) {
  struct Seen {
    std::string status;
    std::string colours;
    int row, col;
    bool cursorVisible;
    int cursorStart, cursorStop;
    std::string temporaryFile;
  };
  std::vector<Seen> seen;
  auto witness = [&](pc::TestMachine& m, const Args& args, std::string&) {
    seen.push_back({kvtest::Cells(m, 10, 44, 57), kvtest::ColourRow(m, 10, 44, 57), m.CursorRow(),
                    m.CursorCol(), m.CursorVisible(), m.CursorStart(), m.CursorStop(),
                    m.TemporaryFile()});
    m.WriteFile(kResultOnDisk, IsCalibrationCount(args.at(0)) ? "1000" : "1757");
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
    EXPECT_EQ(seen[i].row, 20);
    EXPECT_EQ(seen[i].col, 59);
    EXPECT_FALSE(seen[i].cursorVisible);
    EXPECT_EQ(seen[i].cursorStart, 8);
    EXPECT_EQ(seen[i].cursorStop, 0);
    EXPECT_EQ(seen[i].temporaryFile, passes::kResultFile);
  }
  EXPECT_FALSE(t.machine.CursorVisible());
  EXPECT_EQ(t.machine.CursorStart(), 5);
  EXPECT_EQ(t.machine.CursorStop(), 6);
}

TEST_F(RunnerTest, CalibrationSizesTheTestPassAndTheRatingIsTheRateOver1757) {
  InstallAll("12345.600000", "17570.000000");
  ASSERT_EQ(Run(2), 0);
  EXPECT_EQ(t.machine.commandLines.at(1), "kv2.exe 37036 > nul");
  EXPECT_EQ(s.mips16, 10.0f);
}

TEST_F(RunnerTest, ResultTextWithBlanksOrLineEndConvertsLikeTheBareNumber) {
  for (const char* text :
       {"17570.000000", "   17570.000000", "17570.000000\r\n", "  17570\r\n99999.0\r\n"}) {
    SCOPED_TRACE(text);
    kvtest::ScreenTest fresh;
    fresh.machine.AddProgram("kv1.exe", WritesRates("1000", text));
    fresh.s().cpuClass = 0;
    kv::RunTestPasses(fresh.s());
    EXPECT_EQ(fresh.s().mips16, 10.0f);
  }
}

TEST_F(RunnerTest, UnredirectedCalibrationPassPrintsAtTheCursor) {
  t.machine.AddProgram("kv1.exe", WritesRates("1000", "1757"));
  t.machine.AddProgram("kv34.exe", [](pc::TestMachine& m, const Args& args, std::string& out) {
    out = "OS386";
    m.WriteFile(kResultOnDisk, IsCalibrationCount(args.at(0)) ? "1000" : "1757");
    return 0;
  });
  ASSERT_EQ(Run(4), 0);
  // Only the 32-bit calibration pass shows its output, from row 20, column 59.
  EXPECT_EQ(kvtest::Cells(t.machine, 20, 59, 63), "OS386");
  EXPECT_EQ(kvtest::Cells(t.machine, 20, 64, 68), "     ");
}

TEST_F(RunnerTest, ResultTextWithoutANumberGivesRateZero) {
  InstallAll("no number", "0.000000");
  ASSERT_EQ(Run(0), 0);
  EXPECT_EQ(t.machine.commandLines.at(1), "kv1.exe 0 > nul");
  EXPECT_EQ(s.mips16, 0.0f);
}

struct FailureCase {
  const char* name;
  std::function<void(pc::TestMachine&)> setUp;
  int16_t cpuClass;
  int error;
  size_t commandsRun;
  const char* checkedFile;
  const char* noResultProgram;
};

class PassFailureTest : public RunnerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PassFailureTest, RaisesTheErrorOfTheFailure) {
  const FailureCase& c = GetParam();
  InstallAll();
  c.setUp(t.machine);
  EXPECT_EQ(Run(c.cpuClass), c.error);
  EXPECT_EQ(t.machine.commandLines.size(), c.commandsRun);
  EXPECT_EQ(s.checkedFile, c.checkedFile);
  EXPECT_EQ(s.noResultProgram, c.noResultProgram);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PassFailureTest,
    ::testing::Values(
        FailureCase{"Missing16BitProgram", [](pc::TestMachine& m) { m.DeleteFile("kv1.exe"); }, 3,
                    53, 0, "kv1.exe", ""},
        FailureCase{"Missing32BitProgram", [](pc::TestMachine& m) { m.DeleteFile("kv34.exe"); }, 4,
                    53, 0, "kv34.exe", ""},
        FailureCase{"Missing32BitProgramOnAn80286GoesUnnoticed",
                    [](pc::TestMachine& m) { m.DeleteFile("kv34.exe"); }, 2, 0, 2, "kv2.exe", ""},
        // The earlier passes' record must not count for a program that wrote nothing.
        FailureCase{"32BitProgramLeavesNoResult",
                    [](pc::TestMachine& m) { m.AddProgram("KV34.EXE", WritesNothing()); }, 3, 53, 3,
                    "kv34.exe", "kv34.exe"},
        FailureCase{"LeftoverResultFileIsNotRead",
                    [](pc::TestMachine& m) {
                      m.WriteFile(kResultOnDisk, "99999.0");
                      m.AddProgram("KV1.EXE", WritesNothing());
                    },
                    0, 53, 1, "kv1.exe", "kv1.exe"},
        // A test pass that ends during its measurement (an empty calibration is run again).
        FailureCase{"EmptyResultFile",
                    [](pc::TestMachine& m) {
                      m.AddProgram("KV1.EXE", [](pc::TestMachine& mm, const Args& args,
                                                 std::string&) {
                        mm.WriteFile(kResultOnDisk, IsCalibrationCount(args.at(0)) ? "1000" : "");
                        return 2;
                      });
                    },
                    1, 62, 2, "kv1.exe", ""},
        FailureCase{"StartFailsForLackOfMemory",
                    [](pc::TestMachine& m) { m.startErrors["kv2.exe"] = 7; }, 2, 7, 1, "kv2.exe",
                    ""},
        FailureCase{"StartFails", [](pc::TestMachine& m) { m.startErrors["KV34.EXE"] = 5; }, 4, 5,
                    3, "kv34.exe", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
