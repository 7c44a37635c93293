// The information menu on the test face: the drawn menu and its colours on both display
// types, the keys of MenuStep, walks through InfoMenu with the real topic pages, and the
// F3 ordering trap's pages and restored screen.
#include "frontend/info/info_menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/flow/main_flow.h"
#include "frontend/info/topics.h"
#include "frontend/screen/window_kit.h"
#include "tests/support/screen_test.h"

namespace {

using kvtest::Cells;
using kvtest::ColourRow;
using kvtest::CompareWithFixture;
using kvtest::RowText;

// A test machine that lets a test look at the screen whenever a typed key arrives, that is
// at the moment the user pressed it.
struct WitnessMachine : pc::TestMachine {
  std::function<void(WitnessMachine&)> onKey;

 protected:
  std::optional<pc::KeyPress> FetchKey() override {
    auto key = TestMachine::FetchKey();
    if (key && onKey) onKey(*this);
    return key;
  }
};

struct MenuTest {
  explicit MenuTest(bool mono = false) : session(machine) {
    if (mono) machine.SetVideoMode(pc::kMonoVideoMode);
    s().monoDisplay = mono ? 1 : 0;
  }
  kv::Session& s() { return session; }
  // Keys typed one after another, 100 ms apart, so that each is read by the wait it is
  // meant for.
  void Type(const std::vector<pc::KeyPress>& keys) {
    for (const pc::KeyPress& k : keys) machine.AddKey(k, nextKeyMs += 100);
  }
  WitnessMachine machine;
  kv::Session session;
  double nextKeyMs = 0;
};

constexpr pc::KeyPress Ch(char c) { return {static_cast<uint8_t>(c), 0}; }
constexpr pc::KeyPress Ext(uint8_t scan) { return {0, scan}; }
constexpr pc::KeyPress kEnter = Ch('\r');
constexpr pc::KeyPress kEsc = Ch('\x1b');

// The item whose row carries the bar's text colour at column 23, 0 for none.
int BarItem(const pc::Machine& m, uint8_t barAttr) {
  int found = 0;
  for (int item = 1; item <= 12; ++item) {
    if (m.CellAttr(m.ShownPage(), 7 + item, 23) == barAttr) {
      if (found != 0) return -1;
      found = item;
    }
  }
  return found;
}

TEST(DrawMenuTest, ColourDisplayShowsTheWholeMenu) {
  MenuTest t;
  kv::DrawMenu(t.s());
  EXPECT_EQ(CompareWithFixture(t.machine, "info_menu.txt"), "");
  EXPECT_EQ(t.s().win.fg, 15);
  EXPECT_EQ(t.s().win.bg, 1);
}

TEST(DrawMenuTest, MonochromeWindowIsBlackOnWhiteWithInverseHotLetters) {
  MenuTest t(/*mono=*/true);
  kv::DrawMenu(t.s());
  EXPECT_EQ(CompareWithFixture(t.machine, "info_menu_mono.txt"), "");
}

// The bar and the redrawn rows: item 12 reads as its title once the bar has been on it.
struct BarCase {
  bool mono;
  const char* barRow19;    // colours of row 19, columns 23 to 58, with the bar on item 12
  const char* plainRow19;  // the same after the bar has moved on to item 1
  const char* barRow8;
};

class MenuBarTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(MenuBarTest, BarCoversThirtySixColumnsAndItemTwelveTakesItsTitle) {
  const BarCase& c = GetParam();
  MenuTest t(c.mono);
  kv::DrawMenu(t.s());
  EXPECT_EQ(Cells(t.machine, 19, 23, 58), " Acknowledgements                   ");
  t.s().previousItem = 11;
  t.s().currentItem = 12;
  t.Type({Ch('x')});
  kv::MenuStep(t.s());
  EXPECT_EQ(Cells(t.machine, 19, 23, 58), " Acknowledgments                    ");
  EXPECT_EQ(ColourRow(t.machine, 19, 23, 58), c.barRow19);
  t.s().previousItem = 12;
  t.s().currentItem = 1;
  t.Type({Ch('x')});
  kv::MenuStep(t.s());
  EXPECT_EQ(Cells(t.machine, 19, 23, 58), " Acknowledgments                    ");
  EXPECT_EQ(ColourRow(t.machine, 19, 23, 58), c.plainRow19);
  EXPECT_EQ(Cells(t.machine, 8, 23, 58), " Why Test PC's?                     ");
  EXPECT_EQ(ColourRow(t.machine, 8, 23, 58), c.barRow8);
  // The frame beside the bar stays.
  EXPECT_EQ(Cells(t.machine, 8, 21, 22), "║ ");
  EXPECT_EQ(Cells(t.machine, 8, 59, 60), " ║");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, MenuBarTest,
    ::testing::Values(BarCase{false, "0Bx3 0Ex1 0Bx32", "1Bx3 1Ex1 1Bx32", "0Bx1 0Ex1 0Bx34"},
                      BarCase{true, "07x3 70x1 07x32", "70x3 07x1 70x32", "07x1 70x1 07x34"}),
    [](const auto& info) { return std::string(info.param.mono ? "Monochrome" : "Colour"); });

// One key of MenuStep from a given bar position.
struct StepCase {
  const char* name;
  float current;
  float previous;
  pc::KeyPress key;
  float currentAfter;
  float previousAfter;
  float chosenAfter;  // chosenTopic starts at 99
  float hotAfter;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class MenuStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(MenuStepTest, AppliesTheKey) {
  const StepCase& c = GetParam();
  MenuTest t;
  t.s().currentItem = c.current;
  t.s().previousItem = c.previous;
  t.s().chosenTopic = 99;
  t.s().hotLetterPressed = false;
  t.Type({c.key});
  kv::MenuStep(t.s());
  EXPECT_EQ(t.s().currentItem, c.currentAfter);
  EXPECT_EQ(t.s().previousItem, c.previousAfter);
  EXPECT_EQ(t.s().chosenTopic, c.chosenAfter);
  EXPECT_EQ(t.s().hotLetterPressed, c.hotAfter);
  const std::string expectedKey = c.key.ch == 0
                                      ? std::string(1, '\0') + static_cast<char>(c.key.scan)
                                      : std::string(1, static_cast<char>(c.key.ch));
  EXPECT_EQ(t.s().menuKey, expectedKey);
}

using namespace pc::scan;
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuStepTest,
    ::testing::Values(
        StepCase{"DownOnTwelveWraps", 12, 11, Ext(kDown), 1, 12, 99, 0},
        StepCase{"Down", 5, 4, Ext(kDown), 6, 5, 99, 0},
        StepCase{"UpOnOneWraps", 1, 2, Ext(kUp), 12, 1, 99, 0},
        StepCase{"Up", 5, 4, Ext(kUp), 4, 5, 99, 0},
        StepCase{"Home", 7, 6, Ext(kHome), 1, 7, 99, 0},
        StepCase{"HomeOnOne", 1, 2, Ext(kHome), 1, 1, 99, 0},
        StepCase{"End", 3, 2, Ext(kEnd), 12, 3, 99, 0}, StepCase{"Enter", 7, 6, kEnter, 7, 6, 7, 0},
        StepCase{"HotLowerCase", 3, 2, Ch('r'), 10, 2, 10, 1},
        StepCase{"HotUpperCase", 3, 2, Ch('R'), 10, 2, 10, 1},
        StepCase{"HotFirstItem", 9, 8, Ch('w'), 1, 8, 1, 1},
        StepCase{"HotLastItem", 1, 2, Ch('K'), 12, 2, 12, 1},
        StepCase{"HotSecondLetterOfTitle", 1, 2, Ch('h'), 2, 2, 2, 1},
        StepCase{"Esc", 4, 3, kEsc, 4, 3, 99, 0}, StepCase{"Left", 4, 3, Ext(kLeft), 4, 3, 99, 0},
        StepCase{"Right", 4, 3, Ext(kRight), 4, 3, 99, 0},
        StepCase{"PgUp", 4, 3, Ext(kPgUp), 4, 3, 99, 0},
        StepCase{"PgDn", 4, 3, Ext(kPgDn), 4, 3, 99, 0},
        StepCase{"F1", 4, 3, Ext(kF1), 4, 3, 99, 0}, StepCase{"F3", 4, 3, Ext(kF3), 4, 3, 99, 0},
        StepCase{"F10", 4, 3, Ext(kF10), 4, 3, 99, 0},
        // Scan code 75 is the letter K; an extended key is never a hot letter.
        StepCase{"LeftIsNotK", 4, 3, Ext(kLeft), 4, 3, 99, 0},
        StepCase{"OtherLetter", 4, 3, Ch('x'), 4, 3, 99, 0},
        StepCase{"Digit", 4, 3, Ch('1'), 4, 3, 99, 0},
        StepCase{"Blank", 4, 3, Ch(' '), 4, 3, 99, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user saw at each key of a walk: in the menu, the bar's item; on a topic page,
// the topic that ShowTopic was asked for.
struct Sight {
  bool onTopicPage;
  int item;
  bool operator==(const Sight&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sight& v) {
  return os << (v.onTopicPage ? "topic " : "bar ") << v.item;
}

std::vector<Sight> Walk(MenuTest& t, const std::vector<pc::KeyPress>& keys) {
  std::vector<Sight> seen;
  t.machine.onKey = [&](WitnessMachine& m) {
    bool onPage = Cells(m, 20, 25, 54) == " Press any key or Esc to exit ";
    seen.push_back(onPage ? Sight{true, kv::RoundToInt(t.s().chosenTopic)}
                          : Sight{false, BarItem(m, 0x0B)});
  };
  t.Type(keys);
  kv::InfoMenu(t.s());
  t.machine.onKey = nullptr;
  return seen;
}

TEST(InfoMenuTest, EnterStepsThroughEveryTopicAndThenRepeatsTwelve) {
  MenuTest t;
  std::vector<pc::KeyPress> keys;
  std::vector<Sight> expected;
  for (int round = 1; round <= 14; ++round) {
    int item = round > 12 ? 12 : round;
    keys.insert(keys.end(), {kEnter, kEsc});
    expected.insert(expected.end(), {Sight{false, item}, Sight{true, item}});
  }
  keys.push_back(kEsc);
  expected.push_back(Sight{false, 12});
  EXPECT_EQ(Walk(t, keys), expected);
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
}

TEST(InfoMenuTest, ArrowsHotLettersAndTheBarAfterEachTopic) {
  MenuTest t;
  const std::vector<pc::KeyPress> keys = {Ext(pc::scan::kDown),
                                          Ext(pc::scan::kDown),
                                          Ext(pc::scan::kUp),  // bar 1, 2, 3, 2
                                          kEnter,
                                          kEsc,  // topic 2
                                          Ch('w'),
                                          kEsc,  // bar 3; topic 1
                                          Ch('K'),
                                          kEsc,  // bar 2; topic 12
                                          Ext(pc::scan::kHome),
                                          Ch('b'),
                                          kEsc,  // bar 12, 1; topic 6
                                          Ext(pc::scan::kEnd),
                                          Ext(pc::scan::kDown),
                                          Ext(pc::scan::kUp),  // bar 7, 12, 1
                                          Ch('x'),
                                          Ext(pc::scan::kF2),
                                          kEsc};  // bar 12 stays
  const std::vector<Sight> expected = {
      {false, 1}, {false, 2},  {false, 3}, {false, 2},  {true, 2},   {false, 3},
      {true, 1},  {false, 2},  {true, 12}, {false, 12}, {false, 1},  {true, 6},
      {false, 7}, {false, 12}, {false, 1}, {false, 12}, {false, 12}, {false, 12}};
  EXPECT_EQ(Walk(t, keys), expected);
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
}

TEST(InfoMenuTest, EscOnATopicPageBringsTheMenuBackWithTheBarAdvanced) {
  MenuTest t;
  // Topic 1 has three pages: a key turns to the second, Esc there ends the topic.
  EXPECT_EQ(Walk(t, {kEnter, Ch(' '), kEsc, kEsc}),
            (std::vector<Sight>{{false, 1}, {true, 1}, {true, 1}, {false, 2}}));
}

TEST(InfoMenuTest, OrderingTopicShowsWithoutTheMenu) {
  MenuTest t;
  std::vector<std::string> rows6;
  t.machine.onKey = [&](WitnessMachine& m) { rows6.push_back(RowText(m, 6)); };
  t.Type({Ch(' '), kEsc});
  kv::ShowOrderingTopic(t.s());
  ASSERT_EQ(rows6.size(), 2u);
  EXPECT_EQ(rows6[0].find("Information Menu"), std::string::npos);
  EXPECT_EQ(Cells(t.machine, 20, 25, 54), " Press any key or Esc to exit ");
}

// The screen the ordering pages cover, with colours that a restore must bring back.
void DrawSomethingUnder(kv::Session& s) {
  s.win = kv::WindowAt(kv::kMainWindow, 15, 0, kv::FrameDouble);
  kv::DrawWindow(s, 0);
  s.console.Color(30, 0);
  s.console.PrintAt(10, 44, "  Testing...  ");
  s.console.Color(14, 4);
  s.console.PrintAt(3, 5, "outside the window");
}

struct OrderingCase {
  const char* name;
  std::vector<pc::KeyPress> keys;
  size_t pagesSeen;
  size_t keysLeft;
};

void PrintTo(const OrderingCase& c, std::ostream* os) { *os << c.name; }

class OrderingTrapTest : public ::testing::TestWithParam<OrderingCase> {};

TEST_P(OrderingTrapTest, ShowsTheOrderingPagesAndRestoresTheScreen) {
  const OrderingCase& c = GetParam();
  MenuTest t;
  DrawSomethingUnder(t.s());
  const std::string before = kvtest::ScreenText(t.machine);
  std::vector<std::string> colours;
  for (int row = 1; row <= 25; ++row) colours.push_back(ColourRow(t.machine, row, 1, 80));

  kv::KeyTraps& traps = t.s().console.Traps();
  int f1 = 0, f2 = 0;
  traps.Attach(kv::TrapKey::kF1, [&] { ++f1; });
  traps.Attach(kv::TrapKey::kF2, [&] { ++f2; });
  traps.Attach(kv::TrapKey::kF3, [&] { kv::OrderingTrap(t.s()); });
  traps.Disable(kv::TrapKey::kF1);
  traps.Disable(kv::TrapKey::kF2);
  traps.Enable(kv::TrapKey::kF3);
  t.s().menuKey = "q";

  std::vector<std::string> pages;
  t.machine.onKey = [&](WitnessMachine& m) {
    if (Cells(m, 20, 25, 54) == " Press any key or Esc to exit ")
      pages.push_back(kvtest::ScreenText(m));
  };
  t.Type({Ext(pc::scan::kF3)});
  t.Type(c.keys);
  t.s().console.Step();
  while (t.machine.NowMs() < t.nextKeyMs + 50) t.s().console.Pause(10);

  EXPECT_EQ(pages.size(), c.pagesSeen);
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
  EXPECT_EQ(t.s().console.Inkey().size(), c.keysLeft);
  for (size_t i = 1; i < pages.size(); ++i) EXPECT_NE(pages[i], pages[i - 1]) << "page " << i;
  EXPECT_EQ(kvtest::ScreenText(t.machine), before);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(ColourRow(t.machine, row, 1, 80), colours[row - 1]) << "row " << row;
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
  EXPECT_TRUE(traps.Enabled(kv::TrapKey::kF1));
  EXPECT_TRUE(traps.Enabled(kv::TrapKey::kF2));
  EXPECT_TRUE(traps.Enabled(kv::TrapKey::kF3));
  EXPECT_EQ(t.s().menuKey, "q");
}

std::vector<pc::KeyPress> Keys(int n, pc::KeyPress k) { return std::vector<pc::KeyPress>(n, k); }

INSTANTIATE_TEST_SUITE_P(
    Ways, OrderingTrapTest,
    ::testing::Values(
        // The first key is the F3 itself, seen on the screen under the pages.
        OrderingCase{"AnyKeyStepsThroughEightPages", Keys(8, Ch(' ')), 8, 0},
        // Function keys only turn the page while the trap runs; the key after the last page
        // is left to the interrupted screen.
        OrderingCase{"FunctionKeysTurnPages",
                     {Ext(pc::scan::kF1), Ext(pc::scan::kF2), Ext(pc::scan::kF3), Ch(' '), Ch(' '),
                      Ch(' '), Ch(' '), Ch(' '), Ch('z')},
                     8,
                     1},
        OrderingCase{"EscOnThirdPageReturns", {Ch(' '), Ch(' '), kEsc, Ch('z')}, 3, 1},
        OrderingCase{"EscOnLastPageEndsLikeAnyKey",
                     {Ch(' '), Ch(' '), Ch(' '), Ch(' '), Ch(' '), Ch(' '), Ch(' '), kEsc},
                     8,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
