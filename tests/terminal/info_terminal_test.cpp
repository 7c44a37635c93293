// The title screen, the information menu and the ordering pages in a real terminal, tried
// as a new user would: the title page, F1, a walk through the menu with arrows, Enter and
// hot letters, back to the title, the second page; and F3 on the results screen.
#include <string>
#include <vector>

#include "tests/terminal/tmux_harness.h"

namespace {

// Waits until the bar of the menu stands on the item; "" then, else what the rows showed
// last. The bar's text is light cyan on black with its hot letter yellow; the other rows
// are light cyan on blue.
std::string WaitForBar(kvterm::Tmux& t, int item) {
  std::string seen;
  const bool onItem = kvterm::WaitUntil([&] {
    seen.clear();
    int bars = 0;
    bool barOnItem = false;
    for (int i = 1; i <= 12; ++i) {
      const std::string colours = t.ColourRow(7 + i, 23, 58);
      if (colours.rfind("0B", 0) == 0) {
        ++bars;
        barOnItem = i == item;
      }
      seen += std::to_string(i) + ": " + colours + "\n";
    }
    return bars == 1 && barOnItem;
  });
  return onItem ? "" : "bar not on item " + std::to_string(item) + ":\n" + seen;
}

// Rows 6 to 19 of the window, the part that changes from page to page.
std::string WindowText(kvterm::Tmux& t) {
  std::string text;
  for (int row = 6; row <= 19; ++row) text += t.Row(row) + "\n";
  return text;
}

// Waits until the window shows something else than before; what it shows then.
std::string WaitForChange(kvterm::Tmux& t, const std::string& before) {
  std::string now;
  kvterm::WaitUntil([&] {
    now = WindowText(t);
    return now != before;
  });
  return now;
}

// A row of the 40-column window at columns 21 to 60 with text from column col.
std::string WindowRow(int col, const std::string& text) {
  std::string inner = std::string(static_cast<size_t>(col - 22), ' ') + text;
  inner.resize(38, ' ');
  return std::string(20, ' ') + "║" + inner + "║";
}

TEST(TitleAndMenu, WalkThroughTheMenuAndBackToTheTitle) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("title_menu");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  EXPECT_EQ(t.WaitForFixture("../title_page1.txt"), "");

  t.Keys({"F1"});
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  EXPECT_EQ(WaitForBar(t, 1), "");
  EXPECT_EQ(t.Row(19), WindowRow(24, "Acknowledgements"));
  EXPECT_EQ(t.Row(20), "                    ╚ Press Enter to step through; Esc=exit╝");

  // Arrows move the bar; Enter opens the topic under it.
  t.Keys({"Down", "Down"});
  EXPECT_EQ(WaitForBar(t, 3), "");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Press any key or Esc to exit"));
  EXPECT_EQ(t.Row(6), WindowRow(26, "The VELO*16 and VELO*32 Tests"));

  // Esc on a topic page brings the menu back with the bar on the next topic.
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  EXPECT_EQ(WaitForBar(t, 4), "");
  t.Keys({"Up"});
  EXPECT_EQ(WaitForBar(t, 3), "");
  t.Keys({"End"});
  EXPECT_EQ(WaitForBar(t, 12), "");
  // Under the bar item 12 reads as its title, which is one letter shorter.
  EXPECT_EQ(t.Row(19), WindowRow(24, "Acknowledgments"));
  t.Keys({"Down"});
  EXPECT_EQ(WaitForBar(t, 1), "");
  t.Keys({"Home"});
  EXPECT_EQ(WaitForBar(t, 1), "");

  // Hot letters in either case open their topic at once.
  t.Type("k");
  ASSERT_TRUE(t.WaitFor("Vendors"));
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  EXPECT_EQ(WaitForBar(t, 12), "");
  t.Type("W");
  ASSERT_TRUE(t.WaitFor("Press any key or Esc to exit"));
  EXPECT_EQ(t.Row(6), WindowRow(34, "Why Test PC's?"));
  // Any key turns the page; Esc on the second page ends the topic.
  std::string first = WindowText(t);
  t.Type(" ");
  EXPECT_NE(WaitForChange(t, first), first);
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  EXPECT_EQ(WaitForBar(t, 2), "");

  // Esc in the menu closes it over the unchanged title page; the next Esc only leaves the
  // first page, and the second page follows.
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForFixture("../title_page1.txt"), "");
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForFixture("../title_page2.txt"), "");
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

TEST(Ordering, F3OnTheResultsScreenShowsTheOrderingPagesAndRestoresTheWindow) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("ordering");
  kvterm::CopyFromBin(dir, {"kvlite"});
  // Stand-ins for the test programs: each pass leaves the same rate, so that the results
  // screen comes up quickly and always alike.
  for (const char* name : {"kv1.exe", "kv2.exe", "kv34.exe"})
    kvterm::WriteFile(dir + "/" + name, kvterm::StandInScript("20000.000000"),
                      /*executable=*/true);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Type("x");
  ASSERT_TRUE(t.WaitFor("Kirvello Plus (tm)"));
  t.Type("x");
  ASSERT_TRUE(t.WaitFor(" Help  Analysis  Ordering  Exit ", 30000)) << t.Capture();

  // The results window, but for row 11, where this system's bar keeps growing.
  auto resultsWindow = [&] {
    std::string shot;
    for (int row = 5; row <= 20; ++row) {
      if (row == 11) continue;
      shot += t.Row(row) + " / " + t.ColourRow(row, 1, 80) + "\n";
    }
    return shot;
  };
  const std::string results = resultsWindow();

  t.Keys({"F3"});
  ASSERT_TRUE(t.WaitFor("Orders, Upgrades and OEM Licenses"));
  std::vector<std::string> pages = {WindowText(t)};
  for (int page = 2; page <= 8; ++page) {
    t.Type(" ");
    pages.push_back(WaitForChange(t, pages.back()));
    EXPECT_NE(pages.back(), pages[pages.size() - 2]) << "page " << page;
    EXPECT_TRUE(t.WaitFor("Press any key or Esc to exit")) << "page " << page;
  }
  // A key on the last page ends the topic: the results window is back as it was.
  t.Type(" ");
  ASSERT_TRUE(t.WaitFor(" Help  Analysis  Ordering  Exit "));
  EXPECT_EQ(resultsWindow(), results);

  // Esc on the first ordering page returns at once.
  t.Keys({"F3"});
  ASSERT_TRUE(t.WaitFor("Orders, Upgrades and OEM Licenses"));
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor(" Help  Analysis  Ordering  Exit "));
  EXPECT_EQ(resultsWindow(), results);

  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor(" N O T E "));
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
