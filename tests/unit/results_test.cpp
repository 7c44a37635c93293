// The results screen on the test face: the window and its rows, the caution decision and
// tone, the bar lengths, the rating pictures, the pace between cycles, the bar growing again
// in every cycle, the traps and Esc.
#include "frontend/flow/results.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/face/test_machine.h"
#include "tests/support/case_names.h"
#include "tests/support/screen_test.h"

namespace {

using kvtest::Cells;
using kvtest::ColourRow;
using kvtest::CompareWithFixture;
using kvtest::NumberName;

// A test machine that lets a test look at the screen at every latch of the timer (the
// delay loops poll it) and whenever a key is fetched.
struct WatchedMachine : pc::TestMachine {
  std::function<void()> onLatch;
  std::function<void()> onFetch;

 protected:
  void AfterTimerLatch() override {
    if (onLatch) onLatch();
  }
  std::optional<pc::KeyPress> FetchKey() override {
    if (onFetch) onFetch();
    return TestMachine::FetchKey();
  }
};

struct Results {
  Results() {}
  // The screen as the runner leaves it: the window, its rows, a status word in row 10.
  void PassesDone(int16_t cpuClass, const std::string& cpuName, float mips16, float mips32) {
    kv::DrawResultsWindow(s);
    s.console.Color(28, 0);
    s.console.PrintAt(10, 44, "  Testing...  ");
    s.cpuClass = cpuClass;
    s.cpuName = cpuName;
    s.mips16 = mips16;
    s.mips32 = mips32;
  }
  int Clicks() const {
    int n = 0;
    for (const auto& t : machine.tones) n += t.frequency == 800 ? 1 : 0;
    return n;
  }
  int Blocks(int row) const {
    int n = 0;
    for (int col = 22; col <= 59; ++col) n += machine.CellChar(0, row, col) == 254 ? 1 : 0;
    return n;
  }
  WatchedMachine machine;
  kv::Session s{machine};
};

TEST(ResultsScreen, WholeWindowAfterTheTestsOnAn80386) {
  Results r;
  r.PassesDone(3, "80386", 6.04f, 9.1f);
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  EXPECT_EQ(CompareWithFixture(r.machine, "results_80386.txt"), "");
  EXPECT_EQ(r.s.rating, 9.1f);
  EXPECT_TRUE(r.s.resultsShown);
  ASSERT_EQ(r.machine.tones.size(), 1u);  // the click only, no caution tone
  EXPECT_EQ(r.machine.tones[0].frequency, 800);
  EXPECT_EQ(r.machine.tones[0].ticks, 0.05);
}

TEST(ResultsScreen, FixedRowsWhileThePassesRun) {
  Results r;
  kv::DrawResultsWindow(r.s);
  EXPECT_EQ(CompareWithFixture(r.machine, "results_before_passes.txt"), "");
}

TEST(ResultsScreen, CautionNoticeWithTitleAndTone) {
  Results r;
  r.PassesDone(4, "i486", 3.0f, 100.1f);
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  EXPECT_EQ(CompareWithFixture(r.machine, "results_caution.txt"), "");
  ASSERT_EQ(r.machine.tones.size(), 2u);
  EXPECT_EQ(r.machine.tones[0].frequency, 900);
  EXPECT_EQ(r.machine.tones[0].ticks, 2);
  EXPECT_EQ(r.machine.tones[1].frequency, 800);
}

struct CautionCase {
  int16_t cpuClass;
  float mips16, mips32;
  bool caution;
};

class CautionBounds : public ::testing::TestWithParam<CautionCase> {};

TEST_P(CautionBounds, BoxAndToneFollowTheRatingOfTheClass) {
  const CautionCase& c = GetParam();
  Results r;
  r.PassesDone(c.cpuClass, "8088", c.mips16, c.mips32);
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  bool tone = !r.machine.tones.empty() && r.machine.tones[0].frequency == 900;
  EXPECT_EQ(tone, c.caution);
  EXPECT_EQ(Cells(r.machine, 14, 33, 47) == " C A U T I O N ", c.caution);
  EXPECT_EQ(ColourRow(r.machine, 16, 23, 58), c.caution ? "4Fx36" : "0Dx2 0Fx33 0Dx1");
}

INSTANTIATE_TEST_SUITE_P(
    ByClass, CautionBounds,
    ::testing::Values(CautionCase{0, 0.05f, 0, false}, CautionCase{0, 0.049f, 0, true},
                      CautionCase{0, 3.0f, 0, false}, CautionCase{0, 3.01f, 0, true},
                      CautionCase{1, 0.25f, 0, false}, CautionCase{1, 5.01f, 0, true},
                      CautionCase{2, 10.0f, 0, false}, CautionCase{2, 0.2f, 0, true},
                      // Classes 3 and 4 judge VELO*32 only.
                      CautionCase{3, 0.5f, 5.0f, false}, CautionCase{3, 5.0f, 0.99f, true},
                      CautionCase{3, 5.0f, 25.1f, true}, CautionCase{4, 3.0f, 100.0f, false},
                      CautionCase{4, 3.0f, 100.1f, true}, CautionCase{4, 50.0f, 9.9f, true}),
    [](const auto& info) {
      const CautionCase& c = info.param;
      const bool by32 = c.cpuClass > 2;
      return "Class" + std::to_string(c.cpuClass) + (by32 ? "Velo32_" : "Velo16_") +
             NumberName(by32 ? c.mips32 : c.mips16);
    });

struct BarCase {
  float mips16, mips32;
  int thisBar, referenceBar;
};

class BarLengthTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarLengthTest, BarsCompareTheRatingWithTheReference) {
  const BarCase& c = GetParam();
  Results r;
  r.PassesDone(c.mips32 != 0 ? 4 : 2, "i486", c.mips16, c.mips32);
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  EXPECT_EQ(r.Blocks(11), c.thisBar);
  EXPECT_EQ(r.Blocks(13), c.referenceBar);
  // Both bars start at column 24 and are contiguous.
  EXPECT_EQ(r.machine.CellChar(0, 11, 23 + c.thisBar), 254);
  EXPECT_EQ(r.machine.CellChar(0, 13, 23 + c.referenceBar), 254);
  EXPECT_EQ(ColourRow(r.machine, 11, 24, 23 + c.thisBar), "0Ex" + std::to_string(c.thisBar));
  EXPECT_EQ(ColourRow(r.machine, 13, 24, 23 + c.referenceBar),
            "0Cx" + std::to_string(c.referenceBar));
}

