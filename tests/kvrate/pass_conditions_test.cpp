// The machine over a pass from fixed texts of /proc/stat and /proc/loadavg: each processor's
// ticks, the steal of the processors a pass ran on, the busy time of everything else, and
// kvrate's own part of the load average as the kernel would keep it.
#include "kvrate/measurement/pass_conditions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kv::rate;

// Two processors; over 2 s (200 ticks each) processor 0 was busy 150 ticks of which 120 were
// the copy's, with 4 ticks stolen; processor 1 was busy 50 ticks with 20 stolen.
constexpr const char* kBefore =
    "cpu  1000 0 500 9000 10 0 5 30 0 0\n"
    "cpu0 600 0 300 4000 5 0 3 10 0 0\n"
    "cpu1 400 0 200 5000 5 0 2 20 0 0\n"
    "intr 12345\nprocs_running 3\n";
constexpr const char* kAfter =
    "cpu  1200 0 500 9200 10 0 5 54 0 0\n"
    "cpu0 740 0 310 4046 5 0 3 14 0 0\n"
    "cpu1 440 0 210 5130 5 0 2 40 0 0\n"
    "intr 12350\nprocs_running 2\n";

TEST(PassConditions, TicksAreReadByProcessorAndOldKernelsWithoutStealToo) {
  const std::map<int, ProcessorTicks> ticks = ReadProcessorTicks(kBefore);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks.at(1).steal, 20);
  EXPECT_EQ(ticks.at(0).Busy(), 600 + 300 + 3);
  EXPECT_EQ(ticks.at(0).Total(), 600 + 300 + 4000 + 5 + 3 + 10);
  // A kernel that writes only user, nice, system, idle and iowait.
  EXPECT_EQ(ReadProcessorTicks("cpu3 1 2 3 4 5\n").at(3).idle, 4);
  EXPECT_TRUE(ReadProcessorTicks("cpu3 1 2 3\ncpux 1 2 3 4 5 6 7 8\n").empty());
}

TEST(PassConditions, StealIsOfTheBoundProcessorsOrOfAllAndOthersAreTheBusyTimeLeft) {
  const auto before = ReadProcessorTicks(kBefore), after = ReadProcessorTicks(kAfter);
  // Bound to processor 0: 4 of its 200 ticks stolen.
  const PassConditions bound = ConditionsOver(before, after, 2.0, {0}, 1.2, 100.0);
  EXPECT_DOUBLE_EQ(*bound.stealPercent, 2.0);
  EXPECT_EQ(bound.stealProcessors, std::vector<int>{0});
  // Busy 150 + 50 ticks = 2 s, less the copy's 1.2 s, over 2 s: 0.4 processors.
  EXPECT_DOUBLE_EQ(*bound.othersBusy, 0.4);
  // Not bound: 24 of the 400 ticks of both.
  const PassConditions any = ConditionsOver(before, after, 2.0, {}, 1.2, 100.0);
  EXPECT_DOUBLE_EQ(*any.stealPercent, 6.0);
  EXPECT_TRUE(any.stealProcessors.empty());
  // A reading without the processors tells nothing.
  const PassConditions none = ConditionsOver(before, {}, 2.0, {}, 1.2, 100.0);
  EXPECT_FALSE(none.stealPercent);
  EXPECT_FALSE(none.othersBusy);
}

TEST(PassConditions, TheOneMinuteLoadIsTheFirstFigure) {
  EXPECT_EQ(OneMinuteLoad("0.52 0.58 0.59 2/345 6789\n"), 0.52);
  EXPECT_EQ(OneMinuteLoad("99.00 80.1 40.2 100/900 1\n"), 99.0);
  EXPECT_FALSE(OneMinuteLoad(""));
  EXPECT_FALSE(OneMinuteLoad("load 1 2 3"));
  EXPECT_FALSE(OneMinuteLoad("-1.0 0 0"));
}

TEST(PassConditions, KvratesOwnLoadRisesAndDecaysAsTheKernelsAverage) {
  OwnLoad own;
  own.Advance(100.0, 0);
  EXPECT_EQ(own.Value(), 0.0);
  // Two copies for 60 s: 2 (1 - 1/e) = 1.2642.
  own.Advance(160.0, 2);
  EXPECT_NEAR(own.Value(), 2.0 * (1.0 - std::exp(-1.0)), 1e-12);
  // Then nothing for 60 s: a factor of 1/e.
  own.Advance(220.0, 0);
  EXPECT_NEAR(own.Value(), 2.0 * (1.0 - std::exp(-1.0)) * std::exp(-1.0), 1e-12);
  own.Advance(219.0, 5);
  EXPECT_NEAR(own.Value(), 2.0 * (1.0 - std::exp(-1.0)) * std::exp(-1.0), 1e-12)
      << "time that goes back changes nothing";
}

}  // namespace
