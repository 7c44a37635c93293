// kvlite on terminals it can and cannot drive: on a terminal whose terminfo strings carry
// padding (vt100) no padding mark reaches the screen, whichever way kvlite ends; a terminal
// that cannot move its cursor, an unknown terminal type, and a standard output or input that
// is not a terminal are refused with one line and status 1, while the version option prints
// its line wherever its output goes and fails when it cannot; a locale that is not UTF-8 gets
// no byte above 7Fh, and a direct-colour terminal the PC's own colours.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/terminal/tmux_harness.h"

namespace {

using kvterm::ReadFile;

// Waits until kvlite has written its process id (it is started through a shell that
// writes its own id and then becomes kvlite).
int WaitForPid(const std::string& path, int timeoutMs = 10000) {
  int pid = 0;
  kvterm::WaitUntil(
      [&] {
        const std::string text = ReadFile(path);
        if (text.empty() || text.back() != '\n') return false;
        pid = std::stoi(text);
        return true;
      },
      timeoutMs);
  return pid;
}

struct PaddedEnd {
  const char* name;
  const char* key;  // typed on the first title page, or nothing when the signal is sent
  int signal;
  int status;
};

class PaddedTerminalTest : public ::testing::TestWithParam<PaddedEnd> {};

TEST_P(PaddedTerminalTest, LeavesNoPaddingMarkOnTheScreen) {
  KV_REQUIRE_TMUX();
  const PaddedEnd& e = GetParam();
  std::string dir = kvterm::ScratchDir(std::string("vt100_") + e.name);
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TERM=vt100"}));
  t.Run("sh -c 'echo $$ > kvlite.pid; exec ./kvlite'");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  if (e.key) {
    t.Keys({e.key});
  } else {
    int pid = WaitForPid(dir + "/kvlite.pid");
    ASSERT_GT(pid, 0);
    kill(pid, e.signal);
  }
  EXPECT_EQ(t.WaitForExit(), e.status);
  const std::string screen = t.Capture();
  EXPECT_NE(screen.find("V1.0 for DOS"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("$<"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Ends, PaddedTerminalTest,
                         ::testing::Values(PaddedEnd{"EscOnTheTitle", "Escape", 0, 0},
                                           PaddedEnd{"CtrlC", "C-c", 0, 0},
                                           PaddedEnd{"Sigterm", nullptr, SIGTERM, 128 + SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  const char* term;  // TERM in the shell, or nothing for the harness's own
  const char* commandLine;
  const char* line;        // what kvlite says on standard error, in rows of 80 at most
  const char* outputFile;  // where standard output went, which must stay empty; or nothing
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, SaysWhyWithinEightyColumnsAndStatusOne) {
  KV_REQUIRE_TMUX();
  const Refusal& r = GetParam();
  std::string dir = kvterm::ScratchDir(std::string("refusal_") + r.name);
  kvterm::CopyFromBin(dir, {"kvlite", "kv1.exe", "kv34.exe"});
  kvterm::Tmux t;
  std::vector<std::string> env;
  if (r.term) env.push_back(std::string("TERM=") + r.term);
  ASSERT_TRUE(t.Start(dir, env));
  t.Run(r.commandLine);
  EXPECT_EQ(t.WaitForExit(), 1) << t.Capture();
  // The command line, the reason in rows broken at blanks (none that the terminal had to
  // wrap: the pane's rows are the reason's) and the status: nothing was drawn or cleared.
  const std::string screen = t.Capture();
  EXPECT_EQ(screen.rfind(std::string("kvsh$ ") + r.commandLine, 0), 0u) << screen;
  EXPECT_NE(screen.find(std::string("\n") + r.line + "\nkvexit1=1\n"), std::string::npos) << screen;
  if (r.outputFile) {
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + r.outputFile));
    EXPECT_EQ(ReadFile(dir + "/" + r.outputFile), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, RefusalTest,
    ::testing::Values(Refusal{"DumbTerminal", "dumb", "./kvlite",
                              "Kirvello Lite cannot use this terminal (TERM=dumb): it needs a "
                              "terminal that can\nmove its cursor.",
                              nullptr},
                      Refusal{"UnknownTerminal", "kv-no-such-terminal", "./kvlite",
                              "Kirvello Lite cannot use this terminal (TERM=kv-no-such-terminal): "
                              "it needs a\nterminal type that terminfo describes.",
                              nullptr},
                      Refusal{"OutputToAFile", nullptr, "./kvlite > out.txt",
                              "Kirvello Lite needs a terminal: its standard output is not one.",
                              "out.txt"},
                      // Keys from elsewhere would leave the terminal's own modes changed.
                      Refusal{"InputNotATerminal", nullptr, "./kvlite < /dev/null",
                              "Kirvello Lite needs a terminal: its standard input is not one.",
                              nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionOption, AFailedWriteEndsWithStatusOneAndSaysWhy) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("version_full");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite V > /dev/full");
  EXPECT_EQ(t.WaitForExit(), 1);
  EXPECT_NE(t.CaptureJoined().find(
                "\nkvlite: the version line could not be written: No space left on device\n"),
            std::string::npos)
      << t.Capture();
}

TEST(VersionOption, PrintsItsLineWhereverItsOutputGoes) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("version_anywhere");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TERM=dumb"}));
  t.Run("./kvlite V > version.txt");
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(ReadFile(dir + "/version.txt"), "Kirvello Lite version 1.00.12\n");
  t.Run("./kvlite v");
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_NE(t.Capture().find("\nKirvello Lite version 1.00.12\nkvexit2=0"), std::string::npos)
      << t.Capture();
}

// Test programs that rate far above any i486 at once, for a quick results screen.
void InstallStandIns(const std::string& dir) {
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    kvterm::WriteFile(dir + "/" + program, kvterm::StandInScript("2500000.000000"), true);
}

// Every screen kind once: the results with their bars and box, the analysis, the
// information menu and a topic page, the title pages and the closing note.
void VisitEveryScreenKind(kvterm::Tmux& t) {
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor(" Help  Analysis  Ordering  Exit ", 30000)) << t.Capture();
  ASSERT_TRUE(kvterm::WaitUntil([&] { return t.Row(11).size() > 30; })) << t.Capture();
  t.Keys({"F2"});
  ASSERT_TRUE(t.WaitFor("A N A L Y S I S")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Ordering  Quit")) << t.Capture();
  t.Keys({"F1"});
  ASSERT_TRUE(t.WaitFor("Information Menu")) << t.Capture();
  t.Keys({"a"});
  ASSERT_TRUE(t.WaitFor("About Kirvello Lite (tm)")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Information Menu")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForGone("Information Menu")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Keys({"x"});
  ASSERT_TRUE(t.WaitFor("Kirvello Plus")) << t.Capture();
  t.Keys({"x"});
  ASSERT_TRUE(t.WaitFor("Ordering  Exit", 30000)) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

class EightBitLocaleTest : public ::testing::TestWithParam<const char*> {};

// In a locale that is not UTF-8 no byte of 80h or above is written: frames and lines go
// through the terminal's line-drawing set, blocks and squares through their stand-ins.
TEST_P(EightBitLocaleTest, WritesNoByteAbove7F) {
  KV_REQUIRE_TMUX();
  std::string term = GetParam();
  std::string dir = kvterm::ScratchDir("locale_c_" + term);
  kvterm::CopyFromBin(dir, {"kvlite"});
  InstallStandIns(dir);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TERM=" + term, "LANG=C", "LC_ALL=C"}));
  t.RecordOutput(dir + "/output.bin");
  ASSERT_NO_FATAL_FAILURE(VisitEveryScreenKind(t));
  // The closing note over the results; the results' top edge in the line-drawing set
  // (tmux shows it shifted out, as the terminal received it: l, q and k are its corners and
  // line), a double line drawn single.
  const std::string closing = t.Capture();
  EXPECT_NE(closing.find("N O T E"), std::string::npos) << closing;
  if (term != "linux") {
    // tmux starts with ASCII in the set that the Linux console's entry takes for lines.
    EXPECT_NE(t.CaptureEscapes().find("\x0el" + std::string(38, 'q') + "k"), std::string::npos)
        << t.CaptureEscapes();
  }
  const std::string output = kvterm::WaitForFile(dir + "/output.bin");
  ASSERT_GT(output.size(), 1000u);
  size_t high = 0;
  for (unsigned char c : output) high += c >= 0x80;
  EXPECT_EQ(high, 0u) << "bytes of 80h and above in kvlite's output";
}

INSTANTIATE_TEST_SUITE_P(Terminals, EightBitLocaleTest,
                         ::testing::Values("screen-256color", "xterm", "linux", "vt220"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A direct-colour terminal takes colour numbers as RGB values: it gets the PC's own.
TEST(DirectColour, TheSixteenColoursAsThePcsOwnRgbValues) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("direct_colour");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TERM=xterm-direct"}));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  // The logo in light red, the texts in light cyan and bright white, the key in yellow.
  EXPECT_EQ(t.ColourRow(6, 25, 25), "0Cx1");
  EXPECT_EQ(t.ColourRow(15, 23, 45), "0Fx23");
  EXPECT_EQ(t.ColourRow(16, 24, 55), "0Bx32");
  EXPECT_EQ(t.ColourRow(18, 24, 55), "0Fx32");
  EXPECT_EQ(t.ColourRow(20, 23, 26), "0Ex4");
  EXPECT_NE(t.CaptureEscapes().find("38;2;255;85;85"), std::string::npos);
  // The second page: light cyan on blue, yellow and bright white on blue.
  t.Keys({"x"});
  ASSERT_TRUE(t.WaitFor("Kirvello Plus")) << t.Capture();
  EXPECT_EQ(t.ColourRow(8, 32, 49), "1Ex18");
  EXPECT_EQ(t.ColourRow(15, 25, 52), "1Fx28");
  EXPECT_NE(t.CaptureEscapes().find("48;2;0;0;170"), std::string::npos);
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
