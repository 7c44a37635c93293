// The demonstration sequences of topic 6 on the test face: both pictures and their analysis
// boxes cell by cell, composed out of sight, every way out by Esc and by the last key, and
// the notice that takes their place on a monochrome display.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/info/info_menu.h"
#include "frontend/info/topics.h"
#include "frontend/screen/window_kit.h"
#include "tests/support/screen_test.h"

namespace {

using kv::DemoEnd;
using kvtest::ColourRow;
using kvtest::CompareWithFixture;
using kvtest::RowText;

// A test machine that lets a test look at the screen at every step boundary (each console
// statement looks for keys) and at the moment a scripted key is taken.
class WatchedMachine : public pc::TestMachine {
 public:
  std::function<void()> onStep;
  std::function<void()> onKey;

 protected:
  std::optional<pc::KeyPress> FetchKey() override {
    if (onStep) onStep();
    auto key = TestMachine::FetchKey();
    if (key && onKey) onKey();
    return key;
  }
};

// The raw cells of a display page.
std::string PageBytes(const pc::Machine& m, int page) {
  return std::string(reinterpret_cast<const char*>(m.Memory() + m.PageBase(page)),
                     2 * pc::kRows * pc::kColumns);
}

bool PageBlank(const pc::Machine& m, int page) {
  for (int row = 1; row <= pc::kRows; ++row)
    if (!RowText(m, row, page).empty()) return false;
  return true;
}

class DemoTest : public ::testing::Test {
 protected:
  DemoTest() {
    machine.idleLimitMs = 1000;  // a wait the script does not answer fails soon
  }

  // What the user has before a sequence: something of the screen below, and the text page
  // that precedes the sequence in the page window, as the topic draws it.
  void DrawTextPage() {
    kv::Console& con = s.console;
    con.Color(7, 0);
    con.Cls();
    con.Color(15, 0);
    con.PrintAt(1, 1, "Results of the last run");
    con.PrintAt(25, 3, "F1 Help  F2 Analysis  F3 Ordering");
    s.win = kv::WindowAt(kv::kMainWindow, 11, 1, kv::FrameDouble);
    kv::DrawWindow(s, 1.0f);
    con.Color(14, 1);
    con.PrintAt(11, 23, "Kirvello Full-Screen Display");
    con.Color(15, 1);
    con.PrintAt(13, 23, "The display of the standard edition");
  }

  // Keys one virtual millisecond apart, so that each is taken inside its own wait.
  void Script(const std::string& keys) {
    double at = machine.NowMs();
    for (char key : keys) machine.AddChar(key, at += 1);
  }

