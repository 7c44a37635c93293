// kvlite's main flow in a real terminal, tried as a new user would: the test option with
// the real test programs up to both ratings, a folder without the test programs, function
// keys typed during the passes, a long paste, and every way out, after which the last screen
// stays above the prompt and the shell works. Where a test is about the flow around the
// passes, stand-ins of a known rate take the test programs' place.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/terminal/tmux_harness.h"

namespace {

using kvterm::kAllPrograms;
using kvterm::kBothRatings;
using kvterm::kPassesTimeoutMs;
using kvterm::WaitForRatings;

const std::string kResultFile = "KV&&VVVQ.$$$";

// Once the ratings stand, until this system's bar (row 11) has a block: the animation has
// gone past the step where a pending trap would have been served.
bool WaitForBarBlock(kvterm::Tmux& t, int timeoutMs = 10000) {
  return kvterm::WaitUntil([&] { return t.Row(11).find("■") != std::string::npos; }, timeoutMs);
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Glyphs of columns from..to of a row of the pane.
std::string Columns(kvterm::Tmux& t, int row, int from, int to) {
  const auto cells = t.Cells();
  std::string text;
  for (int c = from; c <= to; ++c) text += cells[row - 1][c - 1].glyph;
  return text;
}

const std::string kTopEdge = std::string(20, ' ') + "╔" + [] {
  std::string edge;
  for (int i = 0; i < 38; ++i) edge += "═";
  return edge;
}() + "╗";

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

// A kv34.exe the kernel refuses as a kernel without 32-bit support refuses every 32-bit
// program: kv34.exe itself marked a core file, a whole 32-bit program of this processor (i386
// on x86, AArch32 on ARM) that no loader takes, not even an emulator's, so that execve turns
// it away with ENOEXEC.
std::string ProgramTheKernelRefuses() {
  std::ifstream in(std::string(KV_BIN_DIR) + "/kv34.exe", std::ios::binary);
  std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (program.size() > 16) program[16] = 4;  // ET_CORE
  return program;
}

// Where the kernel runs no 32-bit program, kvlite says so once in its dialog (not under the
// test option) and shows VELO*16 alone, VELO*32 left empty.
TEST(KvliteFlow, AKernelThatRunsNo32BitProgramsLeavesVelo32EmptyAndSaysSoOnce) {
  KV_REQUIRE_TMUX();
  for (const bool testOption : {false, true}) {
    SCOPED_TRACE(testOption ? "kvlite T" : "kvlite");
    std::string dir = kvterm::ScratchDir(testOption ? "flow_no_32bit_t" : "flow_no_32bit");
    kvterm::CopyFromBin(dir, {"kvlite", "kv1.exe", "kv2.exe"});
    kvterm::WriteFile(dir + "/kv34.exe", ProgramTheKernelRefuses(), true);
    kvterm::Tmux t;
    ASSERT_TRUE(t.Start(dir));
    if (testOption) {
      t.Run("./kvlite T");
    } else {
      t.Run("./kvlite");
      ASSERT_TRUE(t.WaitFor("for help or any key"));
      t.Keys({"x"});
      ASSERT_TRUE(t.WaitFor("Press any key or Esc to exit"));
      t.Keys({"x"});
      ASSERT_TRUE(t.WaitFor("No 32-Bit Programs", kvterm::kPassesTimeoutMs)) << t.Capture();
      EXPECT_TRUE(t.WaitFor("refused to start KV34.EXE.")) << t.Capture();
      t.Keys({"x"});
    }
    const std::regex velo16Alone(R"(This System +[0-9][0-9.E+]* +--- )");
    ASSERT_TRUE(kvterm::WaitUntil([&] { return std::regex_search(t.Row(10), velo16Alone); },
                                  kvterm::kPassesTimeoutMs))
        << t.Capture();
    EXPECT_EQ(t.Capture().find("Error Message"), std::string::npos) << t.Capture();
    EXPECT_EQ(t.Capture().find("No 32-Bit Programs"), std::string::npos) << t.Capture();
    // Esc ends the results; under the test option the title comes first.
    t.Keys({"Escape"});
    if (testOption) {
      ASSERT_TRUE(t.WaitFor("for help or any key"));
      t.Keys({"Escape"});
    }
    EXPECT_EQ(t.WaitForExit(), 0) << t.Capture();
  }
}

// The body of the dialog on the screen, its rows joined by blanks as one paragraph.
std::string DialogParagraph(kvterm::Tmux& t) {
  std::string text;
  for (int row = 8; row <= 19; ++row) {
    std::string line = Columns(t, row, 23, 59);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) text += (text.empty() ? "" : " ") + line;
  }
  return text;
}

// The class and machine bytes of a program's ELF header.
std::string KindBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(20, '\0');
  in.read(head.data(), 20);
  return head.substr(4, 1) + head.substr(18, 2);
}

