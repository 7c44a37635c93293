// The results screen and the analysis in a real terminal after "kvlite T" with the real test
// programs, as a user sees them on this machine: the rows, the ratings in their columns,
// the bar growing again and again, F2 and Esc, and Esc ending the screen.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "tests/terminal/tmux_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Glyphs of columns from..to of a row of the pane.
std::string Columns(kvterm::Tmux& t, int row, int from, int to) {
  auto cells = t.Cells();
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
  auto cells = t.Cells();
  Bar bar;
  for (int c = 24; c <= 58; ++c) {
    const kvterm::PaneCell& cell = cells[10][c - 1];
    if (cell.glyph != "■") continue;
    ++bar.blocks;
    bar.yellow = bar.yellow && cell.attr == 0x0E;
  }
  return bar;
}
int BarBlocks(kvterm::Tmux& t) { return ThisBar(t).blocks; }

class ResultsInTerminal : public ::testing::Test {
 protected:
  // kvlite T until its results screen animates; velo16 and velo32 are the ratings shown.
  // A run whose pass measured no time ends before the results; it is started again.
  void StartResults(const std::string& name) {
    std::string dir = kvterm::ScratchDir(name);
    kvterm::CopyFromBin(dir, {"kvlite", "kv1.exe", "kv2.exe", "kv34.exe"});
    ASSERT_TRUE(t.Start(dir));
    for (int attempt = 1;; ++attempt) {
      t.Run("./kvlite T");
      int status = -1;
      auto until = Clock::now() + std::chrono::seconds(90);
      while (t.Capture().find("Ordering  Exit") == std::string::npos) {
        status = t.WaitForExit(1);
        ASSERT_TRUE(status == -1 || status == 0) << t.Capture();
        if (status == 0) break;
        ASSERT_LT(Clock::now(), until) << "no results within 90 s:\n" << t.Capture();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (status == -1) break;
      ASSERT_LT(attempt, 3) << "kvlite T ended before its results three times:\n" << t.Capture();
      std::cerr << "kvlite T ended before its results (attempt " << attempt << "), started again:\n"
                << t.Capture();
    }
    velo16 = std::strtod(Columns(t, 10, 44, 49).c_str(), nullptr);
    velo32 = std::strtod(Columns(t, 10, 52, 57).c_str(), nullptr);
  }
  kvterm::Tmux t;
  double velo16 = 0, velo32 = 0;
};

TEST_F(ResultsInTerminal, RatingsBarAgainAndAgainAndEscEndsTheScreen) {
  KV_REQUIRE_TMUX();
  ASSERT_NO_FATAL_FAILURE(StartResults("results"));
  // Both ratings in 6 columns, one decimal below 10000, a whole number from there on.
  const std::regex field(R"( *(\d{1,4}\.\d|\d{5,6}|\d\.\dE\+\d))");
  std::string row10 = Columns(t, 10, 21, 60);
  EXPECT_TRUE(std::regex_match(Columns(t, 10, 44, 49), field)) << row10;
  EXPECT_TRUE(std::regex_match(Columns(t, 10, 52, 57), field)) << row10;
  EXPECT_EQ(Columns(t, 10, 21, 43), "║ This System          ") << row10;
  EXPECT_EQ(Columns(t, 10, 50, 51) + Columns(t, 10, 58, 60), "    ║") << row10;
  EXPECT_EQ(t.ColourRow(10, 21, 60), "0Fx40");
  // A current processor lies far above the i486 bounds: the reference bar is one block and
  // the caution notice shows.
  ASSERT_GT(velo32, 300.0) << row10;
  EXPECT_EQ(t.CompareWithFixture("results_caution.txt"), "");

  // The bar is erased and grows again in every cycle, yellow, up to its 35 blocks.
  int cycles = 0, partial = 0, longest = 0, previous = 0;
  bool yellow = true;
  auto until = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < until && cycles < 5) {
    Bar bar = ThisBar(t);
    if (bar.blocks < previous) ++cycles;
    if (bar.blocks > 0 && bar.blocks < 35) ++partial;
    longest = std::max(longest, bar.blocks);
    yellow = yellow && bar.yellow;
    previous = bar.blocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(cycles, 3);
  EXPECT_GT(partial, 0);
  EXPECT_EQ(longest, 35);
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
  ASSERT_GT(velo32, 300.0) << Columns(t, 10, 21, 60);
  t.Keys({"F2"});
  ASSERT_TRUE(t.WaitFor("A N A L Y S I S"));
  // This machine is far faster than both references; the percents are too wide for the
  // system form.
  std::smatch m;
  std::string line1 = t.Row(15), line2 = t.Row(16), line3 = t.Row(17);
  ASSERT_TRUE(std::regex_search(line1, m, std::regex(R"(│ This PC is (\d+)% faster than *│)")))
      << line1;
  long percent286 = std::stol(m[1]);
  ASSERT_TRUE(std::regex_search(line2, m, std::regex(R"(│ an 8Mhz 80286 PC and (\d+)%  *│)")))
      << line2;
  long percent486 = std::stol(m[1]);
  EXPECT_NE(line3.find("│ faster than a 25Mhz i486 PC.     │"), std::string::npos) << line3;
  // The percents follow from the rating shown, which is rounded to a whole number here.
  for (auto [percent, reference] : {std::pair{percent286, 1.2}, std::pair{percent486, 20.0}}) {
    EXPECT_GE(percent, std::floor((velo32 - 0.5 - reference) / reference * 100) - 1);
    EXPECT_LE(percent, std::floor((velo32 + 0.5 - reference) / reference * 100) + 1);
  }
  EXPECT_EQ(t.ColourRow(16, 23, 58), "70x36");
  EXPECT_EQ(t.Row(19), "                    ║                            Esc       ║");
  EXPECT_EQ(t.Row(20), "                    ╚═ Return ═════════════════════════════╝");

  // F1, F2 and F3 are ordinary keys while the box is open: they change nothing.
  t.Keys({"F1", "F3", "F2", "x"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(t.Row(15), line1);
  EXPECT_EQ(t.Capture().find("Information Menu"), std::string::npos);

  // Esc: the CPU-line box in place of the caution notice, the legend ends in Quit, and the
  // bar goes on growing.
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForFixture("results_analysis_closed.txt"), "");
  int changes = 0, previous = BarBlocks(t);
  auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until && changes < 4) {
    int blocks = BarBlocks(t);
    changes += blocks != previous ? 1 : 0;
    previous = blocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(changes, 4);
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
