// kvlite on terminals it can and cannot drive: on a terminal whose terminfo strings carry
// padding (vt100) no padding mark reaches the screen, whichever way kvlite ends; a terminal
// that cannot move its cursor, an unknown terminal type and a standard output that is not a
// terminal are refused with one line and status 1, while the version option prints its line
// wherever its output goes.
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
  const char* line;        // what kvlite says on standard error
  const char* outputFile;  // where standard output went, which must stay empty; or nothing
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, OneLineAndStatusOne) {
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
  // The command line, the one line (wrapped by the terminal when longer than a row) and
  // the status: nothing was drawn or cleared.
  const std::string screen = t.CaptureJoined();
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
                              "terminal that can move its cursor.",
                              nullptr},
                      Refusal{"UnknownTerminal", "kv-no-such-terminal", "./kvlite",
                              "Kirvello Lite cannot use this terminal (TERM=kv-no-such-terminal): "
                              "it needs a terminal type that terminfo describes.",
                              nullptr},
                      Refusal{"OutputToAFile", nullptr, "./kvlite > out.txt",
                              "Kirvello Lite needs a terminal: its standard output is not one.",
                              "out.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionOption, PrintsItsLineWhereverItsOutputGoes) {
  KV_REQUIRE_TMUX();
  std::string dir = kvterm::ScratchDir("version_anywhere");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TERM=dumb"}));
  t.Run("./kvlite V > version.txt");
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(ReadFile(dir + "/version.txt"), "Kirvello Lite version 1.00.12");
  t.Run("./kvlite v");
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_NE(t.Capture().find("\nKirvello Lite version 1.00.12kvexit2=0"), std::string::npos)
      << t.Capture();
}

}  // namespace