// A test program that is not its test's is named in its dialog before any pass, and the run
// ends there, as without the program: a kv34.exe that is a copy of kv1.exe, a kv1.exe that is
// a copy of kv34.exe, and a kv34.exe that is only text.
TEST(KvliteFlow, ATestProgramThatIsNotItsTestsIsNamedBeforeAnyPass) {
  KV_REQUIRE_TMUX();
  const std::string bin = KV_BIN_DIR;
  const bool kindsDiffer = KindBytes(bin + "/kv1.exe") != KindBytes(bin + "/kv34.exe");
  struct Case {
    const char* name;
    const char* kv1;   // the program copied as kv1.exe
    const char* kv34;  // the program copied as kv34.exe, nullptr for a text
    std::regex shown;
  };
  const Case cases[] = {
      {"kv34_is_kv1", "kv1.exe", "kv1.exe",
       std::regex(R"(The test program KV34\.EXE is a \d+-bit \S+ program, not a 32-bit \S+ )"
                  R"(program of this machine's 32-bit mode: it is not the program of the )"
                  R"(VELO\*32 test\. Install Kirvello Lite again\.)")},
      {"kv1_is_kv34", "kv34.exe", "kv34.exe",
       std::regex(R"(The test program KV1\.EXE is a 32-bit \S+ program, not a \d+-bit \S+ )"
                  R"(program as KVLITE is: it is not the program of the VELO\*16 test\.)")},
      {"kv34_is_text", "kv1.exe", nullptr,
       std::regex(R"(The test program KV34\.EXE is damaged: it is not a program \(no ELF )"
                  R"(header\)\. Install Kirvello Lite again\.)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kv34 && !kindsDiffer) {
      std::printf("%s: kv1.exe and kv34.exe are programs of one kind here; case left out\n",
                  c.name);
      continue;
    }
    const std::string dir = kvterm::ScratchDir(c.name);
    kvterm::CopyFromBin(dir, {"kvlite", "kv2.exe"});
    std::filesystem::copy_file(bin + "/" + c.kv1, dir + "/kv1.exe");
    if (c.kv34) {
      std::filesystem::copy_file(bin + "/" + c.kv34, dir + "/kv34.exe");
    } else {
      kvterm::WriteFile(dir + "/kv34.exe", "just text, no program\n", true);
    }
    std::filesystem::create_directory(dir + "/tmp");
    kvterm::Tmux t;
    ASSERT_TRUE(t.Start(dir, {"TMPDIR=" + dir + "/tmp"}));
    t.Run("./kvlite T");
    ASSERT_TRUE(t.WaitFor("Press any key to continue", kPassesTimeoutMs)) << t.Capture();
    EXPECT_EQ(t.Row(6), "                    ║             Error Message            ║");
    EXPECT_TRUE(std::regex_search(DialogParagraph(t), c.shown)) << DialogParagraph(t);
    // No program was started: the working folder is made at the first pass.
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/tmp"));
    t.Keys({"x"});
    EXPECT_EQ(t.WaitForExit(), 2) << t.Capture();
  }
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

// A function key typed during the passes while its trap is off is an ordinary key, also
// once the results screen turns the traps on: nothing opens by itself when the results
// appear, and Esc on the results goes on as usual.
struct KeyDuringThePasses {
  const char* name;
  const char* args;
  std::vector<std::pair<std::string, std::string>> toThePasses;  // keys after each text
  const char* key;
  const char* wouldOpen;  // a text of the screen the key would open as a trap press
  const char* afterEsc;   // what Esc on the results leads to
};

class KeyDuringThePassesTest : public ::testing::TestWithParam<KeyDuringThePasses> {};

TEST_P(KeyDuringThePassesTest, OpensNothingWhenTheResultsAppear) {
  KV_REQUIRE_TMUX();
  const KeyDuringThePasses& k = GetParam();
  std::string dir = kvterm::ScratchDir(std::string("flow_key_in_passes_") + k.name);
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir, /*hold=*/true);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run(std::string("./kvlite") + k.args);
  for (const auto& [text, key] : k.toThePasses) {
    ASSERT_TRUE(t.WaitFor(text)) << text << "\n" << t.Capture();
    t.Keys({key});
  }
  // The key while the test pass holds, then the pass ends.
  ASSERT_EQ(kvterm::WaitForHeld(dir).size(), 1u) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Testing...")) << t.Capture();
  t.Keys({k.key});
  kvterm::Release(dir);
  ASSERT_TRUE(WaitForRatings(t)) << t.Capture();
  ASSERT_TRUE(WaitForBarBlock(t)) << t.Capture();
  EXPECT_EQ(t.Capture().find(k.wouldOpen), std::string::npos) << t.Capture();
  EXPECT_NE(t.Capture().find("Analysis  Ordering  Exit"), std::string::npos) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_TRUE(t.WaitFor(k.afterEsc)) << t.Capture();
  if (std::string(k.args).empty()) {
    EXPECT_EQ(t.WaitForExit(), 0);
  } else {
    t.Keys({"Escape"});
    EXPECT_EQ(t.WaitForExit(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDuringThePassesTest,
    ::testing::Values(
        KeyDuringThePasses{"F1InAPlainRun",
                           "",
                           {{"for help or any key", "x"}, {"Press any key or Esc to exit", "x"}},
                           "F1",
                           "Information Menu",
                           "Be sure to restore files and re-"},
        KeyDuringThePasses{
            "F2InATestOptionRun", " T", {}, "F2", "A N A L Y S I S", "for help or any key"}),
    [](const auto& info) { return std::string(info.param.name); });

// A paste far beyond the 15 keys the keyboard buffer holds is drained at once: the results
// screen reads one key a cycle, so the buffer fills and the rest of the paste is dropped.
// F2 after the paste is a trap press, which needs no room in the buffer; the analysis box
// it opens reads every key and is shown only once it has read the 15 buffered ones, so by
// then the paste has been drained. The Esc that closes the box and the Esc that ends the
// results screen then end kvlite, long before a paste read one key a cycle would be through
// (the waits allow for a loaded machine).
TEST(KvliteFlow, PasteOf100000CharactersIsDrainedAtOnceAndEscAfterItEndsKvlite) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("flow_paste");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"x"});
  ASSERT_TRUE(t.WaitFor("Press any key or Esc to exit"));
  t.Keys({"x"});
  ASSERT_TRUE(WaitForRatings(t)) << t.Capture();
  t.Paste(std::string(100000, 'x'));
  t.Keys({"F2"});
  ASSERT_TRUE(t.WaitFor("A N A L Y S I S", 30000)) << t.Capture();
  t.Keys({"Escape", "Escape"});
  EXPECT_EQ(t.WaitForExit(30000), 0) << t.Capture();
  EXPECT_NE(t.Capture().find("Be sure to restore files and re-"), std::string::npos) << t.Capture();
}

struct WayOut {
  const char* name;
  const char* args;
  // Keys sent after each text appears, in turn.
  std::vector<std::pair<std::string, std::string>> steps;
  const char* lastScreen;  // a text of the screen that stays
  bool hold = false;       // the test pass holds until kvlite ends
};

class WayOutTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(WayOutTest, LastScreenStaysAndTheShellWorks) {
  KV_REQUIRE_TMUX();
  const WayOut& w = GetParam();
  std::string dir = kvterm::ScratchDir(std::string("flow_way_out_") + w.name);
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir, w.hold);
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
  // The prompt comes on row 21 and nothing scrolled: the window's top edge is still on row 5.
  EXPECT_EQ(t.Row(21).rfind("kvexit1=0", 0), 0u) << screen;
  EXPECT_EQ(t.Row(5), kTopEdge) << screen;
  EXPECT_FALSE(Exists(dir + "/" + kResultFile));
  ExpectShellWorks(t);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WayOutTest,
    ::testing::Values(
        WayOut{"EscOnTheTitle", "", {{"for help or any key", "Escape"}}, "V1.0 for DOS"},
        WayOut{"EscOnTheSecondTitlePage",
               "",
               {{"for help or any key", "x"}, {"Press any key or Esc to exit", "Escape"}},
               "Kirvello Plus (tm)"},
        WayOut{"ExitAfterTheResults",
               "",
               {{"for help or any key", "x"},
                {"Press any key or Esc to exit", "x"},
                {"ratings", "Escape"}},
               "Be sure to restore files and re-"},
        WayOut{"CtrlCDuringAPass", " T", {{"Testing...", "C-c"}}, "VELO*16 VELO*32", true},
        WayOut{"CtrlCOnTheResults", " T", {{"ratings", "C-c"}}, "25Mhz 80386 System"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KvliteFlow, VersionOptionEndsItsLineBelowTheCommand) {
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
  EXPECT_NE(screen.find("\nKirvello Lite version 1.00.12\nkvexit1=0\n"), std::string::npos)
      << screen;
  ExpectShellWorks(t);
}

}  // namespace
