// The processors of --pin auto: busy time from /proc/stat, the idlest chosen, ties away
// from processor 0, and only processors kvrate may use.
#include "kvrate/measurement/pin_choice.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using kv::rate::BusyTicks;
using kv::rate::ChooseFreeProcessors;
using kv::rate::ChooseProcessors;
using kv::rate::ProcessorChoice;
using kv::rate::RankProcessors;

// Two readings of four processors, user nice system idle iowait irq softirq steal guest
// guest_nice: between them processor 0 is busy 100 ticks, 1 busy 5 (and 50 in iowait, which
// is idle), 2 busy 5, 3 busy 60.
constexpr const char* kBefore =
    "cpu  1000 0 1000 9000 0 0 0 0 0 0\n"
    "cpu0 100 0 100 1000 10 0 0 0 0 0\n"
    "cpu1 100 0 100 1000 10 0 0 0 0 0\n"
    "cpu2 100 0 100 1000 10 0 0 0 0 0\n"
    "cpu3 100 0 100 1000 10 0 0 0 0 0\n"
    "intr 12345 0 1\n";
constexpr const char* kAfter =
    "cpu  1000 0 1000 9000 0 0 0 0 0 0\n"
    "cpu0 150 0 140 1000 10 10 0 0 0 0\n"
    "cpu1 105 0 100 1050 60 0 0 0 0 0\n"
    "cpu2 100 0 100 1100 10 0 5 0 0 0\n"
    "cpu3 130 10 120 1000 10 0 0 0 0 0\n";

TEST(PinChoice, BusyTimeIsEveryFieldButIdleAndIowait) {
  const auto busy = BusyTicks(kAfter);
  ASSERT_EQ(busy.size(), 4u);
  EXPECT_EQ(busy.at(0), 300);
  EXPECT_EQ(busy.at(1), 205);
  EXPECT_EQ(busy.at(3), 260);
  EXPECT_TRUE(BusyTicks("cpu0 12 x\nnonsense\n").empty());
}

TEST(PinChoice, TheIdlestUsableProcessorsAreChosenTiesAwayFromProcessorZero) {
  EXPECT_EQ(ChooseProcessors({0, 1, 2, 3}, 1, kBefore, kAfter), std::vector<int>{2});
  EXPECT_EQ(ChooseProcessors({0, 1, 2, 3}, 2, kBefore, kAfter), (std::vector<int>{1, 2}));
  EXPECT_EQ(ChooseProcessors({0, 1, 3}, 2, kBefore, kAfter), (std::vector<int>{1, 3}));
  EXPECT_EQ(ChooseProcessors({0, 3}, 5, kBefore, kAfter), (std::vector<int>{0, 3}));
  // Without readings every processor is alike: the highest numbers go first.
  EXPECT_EQ(ChooseProcessors({0, 1, 2, 3}, 2, "", ""), (std::vector<int>{2, 3}));
  // A processor that a reading lacks comes last.
  EXPECT_EQ(ChooseProcessors({0, 7}, 1, kBefore, kAfter), std::vector<int>{0});
}

// Runs that watched the same processors rank them alike; each takes the first it can, so that
// none shares a processor while another is free, and only when none is free the idlest held
// ones make up the count, named as shared.
TEST(PinChoice, EachRunTakesTheIdlestProcessorsNoOtherRunHolds) {
  const std::vector<int> ranked = RankProcessors({0, 1, 2, 3}, kBefore, kAfter);
  EXPECT_EQ(ranked, (std::vector<int>{2, 1, 3, 0}));
  std::set<int> held;
  const auto take = [&](int processor) { return held.insert(processor).second; };
  std::vector<int> firsts;
  for (int run = 0; run < 4; ++run) {
    const ProcessorChoice c = ChooseFreeProcessors(ranked, 1, take);
    ASSERT_EQ(c.processors.size(), 1u);
    EXPECT_TRUE(c.shared.empty());
    firsts.push_back(c.processors[0]);
  }
  EXPECT_EQ(firsts, (std::vector<int>{2, 1, 3, 0}));
  // Every processor is held: the fifth run shares the idlest, and says so.
  const ProcessorChoice fifth = ChooseFreeProcessors(ranked, 2, take);
  EXPECT_EQ(fifth.processors, (std::vector<int>{1, 2}));
  EXPECT_EQ(fifth.shared, (std::vector<int>{1, 2}));
  // Two copies with one processor free: the free one and the idlest held one.
  held = {2, 3, 0};
  const ProcessorChoice mixed = ChooseFreeProcessors(ranked, 2, take);
  EXPECT_EQ(mixed.processors, (std::vector<int>{1, 2}));
  EXPECT_EQ(mixed.shared, std::vector<int>{2});
}

}  // namespace
