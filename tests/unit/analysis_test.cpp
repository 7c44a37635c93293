// The analysis screen on the test face: the sentence for the worked ratings and the choice
// of its form, the box and its legend, Esc as the only way out, the results screen's rows
// redrawn after it, and the box without a rating.
#include "frontend/flow/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/flow/results.h"
#include "frontend/screen/window_kit.h"
#include "tests/face/test_machine.h"
#include "tests/support/screen_test.h"

namespace {

using kvtest::Cells;
using kvtest::ColourRow;
using kvtest::CompareWithFixture;

// Keeps a copy of rows 14 to 20 each time the picture is brought up to date while the
// analysis box is open, so that a test sees the box as the user saw it before Esc.
struct WatchedMachine : pc::TestMachine {
  std::vector<std::string> openRows;     // columns 23 to 58 of rows 14 to 20
  std::vector<std::string> openColours;  // columns 21 to 60 of rows 14 to 20
  int openRefreshes = 0;
  void Refresh() override {
    if (Cells(*this, 14, 32, 48) != " A N A L Y S I S ") return;
    ++openRefreshes;
    openRows.clear();
    openColours.clear();
    for (int row = 14; row <= 20; ++row) {
      openRows.push_back(Cells(*this, row, 23, 58));
      openColours.push_back(ColourRow(*this, row, 21, 60));
    }
  }
};

struct Analysis {
  Analysis() {
    s.console.Traps().Attach(kv::TrapKey::kF1, [this] { ++help; });
    s.console.Traps().Attach(kv::TrapKey::kF2, [this] { kv::AnalysisTrap(s); });
    s.console.Traps().Attach(kv::TrapKey::kF3, [this] { ++ordering; });
  }
  // Runs the results screen of an i486 class machine with F2 pressed as the animation
  // starts (a press before its traps are on would be an ordinary key); the keys
  // typed into the box follow at 100 ms intervals ('1' to '3' stand for F1 to F3), then Esc
  // closes it and a second Esc ends the results screen.
  void ResultsWithAnalysis(float mips32, const std::string& keysInBox, float mips16 = 3.0f) {
    s.cpuClass = 4;
    s.cpuName = "i486";
    s.mips16 = mips16;
    s.mips32 = mips32;
    kv::DrawResultsWindow(s);
    machine.AddExtended(pc::scan::kF2, 1);
    double at = 100;
    for (char k : keysInBox) {
      if (k >= '1' && k <= '3') {
        machine.AddExtended(static_cast<uint8_t>(pc::scan::kF1 + (k - '1')), at);
      } else {
        machine.AddChar(k, at);
      }
      at += 100;
    }
    machine.AddChar('\x1b', at);
    machine.AddChar('\x1b', at + 100);
    kv::ShowResults(s);
  }
  // Columns 23 to 58 of a row of the open box, frame included.
  std::string OpenRow(int row) const {
    return machine.openRows.empty() ? "" : machine.openRows[static_cast<size_t>(row - 14)];
  }
  WatchedMachine machine;
  kv::Session s{machine};
  int help = 0, ordering = 0;
};

struct SentenceCase {
  const char* name;
  float rating;
  const char* line1;
  const char* line2;
  const char* line3;
};

class AnalysisSentenceTest : public ::testing::TestWithParam<SentenceCase> {};

TEST_P(AnalysisSentenceTest, PercentWordsAndFormInTheBox) {
  const SentenceCase& c = GetParam();
  Analysis a;
  a.ResultsWithAnalysis(c.rating, "");
  ASSERT_GT(a.machine.openRefreshes, 0);
  auto boxed = [](const std::string& line) {
    return "│ " + line + std::string(33 - line.size(), ' ') + "│";
  };
  EXPECT_EQ(a.OpenRow(15), boxed(c.line1));
  EXPECT_EQ(a.OpenRow(16), boxed(c.line2));
  EXPECT_EQ(a.OpenRow(17), boxed(c.line3));
}

INSTANTIATE_TEST_SUITE_P(
    ByRating, AnalysisSentenceTest,
    ::testing::Values(
        SentenceCase{"EqualToThe80286", 1.2f, "This system is 0% faster than",
                     "an 8Mhz 80286 system and 1566% ", "slower than a 25Mhz i486 system."},
        SentenceCase{"TwiceThe80286", 2.4f, "This system is 100% faster than",
                     "an 8Mhz 80286 system and 733% ", "slower than a 25Mhz i486 system."},
        // 1.2 as a single lies slightly above 1.2.
        SentenceCase{"AboveTheI486", 30.0f, "This system is 2399% faster than",
                     "an 8Mhz 80286 system and 50% ", "faster than a 25Mhz i486 system."},
        SentenceCase{"EqualToTheI486", 20.0f, "This system is 1566% faster than",
                     "an 8Mhz 80286 system and 0% ", "faster than a 25Mhz i486 system."},
        // Line 2 has exactly 31 characters.
        SentenceCase{"SecondLineFillsTheBox", 1.0f, "This system is 20% slower than",
                     "an 8Mhz 80286 system and 1900% ", "slower than a 25Mhz i486 system."},
        // Line 2 would have 32 characters.
        SentenceCase{"SecondLineTooLongForTheSystemForm", 0.1f, "This PC is 1100% slower than",
                     "an 8Mhz 80286 PC and 19899% ", "slower than a 25Mhz i486 PC."},
        // Line 1 has exactly 33 characters; then one more turns it into the PC form.
        SentenceCase{"FirstLineFillsTheBox", 1000.0f, "This system is 83233% faster than",
                     "an 8Mhz 80286 system and 4900% ", "faster than a 25Mhz i486 system."},
        SentenceCase{"FirstLineTooLongForTheSystemForm", 1500.0f, "This PC is 124899% faster than",
                     "an 8Mhz 80286 PC and 7400% ", "faster than a 25Mhz i486 PC."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalysisScreen, OpenBoxAndLegendThenCpuLineBoxInPlaceOfTheCaution) {
  Analysis a;
  // VELO*32 150.0 on an i486 is above its upper bound: the caution notice is up first.
  a.ResultsWithAnalysis(150.0f, "123q");
  ASSERT_GT(a.machine.openRefreshes, 0);
  ASSERT_FALSE(a.machine.tones.empty());
  EXPECT_EQ(a.machine.tones[0].frequency, 900);
  EXPECT_EQ(a.OpenRow(14), "┌──────── A N A L Y S I S ─────────┐");
  EXPECT_EQ(a.OpenRow(18), "└──────────────────────────────────┘");
  // "  Esc" over the legend's keys; " Return " and the closed bottom edge of the window.
  EXPECT_EQ(a.OpenRow(19), "                           Esc      ");
  EXPECT_EQ(a.OpenRow(20), " Return ════════════════════════════");
  const std::vector<std::string> colours = {"0Fx2 70x36 0Fx2", "0Fx2 70x36 0Fx2", "0Fx2 70x36 0Fx2",
                                            "0Fx2 70x36 0Fx2", "0Fx2 70x36 0Fx2", "0Fx2 0Ex31 0Fx7",
                                            "0Fx2 0Bx8 0Fx30"};
  EXPECT_EQ(a.machine.openColours, colours);
  // F1, F2 and F3 were ordinary keys in the box: no handler ran, the box did not open twice.
  EXPECT_EQ(a.help, 0);
  EXPECT_EQ(a.ordering, 0);
  EXPECT_EQ(CompareWithFixture(a.machine, "analysis_closed.txt"), "");
  EXPECT_EQ(a.machine.PendingKeys(), 0u);
  EXPECT_FALSE(a.s.console.Traps().Enabled(kv::TrapKey::kF2));
}

TEST(AnalysisScreen, OnlyEscClosesTheBox) {
  Analysis a;
  a.ResultsWithAnalysis(9.0f, "12 \r3x");
  // The box stayed open through all six keys: one refresh of the open box per idle read.
  EXPECT_GE(a.machine.openRefreshes, 6 * 99);
  EXPECT_EQ(a.help + a.ordering, 0);
}

TEST(AnalysisScreen, TrapsLiveAgainAfterTheBoxCloses) {
  Analysis a;
  a.s.cpuClass = 3;
  a.s.cpuName = "80386";
  a.s.mips16 = 4.0f;
  a.s.mips32 = 9.0f;
  kv::DrawResultsWindow(a.s);
  a.machine.AddExtended(pc::scan::kF2, 1);
  a.machine.AddChar('\x1b', 50);
  a.machine.AddExtended(pc::scan::kF1, 100);
  a.machine.AddExtended(pc::scan::kF3, 150);
  a.machine.AddChar('\x1b', 200);
  kv::ShowResults(a.s);
  EXPECT_EQ(a.help, 1);
  EXPECT_EQ(a.ordering, 1);
}

TEST(AnalysisScreen, BarInterruptedByTheBoxGoesOnInItsColour) {
  Analysis a;
  a.s.cpuClass = 4;
  a.s.cpuName = "i486";
  a.s.mips16 = 3.0f;
  a.s.mips32 = 20.0f;
  kv::DrawResultsWindow(a.s);
  a.machine.AddExtended(pc::scan::kF2, 10);  // while the first blocks are drawn
  a.machine.AddChar('\x1b', 50);
  a.machine.AddChar('\x1b', 60);
  kv::ShowResults(a.s);
  ASSERT_GT(a.machine.openRefreshes, 0);
  EXPECT_EQ(ColourRow(a.machine, 11, 24, 58), "0Ex35");
}

TEST(AnalysisScreen, RatingOfZeroSaysNoneWasMeasured) {
  Analysis a;
  a.ResultsWithAnalysis(0.0f, "", 0.0f);
  EXPECT_EQ(a.OpenRow(15), "│ No rating has been measured yet; │");
  EXPECT_EQ(a.OpenRow(16), "│ the analysis compares the rating │");
  EXPECT_EQ(a.OpenRow(17), "│ of a finished test run.          │");
  // Esc closes it as usual: the CPU-line box and the legend ending in Quit.
  EXPECT_EQ(Cells(a.machine, 20, 23, 54), " Help  Analysis  Ordering  Quit ");
  EXPECT_EQ(Cells(a.machine, 15, 25, 56), "CPU = i486; VELO*16 is a 16-bit ");
}

TEST(AnalysisScreen, BeforeAnyRatingOverTheTitleRestoresWhatItCovered) {
  Analysis a;
  // A title-like page in place.
  a.s.win = kv::WindowAt(kv::kMainWindow, 15, 0, kv::FrameDouble);
  kv::DrawWindow(a.s, 0.0f);
  a.s.console.Color(11, 0);
  a.s.console.PrintAt(16, 24, "The 32-bit MIPS test for IBM and");
  a.s.console.PrintAt(19, 24, "Free software: the MIT License.");
  a.s.console.Color(14, 0);
  a.s.console.PrintAt(20, 23, " F1 ");
  a.s.console.Color(11, 0);
  a.s.console.PrintAt(20, 27, "for help or any key to continue ");
  std::string before = kvtest::ScreenText(a.machine);
  std::string colours;
  for (int row = 14; row <= 20; ++row) colours += ColourRow(a.machine, row, 1, 80);
  a.machine.AddChar('x', 10);
  a.machine.AddChar('\x1b', 20);
  kv::AnalysisTrap(a.s);
  EXPECT_EQ(a.OpenRow(15), "│ No rating has been measured yet; │");
  // The key rows are whole: none of the page's text shows through them.
  EXPECT_EQ(a.OpenRow(19), "                           Esc      ");
  EXPECT_EQ(a.OpenRow(20), " Return ════════════════════════════");
  EXPECT_EQ(a.machine.openColours[5], "0Fx2 0Ex36 0Fx2");
  EXPECT_EQ(kvtest::ScreenText(a.machine), before);
  std::string after;
  for (int row = 14; row <= 20; ++row) after += ColourRow(a.machine, row, 1, 80);
  EXPECT_EQ(after, colours);
  EXPECT_TRUE(a.s.console.Traps().Enabled(kv::TrapKey::kF1));
}

// F2 at a dialog after the VELO*16 passes of this run: what they measured, though no run has
// finished; the dialog is whole again after Esc.
TEST(AnalysisScreen, AfterTheVelo16PassesSaysWhatWasMeasuredSoFar) {
  Analysis a;
  a.s.mips16 = 1234.56f;
  a.s.velo16Measured = true;
  std::string before = kvtest::ScreenText(a.machine);
  a.machine.AddChar('\x1b', 20);
  kv::AnalysisTrap(a.s);
  EXPECT_EQ(a.OpenRow(15), "│ VELO*16 so far: 1234.6 MIPS.     │");
  EXPECT_EQ(a.OpenRow(16), "│ The analysis compares the rating │");
  EXPECT_EQ(a.OpenRow(17), "│ of a finished test run.          │");
  EXPECT_EQ(kvtest::ScreenText(a.machine), before);
}

TEST(AnalysisScreen, RatingOfAnEarlierRunOverTheTitleIsAnalysed) {
  Analysis a;
  a.s.rating = 2.4f;  // the results screen of the first run showed it
  std::string before = kvtest::ScreenText(a.machine);
  a.machine.AddChar('\x1b', 20);
  kv::AnalysisTrap(a.s);
  EXPECT_EQ(a.OpenRow(15), "│ This system is 100% faster than  │");
  EXPECT_EQ(kvtest::ScreenText(a.machine), before);
}

struct PercentCase {
  const char* name;
  float reference, rating;
  const char* percentText;
  const char* word;
};

class CompareWithTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(CompareWithTest, WholePercentNeverNegative) {
  const PercentCase& c = GetParam();
  kv::Comparison got = kv::CompareWith(c.reference, c.rating);
  EXPECT_EQ(got.percentText, c.percentText);
  EXPECT_EQ(got.word, c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Extremes, CompareWithTest,
    ::testing::Values(PercentCase{"JustAboveTheReference", 20.0f, 20.0001f, "0% ", "faster "},
                      PercentCase{"JustBelowTheReference", 20.0f, 19.9999f, "0% ", "slower "},
                      // Far beyond any machine: the 32-bit percent saturates.
                      PercentCase{"FarAboveSaturates", 1.2f, 3.0e38f, "2147483647% ", "faster "},
                      PercentCase{"FarBelowSaturates", 20.0f, 1.0e-30f, "2147483647% ", "slower "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