INSTANTIATE_TEST_SUITE_P(
    AgainstReference, BarLengthTest,
    ::testing::Values(BarCase{3.0f, 8.5f, 35, 35}, BarCase{3.0f, 17.0f, 35, 17},
                      BarCase{3.0f, 1.0f, 4, 35}, BarCase{3.0f, 0.1f, 1, 35},
                      BarCase{3.0f, 500.0f, 35, 1}, BarCase{0.0f, 0.0f, 1, 35},
                      // Without VELO*32 the bars show VELO*16.
                      BarCase{17.0f, 0.0f, 35, 17}, BarCase{4.25f, 0.0f, 17, 35}),
    [](const auto& info) {
      return "Velo16_" + NumberName(info.param.mips16) + "Velo32_" + NumberName(info.param.mips32);
    });

TEST(ResultsScreen, NoVelo32OnAn80286ShowsHyphens) {
  Results r;
  r.PassesDone(2, "80286", 1.26f, 0.0f);
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  EXPECT_EQ(Cells(r.machine, 10, 41, 58), "      1.3    ---  ");
  EXPECT_EQ(r.s.rating, 1.26f);
}

struct PictureCase {
  float value;
  const char* picture;
};

class RatingPictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(RatingPictureTest, SixColumnsThatCannotBeMisread) {
  EXPECT_EQ(kv::RatingPicture(GetParam().value), GetParam().picture);
}

INSTANTIATE_TEST_SUITE_P(
    Ratings, RatingPictureTest,
    ::testing::Values(PictureCase{0.04f, "   0.0"}, PictureCase{6.04f, "   6.0"},
                      PictureCase{8.5f, "   8.5"}, PictureCase{9999.9f, "9999.9"},
                      // 9999.96 no longer fits with a decimal.
                      PictureCase{9999.96f, " 10000"}, PictureCase{12345.4f, " 12345"},
                      PictureCase{999999.0f, "999999"}, PictureCase{1234567.0f, "1.2E+6"},
                      PictureCase{9.9e9f, "9.9E+9"}, PictureCase{3.0e38f, " 3E+38"}),
    [](const auto& info) { return "Rating" + NumberName(info.param.value); });

TEST(ResultsScreen, WideRatingsStayInTheirColumns) {
  Results r;
  r.PassesDone(4, "i486", 12345.4f, 1234567.0f);
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  EXPECT_EQ(Cells(r.machine, 10, 41, 60), "    12345  1.2E+6  ║");
}

struct PaceCase {
  float rating;
  int delayMs;
};

class PaceDelayTest : public ::testing::TestWithParam<PaceCase> {};

