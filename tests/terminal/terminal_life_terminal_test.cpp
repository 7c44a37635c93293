// kvlite through what happens to a terminal and its job: Ctrl-Z and fg on a screen and during
// a pass (the child stopped with kvlite, the pass run again), a terminal that goes away from
// a kvlite without a controlling terminal, a resize while a pass runs, keys typed while the
// terminal is too small, and a user's process limit.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/sys/process_files.h"
#include "pc/sys/processor.h"
#include "tests/terminal/tmux_harness.h"

namespace {

namespace fs = std::filesystem;
using kvterm::ReadFile;

// The state letter of a process (R, S, T for stopped, Z), or 0 when it is gone.
char ProcessState(int pid) {
  const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
  return stat ? stat->State() : 0;
}

bool Gone(int pid) {
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z';
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until kvlite (started through a shell that writes its id and becomes kvlite) has
// written its process id.
int WaitForPid(const std::string& path) {
  int pid = 0;
  kvterm::WaitUntil([&] {
    const std::string text = ReadFile(path);
    if (text.empty() || text.back() != '\n') return false;
    pid = std::atoi(text.c_str());
    return true;
  });
  return pid;
}

// Stand-ins for the three test programs: each writes its process id and command line to
// `starts`, waits until the file `go` exists (at once once it does), then leaves a rate far
// above any i486.
void InstallWaitingStandIns(const std::string& dir) {
  const std::string script = "#!/bin/sh\necho \"$$ $0 $*\" >> '" + dir +
                             "/starts'\nwhile [ ! -e '" + dir + "/go' ]; do sleep 0.05; done\n" +
                             kvterm::TakesItsTime("2500000.000000") +
                             "printf 2500000.000000 > 'kv&&vvvq.$$$'\n";
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    kvterm::WriteFile(dir + "/" + program, script, true);
}

// The process id of the nth start of a stand-in, once it has come; 0 when it does not.
int WaitForStart(const std::string& dir, size_t n) {
  int pid = 0;
  kvterm::WaitUntil([&] {
    const std::vector<std::string> starts = Lines(ReadFile(dir + "/starts"));
    if (starts.size() < n) return false;
    pid = std::atoi(starts[n - 1].c_str());
    return true;
  });
  return pid;
}

std::string Rows(kvterm::Tmux& t, int from, int to) {
  std::string rows;
  for (int row = from; row <= to; ++row) rows += t.Row(row) + "\n";
  return rows;
}

TEST(Suspend, CtrlZAndFgComeBackToTheSameScreen) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("suspend_title");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("stty -g > modes.before");
  ASSERT_EQ(t.WaitForExit(), 0);
  // Typed without the harness's exit marker: the shell would print it as soon as the job
  // stops.
  t.Type("./kvlite");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  const std::string screen = Rows(t, 5, 20);
  t.Keys({"C-z"});
  ASSERT_TRUE(t.WaitFor("Stopped")) << t.Capture();
  // While it is stopped the terminal is the shell's, in the shell's modes.
  t.Run("stty -g > modes.stopped");
  ASSERT_EQ(t.WaitForExit(), 0);
  EXPECT_EQ(ReadFile(dir + "/modes.stopped"), ReadFile(dir + "/modes.before"));
  t.Type("fg; echo kvfg=$?");
  t.Keys({"Enter"});
  EXPECT_TRUE(kvterm::WaitUntil([&] { return Rows(t, 5, 20) == screen; })) << t.Capture();
  // The same wait goes on: F1 opens the menu of the first page.
  t.Keys({"F1"});
  ASSERT_TRUE(t.WaitFor("Information Menu")) << t.Capture();
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitForGone("Information Menu"));
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Kirvello Plus (tm)"));
  const std::string lastScreen = Rows(t, 1, 20);
  t.Keys({"Escape"});
  EXPECT_TRUE(t.WaitFor("kvfg=0")) << t.Capture();
  // kvlite's last cursor move is its own, to row 21 below its windows, whatever the stop and
  // the continue did: the shell goes on there, and the last screen stands above it.
  EXPECT_EQ(t.Row(21), "kvfg=0") << t.Capture();
  EXPECT_EQ(Rows(t, 1, 20), lastScreen) << t.Capture();
}

