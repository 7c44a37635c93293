// The host face in a real terminal (tmux): glyphs, colours and blink as they arrive, keys
// as PC codes, the terminal put back and the working folder removed on every way out, a child
// program stopped with the program, a terminal too small, DOS output before the display
// starts, monochrome.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "pc/sys/process_files.h"
#include "pc/sys/processor.h"
#include "tests/terminal/tmux_harness.h"

namespace {

using kvterm::ReadFile;

const std::string kDemo = KV_GLYPH_DEMO;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A scratch directory holding the child program "sleeper" that the demo runs (in the
// demo's working folder; it writes its process id here).
std::string DemoDir(const std::string& name) {
  std::string dir = kvterm::ScratchDir(name);
  kvterm::WriteFile(dir + "/SLEEPER",
                    "#!/bin/sh\necho $$ > '" + dir + "/child.pid'\nexec sleep 30\n", true);
  return dir;
}

// The demo's working folder, once it has said where it is; it holds a file until a way out
// removes it.
std::string WorkingFolder(const std::string& dir) {
  std::string folder = kvterm::WaitForFile(dir + "/demo.folder");
  while (!folder.empty() && folder.back() == '\n') folder.pop_back();
  return folder;
}

// Runs the demo from the shell with the terminal modes recorded before and after it.
void StartDemo(kvterm::Tmux& t, const std::string& args = "") {
  t.Run("stty -g > modes.before; " + kDemo + args +
        "; status=$?; stty -g > modes.after; (exit $status)");
}

// No such process, or one that has ended (a zombie nobody has reaped yet).
bool Gone(int pid) {
  const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
  return !stat || stat->State() == 'Z';
}

int PidFrom(const std::string& path) {
  std::string text = ReadFile(path);
  return text.empty() ? 0 : std::stoi(text);
}

// Waits for the process id that the demo or the child writes to a file; 0 when none comes.
int WaitForPid(const std::string& path) {
  const std::string text = kvterm::WaitForFile(path);
  return text.empty() ? 0 : std::stoi(text);
}

void ExpectTerminalRestored(kvterm::Tmux& t, const std::string& dir) {
  std::string before = ReadFile(dir + "/modes.before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(ReadFile(dir + "/modes.after"), before);
  EXPECT_EQ(
      t.Format("alternate #{alternate_on}, cursor #{cursor_flag}, keypad #{keypad_cursor_flag}"),
      "alternate 0, cursor 1, keypad 0");
  t.Run("echo shell-$((40+2))");
  EXPECT_EQ(t.WaitForExit(), 0);
  EXPECT_TRUE(t.WaitFor("shell-42"));
}

// With 16 colours and with 8 (bright foregrounds then come as bold), the same screen.
class GlyphTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GlyphTest, GlyphsColoursAndBlinkComeOutAsTheyShould) {
  KV_REQUIRE_TMUX();
  std::string dir = DemoDir(std::string("glyphs_") + GetParam());
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {std::string("TERM=") + GetParam()}));
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  EXPECT_EQ(t.CompareWithFixture("glyph_demo.txt"), "");
  EXPECT_EQ(t.Row(17), "  video mode 3");
  EXPECT_EQ(t.Format("#{alternate_on}"), "0");
  t.Keys({"q"});
  EXPECT_EQ(t.WaitForExit(), 0);
  // The last screen stays above the prompt, in colour, and the shell goes on at row 21.
  EXPECT_EQ(t.CompareWithFixture("glyph_demo.txt"), "");
  EXPECT_EQ(t.Row(21).substr(0, 9), "kvexit1=0");
}

INSTANTIATE_TEST_SUITE_P(Terminals, GlyphTest, ::testing::Values("screen-256color", "screen"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name == "screen" ? std::string("EightColours")
                                                   : std::string("SixteenColours");
                         });

