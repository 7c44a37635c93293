// The test passes on a host of the test's own, with no screen at all, as a program other
// than kvlite runs them: the command lines through the host, what the observer is told and
// when, the ratings, the result file gone however the passes end, the failures of a pass,
// the test-pass count and the conversion of the result text.
#include "passes/passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using passes::Pass;
using passes::PassFailure;

// A host whose command lines leave the record that a table gives for their count (none for
// a count it does not know), or fail to start with an error number.
struct TableHost : passes::PassHost, passes::PassObserver {
  std::map<std::string, std::string> recordByCount;
  std::map<std::string, int> startErrorByProgram;
  std::optional<std::string> file;
  std::vector<std::string> events;

  int RunCommand(const std::string& commandLine) override {
    events.push_back("run " + commandLine);
    const std::string program = commandLine.substr(0, commandLine.find(' '));
    if (auto e = startErrorByProgram.find(program); e != startErrorByProgram.end())
      return e->second;
    const std::string rest = commandLine.substr(program.size() + 1);
    const std::string count = rest.substr(0, rest.find(' '));
    if (auto r = recordByCount.find(count); r != recordByCount.end()) file = r->second;
    return 0;
  }
  std::optional<std::string> ReadResultFile() override { return file; }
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
  void PassEnded(Pass pass, const std::string& count, double rate) override {
    events.push_back("ended " + std::to_string(static_cast<int>(pass)) + " " + count + " " +
                     std::to_string(static_cast<long long>(rate)));
  }
  passes::Ratings Run(int16_t cpuClass) {
    return passes::RunPasses(*this, *this, cpuClass, passes::ChooseTestPrograms(cpuClass));
  }
};

// What the host sees of one pass that leaves a rate: the file deleted before it, the
// observer told, the command run, the observer told of its rate.
std::vector<std::string> PassRun(int pass, const std::string& commandLine, const std::string& count,
                                 const std::string& rate) {
  const std::string p = std::to_string(pass);
  return {"delete", "starting " + p + " " + commandLine, "run " + commandLine,
          "ended " + p + " " + count + " " + rate};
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

struct FailureCase {
  const char* name;
  std::function<void(TableHost&)> setUp;
  PassFailure::Kind kind;
  Pass pass;
  const char* program;
  int startError;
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
    EXPECT_EQ(f.startError, c.startError);
  }
  EXPECT_FALSE(host.file);
  EXPECT_EQ(host.events.back(), "delete");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedPassTest,
    ::testing::Values(
        FailureCase{"StartFails", [](TableHost& h) { h.startErrorByProgram["kv34.exe"] = 7; },
                    PassFailure::Kind::kStartFailed, Pass::k32Calibration, "kv34.exe", 7},
        FailureCase{"NoResultFile", [](TableHost& h) { h.recordByCount.erase("15000"); },
                    PassFailure::Kind::kNoResult, Pass::k16Calibration, "kv1.exe", 0},
        // A test pass that ends during its measurement leaves its file empty behind it.
        FailureCase{"EmptyResultFile", [](TableHost& h) { h.recordByCount["300000"] = ""; },
                    PassFailure::Kind::kEmptyResult, Pass::k16Test, "kv1.exe", 0}),
    [](const auto& info) { return std::string(info.param.name); });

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
      {6.0e12f, "18000000319488"},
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

}  // namespace