TEST(Suspend, CtrlZDuringAPassStopsItsProgramWithKvliteAndRunsThePassAgain) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("suspend_pass");
  kvterm::CopyFromBin(dir, {"kvlite"});
  InstallWaitingStandIns(dir);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Type("sh -c 'echo $$ > kvlite.pid; exec ./kvlite T'");
  t.Keys({"Enter"});
  const int kvlite = WaitForPid(dir + "/kvlite.pid");
  const int child = WaitForStart(dir, 1);
  ASSERT_GT(kvlite, 0);
  ASSERT_GT(child, 0);
  t.Keys({"C-z"});
  ASSERT_TRUE(t.WaitFor("Stopped")) << t.Capture();
  EXPECT_TRUE(kvterm::WaitUntil([&] { return ProcessState(child) == 'T'; }));
  EXPECT_TRUE(kvterm::WaitUntil([&] { return ProcessState(kvlite) == 'T'; }));
  t.Type("fg; echo kvfg=$?");
  t.Keys({"Enter"});
  ASSERT_TRUE(kvterm::WaitUntil([&] {
    const char state = ProcessState(child);
    return state != 'T';
  }));
  kvterm::WriteFile(dir + "/go", "");
  ASSERT_TRUE(kvterm::WaitForRatings(t)) << t.Capture();
  // The pass whose program was stopped ran again, with the same command line.
  const std::vector<std::string> starts = Lines(ReadFile(dir + "/starts"));
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0].substr(starts[0].find(' ')), starts[1].substr(starts[1].find(' ')))
      << ReadFile(dir + "/starts");
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_TRUE(t.WaitFor("kvfg=0")) << t.Capture();
}

// Without a controlling terminal no hang-up signal comes: the end of the terminal's input
// ends kvlite as the signal would, its test program and working folder with it.
TEST(HangUp, SetsidKvliteEndsWhenItsTerminalGoesAway) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("hangup_setsid");
  kvterm::CopyFromBin(dir, {"kvlite"});
  InstallWaitingStandIns(dir);
  fs::create_directories(dir + "/tmp");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"TMPDIR=" + dir + "/tmp"}));
  t.Run("setsid sh -c 'echo $$ > kvlite.pid; exec ./kvlite T'");
  const int kvlite = WaitForPid(dir + "/kvlite.pid");
  const int child = WaitForStart(dir, 1);
  ASSERT_GT(kvlite, 0);
  ASSERT_GT(child, 0);
  ASSERT_FALSE(fs::is_empty(dir + "/tmp")) << "no working folder";
  t.KillSession();
  EXPECT_TRUE(kvterm::WaitUntil([&] { return Gone(kvlite); })) << "kvlite still runs";
  EXPECT_TRUE(kvterm::WaitUntil([&] { return Gone(child); })) << "its test program still runs";
  EXPECT_TRUE(kvterm::WaitUntil([&] { return fs::is_empty(dir + "/tmp"); }))
      << "its working folder is left";
  // A kvlite that did not end is not left running, nor its test program.
  for (int pid : {kvlite, child}) {
    if (!Gone(pid)) kill(pid, SIGKILL);
  }
}