TEST(GlyphDemo, KeysArriveAsPcCodes) {
  KV_REQUIRE_TMUX();
  std::string dir = DemoDir("keys");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  // In two goes: keys typed faster than they are read beyond the 15 that the keyboard
  // buffer holds are dropped.
  t.Keys({"F1", "F2", "F3", "F10", "Up", "Down", "Left", "Right", "Home", "End", "PPage", "NPage",
          "IC", "DC"});
  ASSERT_TRUE(t.WaitFor("0;59 0;60 0;61 0;68 0;72 0;80 0;75 0;77 0;71 0;79 0;73 0;81 0;82 0;83"))
      << t.Row(19);
  // An Esc is a key of its own once nothing follows it within the escape delay; an ESC and
  // a key at once are Alt with that key.
  t.Keys({"Enter", "Escape"});
  ASSERT_TRUE(
      t.WaitFor("0;59 0;60 0;61 0;68 0;72 0;80 0;75 0;77 0;71 0;79 0;73 0;81 0;82 0;83 13 27"))
      << t.Row(19);
  t.Keys({"x", "M-x"});
  EXPECT_TRUE(t.WaitFor("0;83 13 27 120 0;45")) << t.Row(19);
  t.Keys({"q"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

struct WayOut {
  const char* name;
  const char* key;  // typed (after the signal, when one is sent too), or nothing
  int signal;       // sent, or 0
  int status;
};

class WayOutTest : public ::testing::TestWithParam<WayOut> {};

// Under an emulator the real-time signals are the emulator's: qemu-user keeps some for itself
// and moves the program's, so a number sent from outside is not the one the program gets.
bool RealTimeUnderAnEmulator(int signal) {
  return signal >= SIGRTMIN && signal <= SIGRTMAX && pc::sys::EmulatingKernel().has_value();
}

TEST_P(WayOutTest, TerminalIsRestored) {
  KV_REQUIRE_TMUX();
  const WayOut& w = GetParam();
  if (RealTimeUnderAnEmulator(w.signal))
    GTEST_SKIP() << "real-time signals reach no emulated program as sent";
  std::string dir = DemoDir(std::string("way_out_") + w.name);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  // The shell leaves the rest of a command line when its program dies of SIGINT, unless it
  // ignores SIGINT itself (the program sets its own handler all the same).
  if (w.signal == SIGINT) t.Type("trap '' INT; ");
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  const std::string folder = WorkingFolder(dir);
  ASSERT_TRUE(Exists(folder + "/left")) << folder;
  if (w.signal) {
    int pid = WaitForPid(dir + "/demo.pid");
    ASSERT_GT(pid, 0);
    kill(pid, w.signal);
  }
  if (w.key) t.Keys({w.key});
  EXPECT_EQ(t.WaitForExit(), w.status);
  EXPECT_FALSE(Exists(folder)) << folder;
  ExpectTerminalRestored(t, dir);
}

INSTANTIATE_TEST_SUITE_P(Ways, WayOutTest,
                         ::testing::Values(WayOut{"NormalEnd", "q", 0, 0},
                                           WayOut{"CtrlC", "C-c", 0, 0},
                                           WayOut{"Sigterm", nullptr, SIGTERM, 128 + SIGTERM},
                                           WayOut{"Sighup", nullptr, SIGHUP, 128 + SIGHUP},
                                           WayOut{"Sigint", nullptr, SIGINT, 128 + SIGINT},
                                           WayOut{"Sigquit", nullptr, SIGQUIT, 128 + SIGQUIT},
                                           WayOut{"Sigabrt", nullptr, SIGABRT, 128 + SIGABRT},
                                           WayOut{"Crash", "s", 0, 128 + SIGSEGV},
                                           // Every other signal whose default ends a process.
                                           WayOut{"Sigusr1", nullptr, SIGUSR1, 128 + SIGUSR1},
                                           WayOut{"Sigusr2", nullptr, SIGUSR2, 128 + SIGUSR2},
                                           WayOut{"Sigalrm", nullptr, SIGALRM, 128 + SIGALRM},
                                           WayOut{"Sigvtalrm", nullptr, SIGVTALRM, 128 + SIGVTALRM},
                                           WayOut{"Sigprof", nullptr, SIGPROF, 128 + SIGPROF},
                                           WayOut{"Sigxcpu", nullptr, SIGXCPU, 128 + SIGXCPU},
                                           WayOut{"Sigsys", nullptr, SIGSYS, 128 + SIGSYS},
                                           WayOut{"Sigtrap", nullptr, SIGTRAP, 128 + SIGTRAP},
                                           WayOut{"Sigpwr", nullptr, SIGPWR, 128 + SIGPWR},
                                           WayOut{"Sigio", nullptr, SIGIO, 128 + SIGIO},
                                           WayOut{"Sigstkflt", nullptr, SIGSTKFLT, 128 + SIGSTKFLT},
                                           WayOut{"Sigrtmin", nullptr, 34, 128 + 34},
                                           WayOut{"Sigrtmax", nullptr, 64, 128 + 64},
                                           // Ignored: such a write fails instead.
                                           WayOut{"SigpipeIgnored", "q", SIGPIPE, 0},
                                           WayOut{"SigxfszIgnored", "q", SIGXFSZ, 0},
                                           // An exception nothing catches.
                                           WayOut{"UncaughtException", "t", 0, 70}),
                         [](const auto& info) { return std::string(info.param.name); });

class ChildStopTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(ChildStopTest, RunningChildIsStoppedWithTheProgram) {
  KV_REQUIRE_TMUX();
  const WayOut& w = GetParam();
  if (RealTimeUnderAnEmulator(w.signal))
    GTEST_SKIP() << "real-time signals reach no emulated program as sent";
  std::string dir = DemoDir(std::string("child_") + w.name);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  const std::string folder = WorkingFolder(dir);
  t.Keys({"c"});
  ASSERT_TRUE(t.WaitFor("child running"));
  int child = WaitForPid(dir + "/child.pid");
  ASSERT_GT(child, 0);
  if (w.key) {
    t.Keys({w.key});
  } else {
    kill(PidFrom(dir + "/demo.pid"), w.signal);
  }
  EXPECT_EQ(t.WaitForExit(), w.status);
  EXPECT_TRUE(Gone(child)) << "the child program still runs";
  EXPECT_FALSE(Exists(folder)) << folder;
  ExpectTerminalRestored(t, dir);
}

INSTANTIATE_TEST_SUITE_P(Ways, ChildStopTest,
                         ::testing::Values(WayOut{"CtrlC", "C-c", 0, 0},
                                           WayOut{"Sigterm", nullptr, SIGTERM, 128 + SIGTERM},
                                           WayOut{"Sigquit", nullptr, SIGQUIT, 128 + SIGQUIT},
                                           WayOut{"Sigsegv", nullptr, SIGSEGV, 128 + SIGSEGV},
                                           WayOut{"Sigusr1", nullptr, SIGUSR1, 128 + SIGUSR1},
                                           WayOut{"Sigalrm", nullptr, SIGALRM, 128 + SIGALRM},
                                           WayOut{"Sigxcpu", nullptr, SIGXCPU, 128 + SIGXCPU},
                                           WayOut{"Sigsys", nullptr, SIGSYS, 128 + SIGSYS},
                                           WayOut{"Sigrtmin", nullptr, 34, 128 + 34}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGKILL reaches no handler: the child ends by its parent-death signal, and the next run
// removes the folder the killed one left.
TEST(GlyphDemo, AKillNineEndsTheChildAndTheNextRunRemovesTheFolder) {
  KV_REQUIRE_TMUX();
  std::string dir = DemoDir("kill_nine");
  // A folder of its own for the working folders: a run of another test would remove the one
  // the killed demo leaves.
  const std::string tmp = dir + "/tmp";
  std::filesystem::create_directory(tmp);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TMPDIR=" + tmp}));
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  const std::string folder = WorkingFolder(dir);
  t.Keys({"c"});
  ASSERT_TRUE(t.WaitFor("child running"));
  const int child = WaitForPid(dir + "/child.pid");
  ASSERT_GT(child, 0);
  kill(PidFrom(dir + "/demo.pid"), SIGKILL);
  EXPECT_EQ(t.WaitForExit(), 128 + SIGKILL);
  EXPECT_TRUE(kvterm::WaitUntil([&] { return Gone(child); }, 10000)) << "the child program runs on";
  EXPECT_TRUE(Exists(folder)) << "no handler sees SIGKILL";
  std::filesystem::remove(dir + "/demo.folder");
  // The terminal is still raw: its Enter is no line end until stty puts it back.
  t.Type("stty sane");
  t.Keys({"C-j"});
  t.Run("clear; " + kDemo);
  // The next demo has made its own folder, and removed the one left before.
  const std::string next = WorkingFolder(dir);
  EXPECT_NE(next, folder);
  EXPECT_FALSE(Exists(folder)) << folder;
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  t.Keys({"q"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

TEST(GlyphDemo, AnExceptionNothingCatchesSaysSoAfterTheTerminalIsBack) {
  KV_REQUIRE_TMUX();
  std::string dir = DemoDir("uncaught");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  t.Keys({"t"});
  EXPECT_EQ(t.WaitForExit(), 70);
  EXPECT_TRUE(t.WaitFor("glyph_demo: internal error: a fault on purpose; the test programs are"))
      << t.Capture();
}

TEST(GlyphDemo, TerminalSmallerThan80x25GetsAMessageUntilResized) {
  KV_REQUIRE_TMUX();
  std::string dir = DemoDir("small");
  kvterm::Tmux t(70, 20);
  ASSERT_TRUE(t.Start(dir));
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("needs a terminal of at least 80 x 25"));
  EXPECT_NE(t.Capture().find("70 x 20"), std::string::npos) << t.Capture();
  EXPECT_EQ(t.Capture().find("Glyph demo"), std::string::npos);
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  EXPECT_EQ(t.CompareWithFixture("glyph_demo.txt"), "");
  t.Keys({"q"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

TEST(GlyphDemo, DosOutputBeforeTheDisplayLandsAtTheShellsCursor) {
  KV_REQUIRE_TMUX();
  std::string dir = DemoDir("teletype");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("printf 'C>'; " + kDemo + " teletype; echo");
  EXPECT_EQ(t.WaitForExit(), 0);
  // Nothing was cleared: the command line stands above the version line.
  std::string screen = t.Capture();
  EXPECT_EQ(screen.find("kvsh$ printf 'C>'"), 0u) << screen;
  EXPECT_NE(screen.find("\nC>Kirvello Lite version 1.00.12\n"), std::string::npos) << screen;
  EXPECT_EQ(t.Format("#{alternate_on}"), "0");
}

TEST(GlyphDemo, NoColorMakesTheDisplayMonochrome) {
  KV_REQUIRE_TMUX();
  std::string dir = DemoDir("mono");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"NO_COLOR=1"}));
  StartDemo(t);
  ASSERT_TRUE(t.WaitFor("ready: q ends"));
  EXPECT_EQ(t.Row(17), "  video mode 7");
  EXPECT_EQ(t.Row(2), "  │ ║ ╗ ╝ ┐ └ ├ ─ ╚ ╔ ═ ┘ ┌");
  std::regex colour("\x1b\\[(3[0-7]|4[0-7]|9[0-7]|10[0-7]|38;|48;)");
  EXPECT_FALSE(std::regex_search(t.CaptureEscapes(), colour));
  // Black on white is shown reversed, as the monochrome adapter shows it.
  EXPECT_EQ(t.ColourRow(13, 8, 8), "70x1");
  t.Keys({"q"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

}  // namespace