  WatchedMachine machine;
  kv::Session s{machine};
};

struct PathCase {
  const char* name;
  char demonstration;  // 'A' or 'B'
  std::string keys;
  DemoEnd end;
  bool screenCleared;   // page 0 wholly cleared at the end, else it holds the text page
  bool pageOneCleared;  // page 1 cleared on the way out
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class DemoPathTest : public DemoTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DemoPathTest, PicturesAtEachWaitAndPageZeroOnTheWayOut) {
  const PathCase& c = GetParam();
  DrawTextPage();
  const std::string textPage = PageBytes(machine, 0);
  const std::vector<std::string> pictures =
      c.demonstration == 'A' ? std::vector<std::string>{"demo_a_chart.txt", "demo_a_analysis.txt"}
                             : std::vector<std::string>{"demo_b_chart.txt", "demo_b_analysis.txt"};

  // While page 0 is shown it keeps the text page; page 1 is complete when first shown.
  std::string outOfSight, firstShown;
  bool shownOne = false;
  machine.onStep = [&] {
    if (machine.ShownPage() == 0 && !shownOne && PageBytes(machine, 0) != textPage)
      outOfSight = "page 0 changed in view before page 1 was shown";
    if (machine.ShownPage() == 1 && !shownOne) {
      shownOne = true;
      firstShown = CompareWithFixture(machine, pictures[0], 1);
    }
  };
  // At each key: page 1 drawn and shown, holding the picture of that wait.
  std::vector<std::string> atKeys;
  machine.onKey = [&] {
    size_t wait = atKeys.size();
    std::string diffs;
    if (machine.DrawingPage() != 1 || machine.ShownPage() != 1)
      diffs = "pages " + std::to_string(machine.DrawingPage()) + "/" +
              std::to_string(machine.ShownPage()) + "\n";
    if (wait < pictures.size()) diffs += CompareWithFixture(machine, pictures[wait], 1);
    atKeys.push_back(diffs);
  };

  Script(c.keys);
  s.win = kv::WindowAt(kv::kMainWindow, 11, 1, kv::FrameDouble);
  DemoEnd end = DemoEnd::kReturnToTopic;
  ASSERT_NO_THROW(end = c.demonstration == 'A' ? kv::DemonstrationA(s) : kv::DemonstrationB(s));
  machine.onStep = nullptr;
  machine.onKey = nullptr;

  EXPECT_EQ(end, c.end);
  EXPECT_EQ(machine.PendingKeys(), 0u);
  ASSERT_EQ(atKeys.size(), c.keys.size());
  for (size_t i = 0; i < atKeys.size(); ++i) EXPECT_EQ(atKeys[i], "") << "wait " << i + 1;
  EXPECT_EQ(outOfSight, "");
  EXPECT_EQ(firstShown, "");

  EXPECT_EQ(machine.DrawingPage(), 0);
  EXPECT_EQ(machine.ShownPage(), 0);
  if (c.screenCleared) {
    for (int row = 1; row <= pc::kRows; ++row) {
      EXPECT_EQ(RowText(machine, row, 0), "") << "row " << row;
      EXPECT_EQ(ColourRow(machine, row, 1, 80, 0), "0Fx80") << "row " << row;
    }
  } else {
    EXPECT_TRUE(PageBytes(machine, 0) == textPage) << kvtest::ScreenText(machine, 0);
  }
  if (c.pageOneCleared) {
    EXPECT_TRUE(PageBlank(machine, 1)) << kvtest::ScreenText(machine, 1);
  }
  if (end == DemoEnd::kReturnToTopic) {
    // The topic goes on with its next page in the page window.
    const kv::WindowBlock& w = s.win;
    EXPECT_EQ(std::vector<int>({w.top, w.left, w.bottom, w.right, w.fg, w.bg, w.frame}),
              std::vector<int>({5, 21, 20, 60, 11, 1, kv::FrameDouble}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DemoPathTest,
    ::testing::Values(PathCase{"A_ToTheEnd", 'A', "xy", DemoEnd::kReturnToTopic, false, true},
                      PathCase{"A_EscOnPicture", 'A', "\x1b", DemoEnd::kLeaveTopic, false, false},
                      PathCase{"A_EscOnAnalysis", 'A', "x\x1b", DemoEnd::kLeaveTopic, false, true},
                      PathCase{"B_ToTheEnd", 'B', "xy", DemoEnd::kLeaveTopic, true, true},
                      PathCase{"B_EscOnPicture", 'B', "\x1b", DemoEnd::kLeaveTopic, false, true},
                      PathCase{"B_EscOnAnalysis", 'B', "x\x1b", DemoEnd::kLeaveTopic, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct MonoCase {
  const char* name;
  char demonstration;
  char key;
  DemoEnd end;
  friend void PrintTo(const MonoCase& c, std::ostream* os) { *os << c.name; }
};

class DemoMonoTest : public DemoTest, public ::testing::WithParamInterface<MonoCase> {};

// On a monochrome display the notice stands in the page window on page 0; nothing else of
// the screen changes at any step, and no page but 0 is drawn or shown.
TEST_P(DemoMonoTest, NoticeOnPageZeroOnly) {
  const MonoCase& c = GetParam();
  machine.SetVideoMode(pc::kMonoVideoMode);
  s.monoDisplay = true;
  DrawTextPage();

  auto outsidePageWindow = [&] {
    std::string cells;
    for (int row = 1; row <= pc::kRows; ++row) {
      if (row < 5 || row > 20) {
        cells += RowText(machine, row, 0) + ColourRow(machine, row, 1, 80, 0) + "\n";
      } else {
        cells += kvtest::Cells(machine, row, 1, 20, 0) + kvtest::Cells(machine, row, 61, 80, 0) +
                 ColourRow(machine, row, 1, 20, 0) + ColourRow(machine, row, 61, 80, 0) + "\n";
      }
    }
    return cells;
  };
  const std::string outside = outsidePageWindow();
  int steps = 0;
  std::string misuse;
  machine.onStep = [&] {
    ++steps;
    if (machine.DrawingPage() != 0 || machine.ShownPage() != 0)
      misuse = "page other than 0 in use";
    else if (outsidePageWindow() != outside)
      misuse = "screen outside the page window changed";
  };
  std::string atKey;
  machine.onKey = [&] { atKey = CompareWithFixture(machine, "demo_mono_notice.txt", 0); };

  Script(std::string(1, c.key));
  s.win = kv::WindowAt(kv::kMainWindow, 11, 1, kv::FrameDouble);
  DemoEnd end = DemoEnd::kReturnToTopic;
  ASSERT_NO_THROW(end = c.demonstration == 'A' ? kv::DemonstrationA(s) : kv::DemonstrationB(s));
  machine.onStep();

  EXPECT_EQ(end, c.end);
  EXPECT_EQ(machine.PendingKeys(), 0u);
  EXPECT_GT(steps, 1);
  EXPECT_EQ(misuse, "");
  EXPECT_EQ(atKey, "");
  EXPECT_EQ(CompareWithFixture(machine, "demo_mono_notice.txt", 0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Notices, DemoMonoTest,
    ::testing::Values(MonoCase{"A_AnyKeyGoesOn", 'A', 'x', DemoEnd::kReturnToTopic},
                      MonoCase{"A_EscLeaves", 'A', '\x1b', DemoEnd::kLeaveTopic},
                      MonoCase{"B_AnyKeyEnds", 'B', 'x', DemoEnd::kLeaveTopic},
                      MonoCase{"B_EscEnds", 'B', '\x1b', DemoEnd::kLeaveTopic}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user sees at one wait of a walk: the shown page and a text on one of its rows.
struct Sight {
  int shown;
  int row;
  std::string text;
  bool operator==(const Sight&) const = default;
  friend void PrintTo(const Sight& v, std::ostream* os) {
    *os << "page " << v.shown << " row " << v.row << " \"" << v.text << "\"";
  }
};

// Topic 6 from the menu: its pages with both demonstrations between them, then the menu
// again on a screen that demonstration B left cleared.
TEST_F(DemoTest, TopicSixFromTheMenuThroughBothDemonstrations) {
  DrawTextPage();
  const std::vector<Sight> expected = {
      {0, 13, "About Kirvello and Kirvello Plus"},  // the menu, 'b' picks topic 6
      {0, 6, "About Kirvello (tm)"},
      {0, 11, "Kirvello Full-Screen Display"},
      {1, 1, "Kirvello (tm)"},
      {1, 11, " A N A L Y S I S "},
      {0, 6, "About Kirvello Plus (tm)"},
      {0, 20, " Press any key or Esc to exit "},
      {0, 6, "Kirvello Plus Presentation Display"},
      {1, 1, "Kirvello Plus (tm) OEM Edition"},
      {1, 2, " Performance Analysls "},
      {0, 6, "Information Menu"},  // Esc closes the menu
  };
  std::vector<Sight> seen;
  std::string outsideMenu;
  machine.onKey = [&] {
    const int shown = machine.ShownPage();
    const Sight& want = expected[std::min(seen.size(), expected.size() - 1)];
    const std::string row = RowText(machine, want.row, shown);
    seen.push_back({shown, want.row, row.find(want.text) != std::string::npos ? want.text : row});
    if (seen.size() == expected.size()) {
      for (int r = 1; r <= pc::kRows; ++r) {
        const bool menuRow = r >= 5 && r <= 20;
        std::string cells =
            menuRow ? kvtest::Cells(machine, r, 1, 20) + kvtest::Cells(machine, r, 61, 80)
                    : RowText(machine, r);
        std::string colours =
            menuRow ? ColourRow(machine, r, 1, 20) + " " + ColourRow(machine, r, 61, 80)
                    : ColourRow(machine, r, 1, 80);
        if (cells.find_first_not_of(' ') != std::string::npos ||
            colours != (menuRow ? "0Fx20 0Fx20" : "0Fx80"))
          outsideMenu += "row " + std::to_string(r) + " not cleared\n";
      }
    }
  };
  Script(std::string("bxxxxxxxxx") + '\x1b');
  ASSERT_NO_THROW(kv::InfoMenu(s));
  machine.onKey = nullptr;

  EXPECT_EQ(seen, expected);
  EXPECT_EQ(outsideMenu, "");
  EXPECT_EQ(machine.PendingKeys(), 0u);
  EXPECT_EQ(machine.DrawingPage(), 0);
}

}  // namespace
