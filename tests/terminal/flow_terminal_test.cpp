// kvlite's main flow in a real terminal, tried as a new user would: the test option with
// the real test programs up to both ratings, a folder without the test programs, and every
// way out, after which the last screen stays above the prompt and the shell works.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/terminal/tmux_harness.h"

namespace {

const std::vector<std::string> kAllPrograms = {"kvlite", "kv1.exe", "kv2.exe", "kv34.exe"};
const std::string kResultFile = "KV&&VVVQ.$$$";
// Row 10 of the results screen once both ratings stand: "####.#" or a whole number each.
const std::regex kBothRatings(R"(This System +[0-9][0-9.E+]* +[0-9][0-9.E+]*)");
constexpr int kPassesTimeoutMs = 60000;

// Waits for both ratings; false at once when kvlite ends or shows an error dialog first.
bool WaitForRatings(kvterm::Tmux& t, int timeoutMs = kPassesTimeoutMs) {
  bool rated = false;
  kvterm::WaitUntil(
      [&] {
        rated = std::regex_search(t.Row(10), kBothRatings);
        return rated || t.Exited() || t.Capture().find("Error Message") != std::string::npos;
      },
      timeoutMs);
  return rated;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Glyphs of columns from..to of a row of the pane.
std::string Columns(kvterm::Tmux& t, int row, int from, int to) {
  const auto cells = t.Cells();
  std::string text;
  for (int c = from; c <= to; ++c) text += cells[row - 1][c - 1].glyph;
  return text;
}

// The prompt is back, below the last screen, and the shell answers.
void ExpectShellWorks(kvterm::Tmux& t) {
  EXPECT_EQ(t.Format("#{alternate_on} #{cursor_flag}"), "0 1");
  t.Run("echo shell-$((40+2))");
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_TRUE(t.WaitFor("shell-42"));
}

TEST(KvliteFlow, TestOptionRunsTheFourPassesAndShowsBothRatings) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("flow_test_option");
  kvterm::CopyFromBin(dir, kAllPrograms);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(WaitForRatings(t)) << t.Capture();
  EXPECT_EQ(t.Row(8), "                    ║ Systems              VELO*16 VELO*32 ║");
  // Both ratings of this machine in their 6 columns: one decimal below 10000, a whole number
  // from there on, the exponent form from a million on.
  const std::regex field(R"( *(\d{1,4}\.\d|\d{5,6}|\d\.\dE\+\d))");
  const std::string row10 = Columns(t, 10, 21, 60);
  EXPECT_TRUE(std::regex_match(Columns(t, 10, 44, 49), field)) << row10;
  EXPECT_TRUE(std::regex_match(Columns(t, 10, 52, 57), field)) << row10;
  EXPECT_EQ(Columns(t, 10, 21, 43), "║ This System          ") << row10;
  EXPECT_EQ(Columns(t, 10, 50, 51) + Columns(t, 10, 58, 60), "    ║") << row10;
  EXPECT_FALSE(Exists(dir + "/" + kResultFile));
  // Esc on the results screen brings the title; Esc there ends the program with the note.
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_NE(t.Capture().find("Be sure to restore files and re-"), std::string::npos) << t.Capture();
  EXPECT_EQ(t.Row(21).rfind("kvexit1=0", 0), 0u) << t.Capture();
  ExpectShellWorks(t);
}

TEST(KvliteFlow, WithoutTheTestProgramsTheFileNotFoundDialogNamesKv1) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("flow_no_programs");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"x"});
  ASSERT_TRUE(t.WaitFor("Press any key or Esc to exit"));
  t.Keys({"x"});
  ASSERT_TRUE(t.WaitFor("KV1.EXE was not found."));
  EXPECT_EQ(t.CompareWithFixture("file_not_found.txt"), "");
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
  // The dialog stays above the prompt, in colour.
  EXPECT_EQ(t.CompareWithFixture("file_not_found.txt"), "");
  EXPECT_EQ(t.Row(21).rfind("kvexit1=2", 0), 0u) << t.Capture();
  ExpectShellWorks(t);
}

struct WayOut {
  const char* name;
  const char* args;
  // Keys sent after each text appears, in turn.
  std::vector<std::pair<std::string, std::string>> steps;
  const char* lastScreen;  // a text of the screen that stays
  int promptRow;           // row of the prompt's first output; 0: anywhere below the screen
};

class WayOutTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(WayOutTest, LastScreenStaysAndTheShellWorks) {
  KV_REQUIRE_TMUX();
  const WayOut& w = GetParam();
  std::string dir = kvterm::ScratchDir(std::string("flow_way_out_") + w.name);
  kvterm::CopyFromBin(dir, kAllPrograms);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run(std::string("./kvlite") + w.args);
  for (const auto& [text, key] : w.steps) {
    ASSERT_TRUE(text == "ratings" ? WaitForRatings(t) : t.WaitFor(text, kPassesTimeoutMs))
        << text << "\n"
        << t.Capture();
    t.Keys({key});
  }
  EXPECT_EQ(t.WaitForExit(), 0);
  const std::string screen = t.Capture();
  EXPECT_NE(screen.find(w.lastScreen), std::string::npos) << screen;
  if (w.promptRow > 0) {
    EXPECT_EQ(t.Row(w.promptRow).rfind("kvexit1=0", 0), 0u) << screen;
  }
  EXPECT_NE(screen.find("kvexit1=0"), std::string::npos) << screen;
  EXPECT_FALSE(Exists(dir + "/" + kResultFile));
  ExpectShellWorks(t);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WayOutTest,
    ::testing::Values(
        WayOut{"EscOnTheTitle", "", {{"for help or any key", "Escape"}}, "V1.0 for DOS", 21},
        WayOut{"EscOnTheSecondTitlePage",
               "",
               {{"for help or any key", "x"}, {"Press any key or Esc to exit", "Escape"}},
               "Kirvello Plus (tm)",
               21},
        WayOut{"ExitAfterTheResults",
               "",
               {{"for help or any key", "x"},
                {"Press any key or Esc to exit", "x"},
                {"ratings", "Escape"}},
               "Be sure to restore files and re-",
               21},
        WayOut{"CtrlCDuringAPass", " T", {{"Testing...", "C-c"}}, "VELO*16 VELO*32", 0},
        WayOut{"CtrlCOnTheResults", " T", {{"ratings", "C-c"}}, "25Mhz 80386 System", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KvliteFlow, VersionOptionLeavesTheCursorRightAfterTheVersionText) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("flow_version");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite V");
  EXPECT_EQ(t.WaitForExit(), 0);
  // Nothing was cleared: the command line stands above the version line.
  const std::string screen = t.Capture();
  EXPECT_EQ(screen.find("kvsh$ ./kvlite V"), 0u) << screen;
  EXPECT_NE(screen.find("\nKirvello Lite version 1.00.12kvexit1=0\n"), std::string::npos) << screen;
  ExpectShellWorks(t);
}

}  // namespace