// The pause runs from the click to the key read that ends the cycle; DelayMs on the timer
// chip ends up to half a counter wrap (about 14 ms) early.
TEST_P(PaceDelayTest, PauseAfterTheClick) {
  const PaceCase& c = GetParam();
  Results r;
  r.PassesDone(4, "i486", 3.0f, c.rating);
  std::optional<double> pause;
  r.machine.onFetch = [&] {
    if (r.Clicks() == 1 && !pause) {
      double since = r.machine.NowMs() - r.machine.tones.back().atMs;
      if (since > 0) pause = since;
    }
  };
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  ASSERT_TRUE(pause);
  EXPECT_GE(*pause, c.delayMs - 14.0);
  EXPECT_LE(*pause, c.delayMs + 1.0);
  EXPECT_EQ(kv::PaceDelayFor(c.rating), c.delayMs);
}

INSTANTIATE_TEST_SUITE_P(OnAndAroundBounds, PaceDelayTest,
                         ::testing::Values(PaceCase{0.29f, 1400}, PaceCase{0.3f, 1300},
                                           PaceCase{1.99f, 1200}, PaceCase{2.0f, 1100},
                                           PaceCase{4.99f, 1100}, PaceCase{5.0f, 1000},
                                           PaceCase{34.9f, 800}, PaceCase{35.0f, 700},
                                           PaceCase{599.9f, 240}, PaceCase{600.0f, 200},
                                           PaceCase{999.9f, 200}, PaceCase{1000.0f, 130},
                                           PaceCase{20000.0f, 130}),
                         [](const auto& info) { return "Rating" + NumberName(info.param.rating); });

TEST(ResultsAnimation, BarGrowsFromTheLeftInEveryCycleUntilEsc) {
  Results r;
  r.PassesDone(4, "i486", 3.0f, 1.0f);  // a bar of 4 blocks
  std::vector<int> seen;                // the length of the bar each time it changes
  r.machine.onLatch = [&] {
    if (seen.empty() || seen.back() != r.Blocks(11)) seen.push_back(r.Blocks(11));
  };
  // One key is read per cycle: two other keys, then Esc, make three cycles.
  r.machine.AddText("a ");
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  // Each cycle: erased, then one block more after each wait, the full bar at the pause.
  const std::vector<int> cycle = {0, 1, 2, 3, 4};
  std::vector<int> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(seen, want);
  EXPECT_EQ(r.Clicks(), 3);
  EXPECT_EQ(r.machine.PendingKeys(), 0u);
}

TEST(ResultsAnimation, BlockWaitsShortenFromThreeToTwoMilliseconds) {
  Results r;
  r.PassesDone(4, "i486", 3.0f, 8.5f);
  // When each wait starts: the first latch with 0, 1, ... 35 blocks on the row.
  std::vector<double> waitStarts;
  r.machine.onLatch = [&] {
    if (static_cast<int>(waitStarts.size()) == r.Blocks(11))
      waitStarts.push_back(r.machine.NowMs());
  };
  r.machine.AddChar('\x1b');
  kv::ShowResults(r.s);
  ASSERT_EQ(waitStarts.size(), 36u);  // 35 block waits and the pause
  // DelayMs(3) and DelayMs(2) on the timer chip last about 1.5 and 1.0 ms of this face's
  // clock; the step falls below 2.5 after 25 blocks.
  double first = waitStarts[1] - waitStarts[0];
  double last = waitStarts[35] - waitStarts[34];
  EXPECT_GT(first, last + 0.3);
}

TEST(ResultsAnimation, FunctionKeysAreLiveOnlyWhileItRuns) {
  Results r;
  int help = 0, ordering = 0;
  kv::KeyTraps& traps = r.s.console.Traps();
  traps.Attach(kv::TrapKey::kF1, [&] { ++help; });
  traps.Attach(kv::TrapKey::kF3, [&] { ++ordering; });
  r.PassesDone(4, "i486", 3.0f, 40.0f);
  bool liveDuringAnimation = false;
  r.machine.onLatch = [&] {
    liveDuringAnimation = traps.Enabled(kv::TrapKey::kF1) && traps.Enabled(kv::TrapKey::kF2) &&
                          traps.Enabled(kv::TrapKey::kF3) && r.s.resultsOnScreen;
  };
  r.machine.AddExtended(pc::scan::kF1, 1);
  r.machine.AddExtended(pc::scan::kF3, 50);
  r.machine.AddChar('\x1b', 60);
  kv::ShowResults(r.s);
  EXPECT_TRUE(liveDuringAnimation);
  EXPECT_EQ(help, 1);
  EXPECT_EQ(ordering, 1);
  EXPECT_FALSE(traps.Enabled(kv::TrapKey::kF1));
  EXPECT_FALSE(traps.Enabled(kv::TrapKey::kF2));
  EXPECT_FALSE(traps.Enabled(kv::TrapKey::kF3));
  EXPECT_FALSE(r.s.resultsOnScreen);
  EXPECT_EQ(r.s.rating, 40.0f);
}

}  // namespace
