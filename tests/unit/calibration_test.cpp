// The calibration on a machine far faster than its class: a pass too short to measure is run
// again with a larger count until it lasts long enough to size the test pass.
#include <gtest/gtest.h>

#include <deque>

#include "frontend/flow/runner.h"
#include "frontend/screen/run_error.h"
#include "tests/support/screen_test.h"

namespace {

using Args = std::vector<std::string>;

struct CalibrationCase {
  const char* name;
  int16_t cpuClass;
  // What each pass leaves, in order; "-" for an empty file, which a program that measured no
  // time leaves with status 2, and "-SECONDS" for one it leaves after timing the pass at
  // SECONDS, under one tick, which it says on standard error.
  std::vector<std::string> records;
  std::vector<std::string> commandLines;
  int error;  // 0 when the passes end normally
};

class CalibrationTest : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(CalibrationTest, RepeatsOnlyATooShortCalibration) {
  const CalibrationCase& c = GetParam();
  kvtest::ScreenTest t;
  auto records = std::make_shared<std::deque<std::string>>(c.records.begin(), c.records.end());
  auto program = [records](pc::TestMachine& m, const Args&, std::string&) {
    std::string record = records->empty() ? "-" : records->front();
    if (!records->empty()) records->pop_front();
    const bool empty = record.front() == '-';
    m.WriteFile("KV&&VVVQ.$$$", empty ? "" : record);
    if (!empty) return pc::TestMachine::FakeEnd(0);
    if (record == "-") return pc::TestMachine::FakeEnd(2);
    return pc::TestMachine::FakeEnd(2).Errors("KV1.EXE: the net time of " + record.substr(1) +
                                              " s is under one timer tick; no rate measured\n");
  };
  t.machine.AddProgram("KV1.EXE", program);
  t.machine.AddProgram("KV2.EXE", program);
  t.machine.AddProgram("KV34.EXE", program);
  t.s().cpuClass = c.cpuClass;
  int error = 0;
  try {
    kv::RunTestPasses(t.s());
  } catch (const kv::RunError& e) {
    error = e.number;
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(t.machine.commandLines, c.commandLines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationTest,
    ::testing::Values(
        // An empty record (no time measured) and a rate from a pass of 12 ms: run again.
        CalibrationCase{"EmptyThenShortThenLongEnough",
                        4,
                        {"-", "25000000.000000", "25000000.000000", "43925000.000000",
                         "20000000.000000", "20000000.000000", "35140000.000000"},
                        {"kv1.exe 30000 > nul", "kv1.exe 300000 > nul", "kv1.exe 3000000 > nul",
                         "kv1.exe 75000000 > nul", "kv34.exe 30000", "kv34.exe 2400000",
                         "kv34.exe 60000000 > nul"},
                        0},
        // A pass timed under one tick runs again with the count that lasts 0.12 s at the
        // rate it saw, which is the last: 30000 loops in 0.6 ms, then 6000000.
        CalibrationCase{"SizedFromTheTimeSeenUnderOneTick",
                        4,
                        {"-0.000600", "50000000.000000", "50000000.000000", "-0.000750",
                         "40000000.000000", "40000000.000000"},
                        {"kv1.exe 30000 > nul", "kv1.exe 6000000 > nul", "kv1.exe 150000000 > nul",
                         "kv34.exe 30000", "kv34.exe 4800000", "kv34.exe 120000000 > nul"},
                        0},
        // Far beyond what the machine could do, the growth stops at 1000 times the count.
        CalibrationCase{"GrowsAtMostAThousandfold",
                        2,
                        {"-0.000000500", "1000000.000000", "1000000.000000"},
                        {"kv2.exe 5000 > nul", "kv2.exe 5000000 > nul", "kv2.exe 3000000 > nul"},
                        0},
        // A calibration of 0.05 s or more stands as it is.
        CalibrationCase{"LongEnoughAtOnce",
                        3,
                        {"150000.000000", "1757.000000", "150000.000000", "1757.000000"},
                        {"kv1.exe 15000 > nul", "kv1.exe 450000 > nul", "kv34.exe 15000",
                         "kv34.exe 450000 > nul"},
                        0},
        // A record of no rate is no short pass: it sizes no test pass.
        CalibrationCase{"ZeroRateIsNoRate", 2, {"0.000000"}, {"kv2.exe 5000 > nul"}, 243},
        // A program that never measures ends with its status 2 after the largest count.
        CalibrationCase{"NeverMeasures",
                        0,
                        {},
                        {"kv1.exe 2000 > nul", "kv1.exe 20000 > nul", "kv1.exe 200000 > nul",
                         "kv1.exe 2000000 > nul", "kv1.exe 20000000 > nul",
                         "kv1.exe 200000000 > nul", "kv1.exe 2000000000 > nul"},
                        240}),
    [](const auto& info) { return std::string(info.param.name); });

// The 32-bit calibration is not redirected: what a pass that is run again printed goes with
// it, what the pass that stands printed stays.
TEST(CalibrationScreenTest, ARepeatedPassLeavesNothingOnTheScreen) {
  kvtest::ScreenTest t;
  int calls = 0;
  auto program = [&calls](pc::TestMachine& m, const Args& args, std::string& out) {
    ++calls;
    const bool firstCalibration = args.at(0) == "30000";
    out = firstCalibration ? "KV3.EXE: the net time is not above zero\r\n" : "measured\r\n";
    m.WriteFile("KV&&VVVQ.$$$", firstCalibration ? "" : "1757000.000000");
    return firstCalibration ? 2 : 0;
  };
  t.machine.AddProgram("KV1.EXE", program);
  t.machine.AddProgram("KV34.EXE", program);
  t.s().cpuClass = 4;
  kv::RunTestPasses(t.s());
  EXPECT_EQ(t.machine.commandLines.at(4), "kv34.exe 300000");
  EXPECT_EQ(kvtest::RowText(t.machine, 20), std::string(58, ' ') + "measured");
  EXPECT_EQ(kvtest::RowText(t.machine, 21), "");
}

}  // namespace
