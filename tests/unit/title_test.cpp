// The title screen on the test face: the command-line options, the two pages, the first
// page composed out of sight, and the keys of both pages with the real F1 trap and menu.
#include "frontend/info/title.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/flow/main_flow.h"
#include "tests/support/screen_test.h"

namespace {

using kvtest::Cells;
using kvtest::CompareWithFixture;
using kvtest::RowText;

// A test machine that lets a test look at the screen at every step boundary (poll) and
// whenever a typed key arrives, that is at the moment the user pressed it.
struct WitnessMachine : pc::TestMachine {
  std::function<void(WitnessMachine&)> onPoll;
  std::function<void(WitnessMachine&)> onKey;

 protected:
  std::optional<pc::KeyPress> FetchKey() override {
    if (onPoll) onPoll(*this);
    auto key = TestMachine::FetchKey();
    if (key && onKey) onKey(*this);
    return key;
  }
};

constexpr pc::KeyPress Ch(char c) { return {static_cast<uint8_t>(c), 0}; }
constexpr pc::KeyPress Ext(uint8_t scan) { return {0, scan}; }
constexpr pc::KeyPress kEsc = Ch('\x1b');
constexpr pc::KeyPress kF1 = Ext(pc::scan::kF1);
constexpr pc::KeyPress kF2 = Ext(pc::scan::kF2);
constexpr pc::KeyPress kF3 = Ext(pc::scan::kF3);
constexpr kv::TitleEnd kPagesSeen = kv::TitleEnd::kPagesSeen;
constexpr kv::TitleEnd kQuit = kv::TitleEnd::kQuit;

struct TitleTest {
  explicit TitleTest(const std::string& tail = "", bool mono = false) : session(machine) {
    machine.commandTail = tail;
    if (mono) machine.SetVideoMode(pc::kMonoVideoMode);
  }
  kv::Session& s() { return session; }
  // The command option and the title pages as the main sequence takes them, without the
  // tests the test option runs first; nothing after the version option.
  std::optional<kv::TitleEnd> Show() {
    if (kv::TakeCommandOption(session) == kv::CommandOption::kVersion) return std::nullopt;
    return kv::ShowTitle(session);
  }
  // Keys typed one after another, gapMs apart, so that each is read by the wait it is meant
  // for.
  void Type(const std::vector<pc::KeyPress>& keys, double gapMs = 100) {
    for (const pc::KeyPress& k : keys) machine.AddKey(k, nextKeyMs += gapMs);
  }
  // The test programs of an i486 machine: each pass leaves a rate in the result file.
  void InstallTestPrograms() {
    for (const char* name : {"kv1.exe", "kv34.exe"}) {
      machine.AddProgram(name,
                         [](pc::TestMachine& m, const std::vector<std::string>&, std::string&) {
                           m.WriteFile("kv&&vvvq.$$$", "20000.000000");
                           return 0;
                         });
    }
  }
  WitnessMachine machine;
  kv::Session session;
  double nextKeyMs = 0;
};

// What is on the screen: the first or second title page exactly as drawn, the information
// menu, or anything else.
std::string Sight(const pc::Machine& m) {
  if (CompareWithFixture(m, "title_page1.txt").empty()) return "page1";
  if (CompareWithFixture(m, "title_page2.txt").empty()) return "page2";
  if (RowText(m, 6).find("Information Menu") != std::string::npos) return "menu";
  return "other";
}

// The title pages by their texts: after a first run of the tests the blanks around the
// window may carry another colour.
std::string FlowSight(const pc::Machine& m) {
  if (RowText(m, 15).find("V1.0 for DOS") != std::string::npos) return "page1";
  if (RowText(m, 10).find("Kirvello (tm)") != std::string::npos) return "page2";
  return "other";
}

struct OptionCase {
  const char* name;
  const char* tail;
  char option;  // 'T', 'V' or 0 for none
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class TitleOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TitleOptionTest, OnlyTheFirstNonBlankCharacterCounts) {
  const OptionCase& c = GetParam();
  TitleTest t(c.tail);
  t.InstallTestPrograms();
  std::vector<std::string> seen;
  t.machine.onKey = [&](WitnessMachine& m) { seen.push_back(FlowSight(m)); };
  // With T the results screen waits for Esc before the title.
  t.Type(c.option == 'T' ? std::vector<pc::KeyPress>{kEsc, kEsc} : std::vector{kEsc}, 5000);
  kv::MainSequence(t.s());

  const bool version = c.option == 'V';
  EXPECT_EQ(t.machine.CursorRow(), version ? 1 : 21);
  EXPECT_EQ(t.s().autoContinue, c.option == 'T' ? 1 : 0);
  EXPECT_EQ(t.machine.commandLines.size(), c.option == 'T' ? 4u : 0u);
  EXPECT_EQ(RowText(t.machine, 1), version ? "Kirvello Lite version 1.00.12" : "");
  if (version) {
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(t.machine.PendingKeys(), 1u);
  } else {
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "page1");
    EXPECT_EQ(t.machine.PendingKeys(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tails, TitleOptionTest,
    ::testing::Values(OptionCase{"Empty", "", 0}, OptionCase{"Blanks", "   ", 0},
                      OptionCase{"OtherLetter", " x", 0}, OptionCase{"Slash", "/t", 0},
                      OptionCase{"UpperT", "T", 'T'}, OptionCase{"BlanksLowerT", "   t", 'T'},
                      OptionCase{"TThenV", "tv", 'T'}, OptionCase{"LowerV", "v", 'V'},
                      OptionCase{"BlanksUpperVAndMore", "  Vx", 'V'},
                      OptionCase{"VThenT", "vt", 'V'},
                      // A tab before the option is a blank.
                      OptionCase{"TabThenT", " \tT", 'T'}, OptionCase{"TabsThenV", "\t\tv", 'V'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TitleTest, VersionIsWrittenAtTheCursorOverWhatDosLeft) {
  TitleTest t(" v");
  t.s().console.PrintDos("C:\\KV>kvlite v");
  t.machine.SetCursor(4, 1);
  t.Type({Ch('x')});
  t.Show();
  EXPECT_EQ(RowText(t.machine, 3), "");
  EXPECT_EQ(RowText(t.machine, 1), "C:\\KV>kvlite v");
  EXPECT_EQ(RowText(t.machine, 4), "Kirvello Lite version 1.00.12");
  EXPECT_EQ(t.machine.CursorRow(), 4);
  EXPECT_EQ(t.machine.CursorCol(), 30);
  EXPECT_EQ(t.machine.PendingKeys(), 1u);
  EXPECT_TRUE(t.machine.CursorVisible());
}

TEST(TitleTest, BothPagesAsDrawnAndTheStateLeftBehind) {
  TitleTest t;
  std::vector<std::string> diffs;
  t.machine.onKey = [&](WitnessMachine& m) {
    diffs.push_back(CompareWithFixture(m, diffs.empty() ? "title_page1.txt" : "title_page2.txt"));
  };
  t.Type({Ch('x'), Ch(' ')});
  EXPECT_EQ(t.Show(), kv::TitleEnd::kPagesSeen);
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0], "");
  EXPECT_EQ(diffs[1], "");
  EXPECT_FALSE(t.s().monoDisplay);
  EXPECT_EQ(t.machine.DrawingPage(), 0);
  EXPECT_EQ(t.machine.ShownPage(), 0);
  EXPECT_FALSE(t.machine.CursorVisible());
}

// How much of the first page the shown page holds at a step boundary.
enum class Shown { kBlank, kPartial, kComplete, kJunk };

Shown ShownState(const pc::Machine& m) {
  if (RowText(m, 1).find('X') != std::string::npos) return Shown::kJunk;
  if (RowText(m, 19).find("Free software: the MIT License.") != std::string::npos)
    return Shown::kComplete;
  for (int row = 1; row <= pc::kRows; ++row) {
    if (!RowText(m, row).empty()) return Shown::kPartial;
  }
  return Shown::kBlank;
}

TEST(TitleTest, ColourDisplayShowsTheFirstPageOnlyWhenComplete) {
  TitleTest t;
  for (int page = 0; page < 2; ++page) {
    t.machine.SetDrawingPage(page);
    for (int row = 1; row <= pc::kRows; ++row)
      for (int col = 1; col <= pc::kColumns; ++col) t.machine.PutCell(row, col, 'X', 0x4E);
  }
  t.machine.SetDrawingPage(0);
  std::set<Shown> seen;
  std::set<int> shownPages;
  t.machine.onPoll = [&](WitnessMachine& m) {
    if (m.PendingKeys() == 2) {
      seen.insert(ShownState(m));
      shownPages.insert(m.ShownPage());
    }
  };
  t.Type({kEsc, kEsc});
  t.Show();
  EXPECT_EQ(seen, (std::set<Shown>{Shown::kBlank, Shown::kComplete}));
  EXPECT_EQ(shownPages, (std::set<int>{0, 1}));
  EXPECT_EQ(t.machine.ShownPage(), 0);
  EXPECT_EQ(t.machine.DrawingPage(), 0);
}

TEST(TitleTest, MonochromeDisplayBuildsTheFirstPageInView) {
  TitleTest t("", /*mono=*/true);
  std::set<Shown> seen;
  std::set<int> pages;
  t.machine.onPoll = [&](WitnessMachine& m) {
    if (m.PendingKeys() == 2) {
      seen.insert(ShownState(m));
      pages.insert(m.ShownPage() * 10 + m.DrawingPage());
    }
  };
  std::vector<std::string> diffs;
  t.machine.onKey = [&](WitnessMachine& m) {
    diffs.push_back(CompareWithFixture(m, diffs.empty() ? "title_page1.txt" : "title_page2.txt"));
  };
  t.Type({Ch('x'), kEsc});
  EXPECT_EQ(t.Show(), kv::TitleEnd::kQuit);
  EXPECT_TRUE(t.s().monoDisplay);
  EXPECT_TRUE(seen.count(Shown::kPartial));
  EXPECT_EQ(pages, std::set<int>{0});
  EXPECT_EQ(diffs, (std::vector<std::string>{"", ""}));
}

// Keys on the two pages, with F1 on the real HelpTrap and counting handlers on F2 and F3,
// attached as the main flow attaches them (all three disabled).
struct KeysCase {
  const char* name;
  std::vector<pc::KeyPress> keys;
  std::vector<std::string> seen;  // the screen at each key
  kv::TitleEnd end;
  int helps, analyses, orderings;
  size_t keysLeft;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class TitleKeysTest : public ::testing::TestWithParam<KeysCase> {};

TEST_P(TitleKeysTest, Run) {
  const KeysCase& c = GetParam();
  TitleTest t;
  int helps = 0, analyses = 0, orderings = 0;
  kv::KeyTraps& traps = t.s().console.Traps();
  traps.Attach(kv::TrapKey::kF1, [&] {
    ++helps;
    return kv::HelpTrap(t.s());
  });
  traps.Attach(kv::TrapKey::kF2, [&] { ++analyses; });
  traps.Attach(kv::TrapKey::kF3, [&] { ++orderings; });
  std::vector<std::string> seen;
  t.machine.onKey = [&](WitnessMachine& m) { seen.push_back(Sight(m)); };
  t.Type(c.keys);
  EXPECT_EQ(t.Show(), c.end);
  EXPECT_EQ(seen, c.seen);
  EXPECT_EQ(helps, c.helps);
  EXPECT_EQ(analyses, c.analyses);
  EXPECT_EQ(orderings, c.orderings);
  EXPECT_EQ(t.machine.PendingKeys(), c.keysLeft);
  EXPECT_FALSE(traps.Enabled(kv::TrapKey::kF1));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TitleKeysTest,
    ::testing::Values(
        KeysCase{
            "AnyKeyOnBothPages", {Ch('x'), Ch('\r')}, {"page1", "page2"}, kPagesSeen, 0, 0, 0, 0},
        KeysCase{"EscOnFirstPageEndsAtOnce", {kEsc, Ch('x')}, {"page1"}, kQuit, 0, 0, 0, 1},
        KeysCase{"EscOnSecondPage", {Ch('x'), kEsc}, {"page1", "page2"}, kQuit, 0, 0, 0, 0},
        KeysCase{"F1OpensTheMenuAndTheSameWaitGoesOn",
                 {kF1, kEsc, Ch('x'), Ch('x')},
                 {"page1", "menu", "page1", "page2"},
                 kPagesSeen,
                 1,
                 0,
                 0,
                 0},
        KeysCase{"EscAfterLeavingTheMenuIsNoQuit",
                 {kF1, kEsc, kEsc, kEsc},
                 {"page1", "menu", "page1", "page2"},
                 kQuit,
                 1,
                 0,
                 0,
                 0},
        KeysCase{"F2EndsTheFirstPageBeforeTheMenu",
                 {kF2, Ch('x')},
                 {"page1", "page2"},
                 kPagesSeen,
                 0,
                 0,
                 0,
                 0},
        KeysCase{"F3EndsTheFirstPageBeforeTheMenu",
                 {kF3, kF3},
                 {"page1", "page2"},
                 kPagesSeen,
                 0,
                 0,
                 0,
                 0},
        KeysCase{"F2AndF3RunTheirTrapsOnBothPagesAfterTheMenu",
                 {kF1, kEsc, kF2, kF3, Ch('x'), kF2, kF3, kF1},
                 {"page1", "menu", "page1", "page1", "page1", "page2", "page2", "page2"},
                 kPagesSeen,
                 1,
                 2,
                 2,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The options through the main sequence, with the test programs of an i486 machine: which
// screen was up at each key and how many command lines had run by then.
struct FlowCase {
  const char* name;
  const char* tail;
  std::vector<pc::KeyPress> keys;
  std::vector<std::string> seen;  // "screen/command lines so far" at each key
  size_t commandLines;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class TitleFlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(TitleFlowTest, Run) {
  const FlowCase& c = GetParam();
  TitleTest t(c.tail);
  t.InstallTestPrograms();
  std::vector<std::string> seen;
  t.machine.onKey = [&](WitnessMachine& m) {
    seen.push_back(FlowSight(m) + "/" + std::to_string(m.commandLines.size()));
  };
  t.Type(c.keys, 5000);
  kv::MainSequence(t.s());
  EXPECT_EQ(seen, c.seen);
  EXPECT_EQ(t.machine.commandLines.size(), c.commandLines);
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Options, TitleFlowTest,
    ::testing::Values(
        FlowCase{"TestsBeforeAndAfterTheTitle",
                 "t",
                 {kEsc, Ch('x'), Ch('x'), kEsc},
                 {"other/4", "page1/4", "page2/4", "other/8"},
                 8},
        FlowCase{"VersionRunsNothing", "V", {}, {}, 0},
        FlowCase{"EscOnFirstPageTestsNothing", "", {kEsc}, {"page1/0"}, 0},
        FlowCase{"EscOnSecondPageTestsNothing", "", {Ch('x'), kEsc}, {"page1/0", "page2/0"}, 0},
        FlowCase{"NormalStartTestsAfterTheTitle",
                 "",
                 {Ch('x'), Ch('x'), kEsc},
                 {"page1/0", "page2/0", "other/4"},
                 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
