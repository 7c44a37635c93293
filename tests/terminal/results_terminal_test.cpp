// The results screen and the analysis in a real terminal after "kvlite T", as a user sees
// them: the rows, the ratings in their columns, the caution notice, the bar growing again
// and again, F2 and Esc, and Esc ending the screen. Stand-ins for the test programs leave a
// rate far above what an i486 reaches, so that the screen is the same on every machine; the
// real programs' ratings are shown by the flow's test.
#include <string>

#include "tests/terminal/tmux_harness.h"

namespace {

// 2500000 Dhrystones per second: VELO*16 and VELO*32 1422.9, above the i486 bounds and too
// fast for the system form of the analysis.
const std::string kStandIn = kvterm::StandInScript("2500000.000000");

// Glyphs of columns from..to of a row of the pane.
std::string Columns(kvterm::Tmux& t, int row, int from, int to) {
  const auto cells = t.Cells();
  std::string text;
  for (int c = from; c <= to; ++c) text += cells[row - 1][c - 1].glyph;
  return text;
}

// Blocks of this system's bar in row 11, and whether all of them are yellow on black.
struct Bar {
  int blocks = 0;
  bool yellow = true;
};
Bar ThisBar(kvterm::Tmux& t) {
  const auto cells = t.Cells();
  Bar bar;
  for (int c = 24; c <= 58; ++c) {
    const kvterm::PaneCell& cell = cells[10][c - 1];
    if (cell.glyph != "■") continue;
    ++bar.blocks;
    bar.yellow = bar.yellow && cell.attr == 0x0E;
  }
  return bar;
}

// Waits until the bar is seen growing (some blocks, not all 35) and then full, twice: it is
// erased and grows again in every cycle. False when it is not; yellow says whether every
// block seen was yellow.
bool BarGrowsAgainAndAgain(kvterm::Tmux& t, bool& yellow) {
  yellow = true;
  auto seen = [&](auto accept) {
    return kvterm::WaitUntil([&] {
      const Bar bar = ThisBar(t);
      yellow = yellow && bar.yellow;
      return accept(bar.blocks);
    });
  };
  for (int cycle = 0; cycle < 2; ++cycle) {
    if (!seen([](int blocks) { return blocks > 0 && blocks < 35; })) return false;
    if (!seen([](int blocks) { return blocks == 35; })) return false;
  }
  return true;
}

class ResultsInTerminal : public ::testing::Test {
 protected:
  // kvlite T with the stand-ins, until its results screen animates.
  void StartResults(const std::string& name) {
    const std::string dir = kvterm::ScratchDir(name);
    kvterm::CopyFromBin(dir, {"kvlite"});
    for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
      kvterm::WriteFile(dir + "/" + program, kStandIn, /*executable=*/true);
    ASSERT_TRUE(t.Start(dir));
    t.Run("./kvlite T");
    ASSERT_TRUE(t.WaitFor(" Help  Analysis  Ordering  Exit ", 30000)) << t.Capture();
  }
  kvterm::Tmux t;
};

TEST_F(ResultsInTerminal, RatingsBarAgainAndAgainAndEscEndsTheScreen) {
  KV_REQUIRE_TMUX();
  ASSERT_NO_FATAL_FAILURE(StartResults("results"));
  // The reference bar is one block and the caution notice shows.
  EXPECT_EQ(t.WaitForFixture("results_caution.txt"), "");
  EXPECT_EQ(Columns(t, 10, 21, 60), "║ This System          1422.9  1422.9  ║");
  EXPECT_EQ(t.ColourRow(10, 21, 60), "0Fx40");

  bool yellow = false;
  EXPECT_TRUE(BarGrowsAgainAndAgain(t, yellow)) << t.Capture();
  EXPECT_TRUE(yellow);

  // Esc ends the results screen; with T the title page follows, and Esc there ends the
  // program with the closing note over the results.
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_NE(t.Capture().find(" N O T E "), std::string::npos) << t.Capture();
}

TEST_F(ResultsInTerminal, AnalysisOnF2AndEscBack) {
  KV_REQUIRE_TMUX();
  ASSERT_NO_FATAL_FAILURE(StartResults("analysis"));
  t.Keys({"F2"});
  ASSERT_TRUE(t.WaitFor("A N A L Y S I S"));
  // Far faster than both references: the percents are too wide for the system form.
  EXPECT_EQ(t.Row(15), "                    ║ │ This PC is 118473% faster than   │ ║");
  EXPECT_EQ(t.Row(16), "                    ║ │ an 8Mhz 80286 PC and 7014%       │ ║");
  EXPECT_EQ(t.Row(17), "                    ║ │ faster than a 25Mhz i486 PC.     │ ║");
  EXPECT_EQ(t.ColourRow(16, 23, 58), "70x36");
  EXPECT_EQ(t.Row(19), "                    ║                            Esc       ║");
  EXPECT_EQ(t.Row(20), "                    ╚═ Return ═════════════════════════════╝");

  // F1, F2 and F3 are ordinary keys while the box is open. Had one of them opened a screen,
  // the Esc after them would close that screen and not the box.
  t.Keys({"F1", "F3", "F2", "x", "Escape"});
  // The CPU-line box in place of the caution notice, the legend ends in Quit, and the bar
  // goes on growing.
  EXPECT_EQ(t.WaitForFixture("results_analysis_closed.txt"), "");
  EXPECT_EQ(t.Capture().find("Information Menu"), std::string::npos);
  bool yellow = false;
  EXPECT_TRUE(BarGrowsAgainAndAgain(t, yellow)) << t.Capture();

  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
