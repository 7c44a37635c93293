// Every spelling of F1, F2, F3, Home and End that terminals send (xterm and VT220 in keypad
// mode and without, PuTTY and rxvt's numbered keys, the Linux console's, with modifiers), in
// each terminal type users have: on the title pages, in the information menu and on the
// results screen each does what its key does, Alt with a key does nothing a key does not,
// and a terminal's answers and mouse reports of every form do nothing at all. st's Delete in
// both of its spellings, and the keypad and mouse modes kvlite sets.
#include <string>
#include <vector>

#include "tests/terminal/tmux_harness.h"

namespace {

const std::vector<std::string> kF1 = {"\x1bOP", "\x1b[11~", "\x1b[[A"};
const std::vector<std::string> kF2 = {"\x1bOQ", "\x1b[12~", "\x1b[[B"};
const std::vector<std::string> kF3 = {"\x1bOR", "\x1b[13~", "\x1b[[C"};
// Each Home with an End of the same kind: VT220 and PuTTY, rxvt, xterm without keypad mode,
// xterm and tmux in keypad mode, and with Shift, which the PC's keys do not tell apart.
const std::vector<std::pair<std::string, std::string>> kHomeEnd = {
    {"\x1b[1~", "\x1b[4~"}, {"\x1b[7~", "\x1b[8~"},     {"\x1b[H", "\x1b[F"},
    {"\x1bOH", "\x1bOF"},   {"\x1b[1;2H", "\x1b[1;2F"},
};
// Keys that no screen here takes (but that end a wait for any key).
const std::vector<std::string> kUntakenKeys = {
    "\x1bx",      // Alt+X, which ended the results as Esc and x
    "\x1b[1;5P",  // Ctrl+F1, the PC's own key 94
    "\x1b[99~",   // a key no PC has
};
// A terminal's answers, which are no keys at all.
const std::vector<std::string> kAnswers = {
    "\x1b[?64;1;2;6;9;15;18;21;22c",  // device attributes
    "\x1b[24;80R",                    // a cursor position report
};
// Mouse reports of every form, no keys either: presses with their releases and the wheel, at
// a position whose bytes in X10's form are letters that the screens take ('W' and 'h', 'T'
// and 'A'), so that a report read as characters would act.
const std::vector<std::string> kMouseReports = {
    "\x1b[M Wh",        "\x1b[M#Wh",         // X10: a press and its release
    "\x1b[M`TA",        "\x1b[MaTA",         // X10: the wheel up and down
    "\x1b[M \xc2\x80W", "\x1b[M#\xc2\x80W",  // UTF-8 coordinates (mode 1005)
    "\x1b[32;55;72M",   "\x1b[35;55;72M",    // urxvt's form (mode 1015)
    "\x1b[<0;55;72M",   "\x1b[<0;55;72m",    // SGR (mode 1006)
    "\x1b[<64;55;72M",  "\x1b[<65;200;50M",  // SGR: the wheel
};

const char* const kTerminals[] = {
    "xterm", "xterm-256color", "screen-256color",       "tmux-256color", "linux",
    "vt220", "st-256color",    "rxvt-unicode-256color", "putty-256color"};

std::string Name(const char* term) {
  std::string name;
  bool upper = true;
  for (const char* c = term; *c; ++c) {
    if (*c == '-') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

// The row of the menu's highlight bar: the one item row whose background is black (the bar
// is 11 on 0 in colour and 7 on 0 on a monochrome display, the other rows on blue or white).
int BarRow(kvterm::Tmux& t) {
  const auto cells = t.Cells();
  int bar = 0;
  for (int row = 8; row <= 19; ++row) {
    if (static_cast<int>(cells.size()) < row || cells[row - 1].size() < 40) return 0;
    if ((cells[row - 1][39].attr & 0x70) == 0) bar = bar == 0 ? row : -1;
  }
  return bar;
}

bool WaitForBar(kvterm::Tmux& t, int row) {
  return kvterm::WaitUntil([&] { return BarRow(t) == row; });
}

class KeySpellingTest : public ::testing::TestWithParam<const char*> {
 protected:
  // kvlite in the terminal type, from a folder of its own.
  void Start(const std::string& what, bool standIns = false) {
    const std::string dir = kvterm::ScratchDir("keys_" + what + "_" + Name(GetParam()));
    kvterm::CopyFromBin(dir, {"kvlite"});
    if (standIns) {
      // Test programs that rate far above any i486 at once, for a quick results screen.
      for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
        kvterm::WriteFile(dir + "/" + program, kvterm::StandInScript("2500000.000000"), true);
    }
    ASSERT_TRUE(t.Start(dir, {std::string("TERM=") + GetParam()}));
  }
  kvterm::Tmux t;
};

TEST_P(KeySpellingTest, TitlePages) {
  KV_REQUIRE_TMUX();
  ASSERT_NO_FATAL_FAILURE(Start("title"));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  // Each F1 opens the information menu; Esc closes it, and the first page waits on.
  for (const std::string& f1 : kF1) {
    SCOPED_TRACE("F1 spelled " + f1.substr(1));
    t.Bytes(f1);
    ASSERT_TRUE(t.WaitFor("Information Menu")) << t.Capture();
    t.Keys({"Escape"});
    ASSERT_TRUE(t.WaitForGone("Information Menu")) << t.Capture();
    ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  }
  // Mouse reports are no keys: the first page stays until Alt+X, a key like any other here,
  // turns it to the second page, not the end.
  for (const std::string& report : kMouseReports) t.Bytes(report);
  t.Bytes("\x1bx");
  ASSERT_TRUE(t.WaitFor("Kirvello Plus (tm)")) << t.Capture();
  // On the second page F2 opens the analysis, its trap on since the menu has been open. Had
  // any of the answers been a key, the page would have ended before it.
  for (const auto* keys : {&kAnswers, &kMouseReports}) {
    for (const std::string& key : *keys) t.Bytes(key);
  }
  t.Bytes(kF2[1]);
  ASSERT_TRUE(t.WaitFor("A N A L Y S I S")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForGone("A N A L Y S I S")) << t.Capture();
  EXPECT_NE(t.Row(12).find("Kirvello Plus (tm)"), std::string::npos) << t.Capture();
  EXPECT_EQ(t.Capture().find("Error Message"), std::string::npos) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

TEST_P(KeySpellingTest, InformationMenu) {
  KV_REQUIRE_TMUX();
  ASSERT_NO_FATAL_FAILURE(Start("menu"));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Bytes(kF1[0]);
  ASSERT_TRUE(t.WaitFor("Information Menu")) << t.Capture();
  ASSERT_TRUE(WaitForBar(t, 8)) << t.Capture();
  // Every End takes the bar to the last item, every Home back to the first.
  for (const auto& [home, end] : kHomeEnd) {
    SCOPED_TRACE("Home and End spelled " + home.substr(1) + " and " + end.substr(1));
    t.Bytes(end);
    ASSERT_TRUE(WaitForBar(t, 19)) << t.Capture();
    t.Bytes(home);
    ASSERT_TRUE(WaitForBar(t, 8)) << t.Capture();
  }
  // Inside the menu F1 to F3 are ordinary keys, which the menu leaves alone, and so are the
  // other keys no screen takes; the answers and the mouse reports are nothing: the bar still
  // moves, in the menu still open.
  for (const auto* keys : {&kF1, &kF2, &kF3, &kUntakenKeys, &kAnswers, &kMouseReports}) {
    for (const std::string& key : *keys) t.Bytes(key);
  }
  t.Bytes(kHomeEnd[0].second);
  ASSERT_TRUE(WaitForBar(t, 19)) << t.Capture();
  EXPECT_NE(t.Capture().find("Information Menu"), std::string::npos);
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  // The Esc after the one that closed the menu turns the page; the next one ends kvlite.
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Kirvello Plus (tm)")) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

TEST_P(KeySpellingTest, ResultsScreen) {
  KV_REQUIRE_TMUX();
  ASSERT_NO_FATAL_FAILURE(Start("results", true));
  t.Run("./kvlite T");
  const std::string legend = " Help  Analysis  Ordering  ";
  ASSERT_TRUE(t.WaitFor(legend + "Exit ", 30000)) << t.Capture();
  // Each F2 opens the analysis, each F3 the ordering pages; Esc closes them.
  for (const std::string& f2 : kF2) {
    SCOPED_TRACE("F2 spelled " + f2.substr(1));
    t.Bytes(f2);
    ASSERT_TRUE(t.WaitFor("A N A L Y S I S")) << t.Capture();
    t.Keys({"Escape"});
    ASSERT_TRUE(t.WaitFor(legend + "Quit ")) << t.Capture();
  }
  for (const std::string& f3 : kF3) {
    SCOPED_TRACE("F3 spelled " + f3.substr(1));
    t.Bytes(f3);
    ASSERT_TRUE(t.WaitFor("Orders, Upgrades and OEM Licenses")) << t.Capture();
    t.Keys({"Escape"});
    ASSERT_TRUE(t.WaitForGone("Orders, Upgrades and OEM Licenses")) << t.Capture();
  }
  // None of these ends the results: F2 after them still opens the analysis there (after
  // Esc, on the title page, its trap would be off).
  for (const auto* keys : {&kUntakenKeys, &kAnswers, &kMouseReports}) {
    for (const std::string& key : *keys) t.Bytes(key);
  }
  t.Bytes(kF2[0]);
  ASSERT_TRUE(t.WaitFor("A N A L Y S I S")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor(legend + "Quit ")) << t.Capture();
  // Esc ends the results; with T the title follows, and Esc there ends kvlite.
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeySpellingTest, ::testing::ValuesIn(kTerminals),
                         [](const auto& info) { return Name(info.param); });

// st sends ESC [ P for Delete while its keypad is off and the entry's kdch1 once kvlite has
// switched it on; neither is F1. kvlite switches the keypad on and every mouse report off at
// its start (the shell left X10 and SGR reports on, as a program that crashed leaves them)
// and the keypad off again at its end.
TEST(StTerminal, DeleteInBothSpellingsAndTheModesKvliteSets) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("st");
  kvterm::CopyFromBin(dir, {"kvlite"});
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    kvterm::WriteFile(dir + "/" + program, kvterm::StandInScript("2500000.000000"), true);
  // The bytes kvlite wrote so far hold the sequence.
  const auto sent = [&](const std::string& sequence) {
    return kvterm::WaitUntil(
        [&] { return kvterm::ReadFile(dir + "/output").find(sequence) != std::string::npos; });
  };
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TERM=st-256color"}));
  t.Run("printf '\\033[?1000h\\033[?1006h'");
  ASSERT_EQ(t.WaitForExit(), 0);
  ASSERT_EQ(t.Format("#{mouse_standard_flag}#{mouse_sgr_flag}"), "11");
  t.RecordOutput(dir + "/output");
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  EXPECT_EQ(t.Format("#{mouse_any_flag}#{mouse_sgr_flag}#{mouse_utf8_flag}"), "000");
  EXPECT_TRUE(sent("\x1b[?1h\x1b="));
  // Delete with the keypad off is a key like any other on the first page: the second.
  t.Bytes("\x1b[P");
  ASSERT_TRUE(t.WaitFor("Kirvello Plus (tm)")) << t.Capture();
  EXPECT_EQ(t.Capture().find("Information Menu"), std::string::npos) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_TRUE(sent("\x1b[?1l\x1b>"));

  // On the results, where F1 opens the help, both Deletes are keys no screen takes: F2 after
  // them opens the analysis.
  t.Run("./kvlite T");
  const std::string legend = " Help  Analysis  Ordering  ";
  ASSERT_TRUE(t.WaitFor(legend + "Exit ", 30000)) << t.Capture();
  t.Bytes("\x1b[P");
  t.Bytes("\x1b[3~");
  t.Bytes(kF2[0]);
  ASSERT_TRUE(t.WaitFor("A N A L Y S I S")) << t.Capture();
  EXPECT_EQ(t.Capture().find("Information Menu"), std::string::npos) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor(legend + "Quit ")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