// The picture follows the terminal's size while a pass runs, not once it ends.
TEST(Resize, DuringAPassTheScreenIsRedrawnAtOnce) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("resize_pass");
  kvterm::CopyFromBin(dir, {"kvlite"});
  InstallWaitingStandIns(dir);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_GT(WaitForStart(dir, 1), 0);
  ASSERT_TRUE(t.WaitFor("Calibrating...")) << t.Capture();
  t.Resize(70, 20);
  ASSERT_TRUE(t.WaitFor("70 x 20: please make it larger.")) << t.Capture();
  t.Resize(80, 25);
  EXPECT_TRUE(kvterm::WaitUntil([&] {
    return t.Row(1).empty() &&
           t.Row(6) == "                    ║          Kirvello Lite (tm)          ║" &&
           t.Row(10).find("Calibrating...") != std::string::npos;
  })) << t.Capture();
  // All this while the calibration still runs.
  EXPECT_EQ(Lines(ReadFile(dir + "/starts")).size(), 1u);
  t.Keys({"C-c"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

// Keys typed while the terminal is too small reach no screen: the screen that does not show
// must not act on them.
TEST(Resize, KeysTypedWhileTheTerminalIsTooSmallAreDropped) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("resize_keys");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Resize(70, 20);
  ASSERT_TRUE(t.WaitFor("70 x 20: please make it larger.")) << t.Capture();
  t.Type("x");
  // A second size: once its message shows, the x typed before it has been read.
  t.Resize(72, 20);
  ASSERT_TRUE(t.WaitFor("72 x 20: please make it larger.")) << t.Capture();
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  // Still the first page: F1 opens the menu there.
  t.Keys({"F1"});
  EXPECT_TRUE(t.WaitFor("Information Menu")) << t.Capture();
  t.Keys({"C-c"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

// A user who may start no more processes: the test program cannot start, and the tone of
// the dialog has no thread to play on. kvlite shows the dialog with the system's reason and
// ends with status 2, never an abort.
TEST(ProcessLimit, GivesTheStartFailureDialogAndStatusTwo) {
  KV_REQUIRE_TMUX();
  if (std::system("command -v prlimit >/dev/null && command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "prlimit and setpriv (util-linux) are not installed: test skipped";
  if (pc::sys::EmulatingKernel())
    GTEST_SKIP() << "under an emulator the process limit stops the emulator's own threads first";
  // The limit counts the processes of the real user, and binds no root process: as root the
  // test runs kvlite as nobody, from a folder that nobody can read.
  const bool root = geteuid() == 0;
  char folder[] = "/tmp/kv_nproc.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  chmod(folder, 0755);
  kvterm::CopyFromBin(dir, kvterm::kAllPrograms);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  // A sanitized build's leak checker needs a thread of its own at the end, which the limit
  // forbids: kvlite runs there under AddressSanitizer and UndefinedBehaviorSanitizer only.
  std::string noLeakCheck;
#if defined(__SANITIZE_ADDRESS__)
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  noLeakCheck = "ASAN_OPTIONS='" + std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0' ";
#endif
  const std::string limited = "prlimit --nproc=1 ./kvlite T";
  t.Run(noLeakCheck +
        (root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " + limited : limited));
  ASSERT_TRUE(t.WaitFor("Error Message", 30000)) << t.Capture();
  EXPECT_NE(t.CaptureJoined().find("resource temporarily"), std::string::npos) << t.Capture();
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2) << t.Capture();
  fs::remove_all(dir);
}

// A stack limit below what kvlite needs (the terminal library alone takes more than 64 KB):
// raised where the hard limit allows, and the title comes up; refused with one line that
// names ulimit -s and the size where it does not, before the terminal is touched.
TEST(StackLimit, IsRaisedWhereTheHardLimitAllowsElseRefusedNamingUlimit) {
  KV_REQUIRE_TMUX();
  if (std::system("command -v prlimit >/dev/null") != 0)
    GTEST_SKIP() << "prlimit (util-linux) is not installed: test skipped";
  const std::string dir = kvterm::ScratchDir("stack_limit");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("stty -g > modes.before");
  ASSERT_EQ(t.WaitForExit(), 0);
  t.Run("prlimit --stack=65536:unlimited ./kvlite");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Keys({"C-c"});
  EXPECT_EQ(t.WaitForExit(), 0) << t.Capture();
  t.Run("clear; prlimit --stack=65536:65536 ./kvlite 2> refused; stty -g > modes.after");
  EXPECT_EQ(t.WaitForExit(), 0) << t.Capture();
  EXPECT_EQ(ReadFile(dir + "/refused"),
            "kvlite: the stack limit of 64 KB is too small: kvlite needs 512 KB (ulimit -s 512), "
            "and the hard limit allows 64 KB\n");
  EXPECT_EQ(ReadFile(dir + "/modes.after"), ReadFile(dir + "/modes.before"));
  t.Run("prlimit --stack=65536:65536 ./kvlite 2>/dev/null");
  EXPECT_EQ(t.WaitForExit(), 1);
}

// Started with standard error closed, kvlite puts /dev/null there before it opens anything,
// so that no file of its own (a terminfo entry, its working folder) takes the place.
TEST(ClosedStreams, StandardErrorClosedAtTheStartIsNulNotAFileOfKvlites) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("closed_stderr");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("sh -c 'echo $$ > kvlite.pid; exec ./kvlite' 2>&-");
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  const int pid = WaitForPid(dir + "/kvlite.pid");
  ASSERT_GT(pid, 0);
  std::error_code error;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error), "/dev/null");
  t.Keys({"C-c"});
  EXPECT_EQ(t.WaitForExit(), 0) << t.Capture();
}

}  // namespace
