// Topic 6 in a real terminal, as a user sees it: from the title page's F1 menu through the
// topic's pages and both demonstrations, back to the menu on the cleared screen, the title
// and the shell.
#include <string>

#include "tests/terminal/tmux_harness.h"

namespace {

// Rows 1 to 4 and 21 to 25 and the columns beside rows 5 to 20: everything the menu does
// not cover, blank in bright white on black.
std::string OutsideTheMenu(kvterm::Tmux& t) {
  std::string diffs;
  const auto cells = t.Cells();
  for (int row = 1; row <= 25; ++row) {
    const bool menuRow = row >= 5 && row <= 20;
    std::string text, colours;
    for (int col = 1; col <= 80; ++col) {
      if (menuRow && col == 21) col = 61;
      kvterm::PaneCell cell;
      if (row <= static_cast<int>(cells.size()) && col <= static_cast<int>(cells[row - 1].size()))
        cell = cells[row - 1][col - 1];
      if (cell.glyph != " " || cell.attr != 0x0F) text += cell.glyph.empty() ? "?" : cell.glyph;
    }
    if (!text.empty()) diffs += "row " + std::to_string(row) + " not cleared: " + text + "\n";
  }
  return diffs;
}

TEST(TopicSix, FromTheMenuThroughBothDemonstrations) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("topic6");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key"));

  t.Keys({"F1"});
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  t.Type("b");
  ASSERT_TRUE(t.WaitFor("About Kirvello (tm)"));
  t.Type("x");
  ASSERT_TRUE(t.WaitFor("Kirvello Full-Screen Display"));

  // Demonstration A: the full-screen display, then its analysis box over it.
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../demo_a_chart.txt"), "");
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../demo_a_analysis.txt"), "");

  // The topic goes on in the page window over the title page.
  t.Type("x");
  ASSERT_TRUE(t.WaitFor("About Kirvello Plus (tm)"));
  EXPECT_EQ(t.Row(1), "");
  EXPECT_EQ(t.Row(25), "");
  t.Type("x");
  ASSERT_TRUE(t.WaitForGone("About Kirvello Plus (tm)"));
  t.Type("x");
  ASSERT_TRUE(t.WaitFor("Kirvello Plus Presentation Display"));

  // Demonstration B: the presentation display, then its analysis window.
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../demo_b_chart.txt"), "");
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../demo_b_analysis.txt"), "");

  // The topic ends: the menu comes back on a cleared screen.
  t.Type("x");
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  EXPECT_EQ(OutsideTheMenu(t), "");

  // Esc closes the menu over the title page; the next Esc, right after the menu's, only
  // turns to the second title page, and Esc there ends the program without a test.
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Reliable performance testing"));
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
