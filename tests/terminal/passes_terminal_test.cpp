// kvlite's passes in a real terminal, tried as a careless and as a hostile local user would:
// fake test programs that fail in every way a pass can, a file-size limit, a link at the
// result name, two runs in one folder, a pass stopped and continued, a program that never
// ends, SIGQUIT during a pass, a fake kv1.exe in the folder kvlite is started from, and a
// kv34.exe the kernel cannot run. The fakes are shell scripts made in the test beside a
// copy of kvlite, as are stand-ins of a known rate where a test is about what kvlite does
// around its passes; the real programs run where the test is about what they do.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pc/sys/process_files.h"
#include "tests/child/child_process.h"
#include "tests/terminal/tmux_harness.h"

namespace {

using kvterm::kAllPrograms;
using kvterm::kBothRatings;
using kvterm::kPassesTimeoutMs;
using kvterm::ReadFile;
using kvterm::WaitForRatings;

namespace fs = std::filesystem;

const std::string kResultFile = "KV&&VVVQ.$$$";

// A shell script made executable, with DIR in its text replaced by the folder it lies in.
void WriteScript(const std::string& dir, const std::string& name, std::string body) {
  for (size_t at; (at = body.find("DIR")) != std::string::npos;) body.replace(at, 3, dir);
  kvterm::WriteFile(dir + "/" + name, "#!/bin/sh\n" + body, true);
}

// The processes that run the program file at path (as their executable or their script).
std::vector<int> ProcessesOf(const std::string& path) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    std::vector<std::string> words;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      words.push_back(cmdline.substr(at, end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    const bool script = words.size() > 1 && words[1] == path;
    if ((!error && exe == path) || script) pids.push_back(std::stoi(name));
  }
  return pids;
}

// The state letter of a process (R, S, T, Z, ...); '-' when it is gone.
char StateOf(int pid) {
  const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
  return stat ? stat->State() : '-';
}

bool Alive(int pid) {
  const char state = StateOf(pid);
  return state != '-' && state != 'Z';
}

// Field 4 and 5 of /proc/PID/stat: the parent and the process group; 0 and 0 once it is gone.
std::pair<int, int> ParentAndGroup(int pid) {
  const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
  if (!stat) return {0, 0};  // gone
  return {static_cast<int>(stat->Number(pc::sys::StatField::kParent).value_or(0)),
          static_cast<int>(stat->Number(pc::sys::StatField::kGroup).value_or(0))};
}

// Waits until the program at path runs; its first process, or 0.
int WaitForProcess(const std::string& path, int timeoutMs = kPassesTimeoutMs) {
  int pid = 0;
  kvterm::WaitUntil(
      [&] {
        const std::vector<int> pids = ProcessesOf(path);
        pid = pids.empty() ? 0 : pids.front();
        return pid != 0;
      },
      timeoutMs);
  return pid;
}

// --- passes that give no rating ---

struct FakeCase {
  const char* name;
  const char* record;               // the shell command that writes the record into R, or ""
  const char* end;                  // how the fake ends
  std::vector<std::string> dialog;  // texts the dialog shows
};

class FakeProgramTest : public ::testing::TestWithParam<FakeCase> {};

TEST_P(FakeProgramTest, ShowsADialogThatSaysWhatItDidAndNeverARating) {
  KV_REQUIRE_TMUX();
  const FakeCase& c = GetParam();
  const std::string dir = kvterm::ScratchDir(std::string("passes_fake_") + c.name);
  kvterm::CopyFromBin(dir, {"kvlite", "kv34.exe"});
  WriteScript(dir, "kv1.exe",
              std::string("echo \"$*\" >> DIR/runs.log\nR='KV&&VVVQ.$$$'\n") + c.record + "\n" +
                  c.end + "\n");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor("Error Message", kPassesTimeoutMs)) << t.Capture();
  const std::string screen = t.Capture();
  EXPECT_NE(screen.find("The test program KV1.EXE"), std::string::npos) << screen;
  for (const std::string& text : c.dialog) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
  EXPECT_FALSE(std::regex_search(t.Capture(), kBothRatings));
  // The calibration gave no rate, so nothing was sized from it.
  EXPECT_EQ(ReadFile(dir + "/runs.log"), "30000\n");
  EXPECT_FALSE(fs::exists(dir + "/" + kResultFile));
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, FakeProgramTest,
    ::testing::Values(
        FakeCase{"ExitsOneAfterAGoodRecord",
                 "printf 5000000.000000 > \"$R\"",
                 "exit 1",
                 {"with status 1. A pass that fails"}},
        FakeCase{"DiesByASignal",
                 "printf 5000000.000000 > \"$R\"",
                 "kill -KILL $$",
                 {"killed by signal 9 (SIGKILL)."}},
        FakeCase{"WritesNan", "printf nan > \"$R\"", "exit 0", {"record that is not a rate."}},
        FakeCase{"WritesInf", "printf inf > \"$R\"", "exit 0", {"record that is not a rate."}},
        FakeCase{
            "WritesMinusOne", "printf -- -1 > \"$R\"", "exit 0", {"record that is not a rate."}},
        FakeCase{"Writes1e309", "printf 1e309 > \"$R\"", "exit 0", {"record that is not a rate."}},
        // In the form of a rate, but infinite as a single and beyond any machine.
        FakeCase{"WritesARateNoMachineReaches",
                 "printf 1000000000000000000000000000000000000000000000.000000 > \"$R\"",
                 "exit 0",
                 {"record that is not a rate."}},
        FakeCase{"WritesTenMegabytesOfDigits",
                 "head -c 10000000 /dev/zero | tr '\\0' 9 > \"$R\"",
                 "exit 0",
                 {"record that is not a rate."}},
        FakeCase{"WritesBinaryBytes",
                 "printf '\\001\\377\\000\\200' > \"$R\"",
                 "exit 0",
                 {"record that is not a rate."}},
        FakeCase{"WritesTwoLines",
                 "printf '100000.000000\\n200000.000000' > \"$R\"",
                 "exit 0",
                 {"record that is not a rate."}},
        FakeCase{"WritesNothing", "", "exit 2", {"did not", "leave a result."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stand-in that writes a rate without the work, as a program would that only writes a
// record: its loops at that rate take longer than the system saw it run, and kvlite shows the
// dialog of a rate it cannot trust, never a rating.
TEST(KvlitePasses, ARateItsRunCannotHaveMeasuredGivesItsDialogAndNoRating) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_record_only");
  kvterm::CopyFromBin(dir, {"kvlite", "kv34.exe"});
  WriteScript(dir, "kv1.exe",
              "echo \"$*\" >> DIR/runs.log\nsleep 0.05\nprintf 60000000.000000 > 'KV&&VVVQ.$$$'\n");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor("Error Message", kPassesTimeoutMs)) << t.Capture();
  const std::string screen = t.Capture();
  for (const char* text : {"The test program KV1.EXE left a", "rate that its run cannot have",
                           "measured: its loops at that rate take"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
  EXPECT_FALSE(std::regex_search(t.Capture(), kBothRatings));
  EXPECT_FALSE(fs::exists(dir + "/" + kResultFile));
}

// A stand-in that, at its second run, renames a copy of itself over its own name: kvlite runs
// no pass of the file put in its place and says so.
TEST(KvlitePasses, AProgramReplacedDuringTheRunGivesItsDialogAndNoRating) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_replaced");
  kvterm::CopyFromBin(dir, {"kvlite", "kv34.exe"});
  WriteScript(dir, "kv1.exe",
              "echo \"$*\" >> DIR/runs.log\n"
              "if [ \"$(wc -l < DIR/runs.log)\" = 2 ]; then cp \"$0\" DIR/new; mv DIR/new \"$0\"; "
              "fi\n" +
                  kvterm::TakesItsTime("1757000.000000") +
                  "printf 1757000.000000 > 'KV&&VVVQ.$$$'\n");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor("Error Message", kPassesTimeoutMs)) << t.Capture();
  const std::string screen = t.Capture();
  for (const char* text : {"The test program KV1.EXE was", "replaced during the run: another file"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
  EXPECT_FALSE(std::regex_search(t.Capture(), kBothRatings));
  const std::string runs = ReadFile(dir + "/runs.log");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2) << "the file put in its place never ran";
}

// Under a file-size limit the program cannot write its record: kvlite shows the dialog of
// what the program then does, found by running it by hand under the same limit.
struct LimitCase {
  const char* name;
  const char* prefix;  // put before a command line
};

class FileSizeLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimitTest, EndsInTheDialogOfWhatTheProgramDid) {
  KV_REQUIRE_TMUX();
  const LimitCase& c = GetParam();
  const std::string dir = kvterm::ScratchDir(std::string("passes_limit_") + c.name);
  kvterm::CopyFromBin(dir, kAllPrograms);
  // A count long enough for a measurement: the pass that fails in kvlite is one that
  // measured and comes to write its record.
  kvchild::Command byHand;
  byHand.argv = {"sh", "-c", std::string(c.prefix) + " ./kv1.exe 5000000"};
  byHand.dir = dir;
  const kvchild::Ended ended = kvchild::Run(byHand);
  ASSERT_TRUE(ended.started);
  fs::remove(dir + "/" + kResultFile);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run(std::string("(") + c.prefix + " ./kvlite T)");
  ASSERT_TRUE(t.WaitFor("Error Message", kPassesTimeoutMs)) << t.Capture();
  const std::string screen = t.Capture();
  EXPECT_NE(screen.find("The test program KV1.EXE"), std::string::npos) << screen;
  // Killed by SIGXFSZ (the shell's status 128 + 25), or status 2 and no record.
  const bool killed = ended.signal == SIGXFSZ || ended.status == 128 + SIGXFSZ;
  const std::string expected = killed ? "killed by signal 25 (SIGXFSZ)." : "did not";
  EXPECT_NE(screen.find(expected), std::string::npos)
      << "by hand: status " << ended.status << ", signal " << ended.signal << "\n"
      << screen;
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitTest,
                         ::testing::Values(LimitCase{"Prlimit", "prlimit --fsize=5"},
                                           LimitCase{"UlimitZero", "ulimit -f 0;"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kv34.exe that is whole and of its kind but that the system will not run (no one may
// execute it): a file that is no program at all is named before any pass instead.
TEST(KvlitePasses, AKv34TheSystemCannotStartGivesTheStartFailureDialogAndNothingOutsideTheWindow) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_unstartable_kv34");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir);
  ASSERT_EQ(chmod((dir + "/kv34.exe").c_str(), 0644), 0);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor("Error Message", kPassesTimeoutMs)) << t.Capture();
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
  EXPECT_EQ(t.CompareWithFixture("start_failure.txt"), "");
  // Nothing stands beside the window, and the prompt follows it on row 21.
  const auto cells = t.Cells();
  for (int row = 1; row <= 20; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (col >= 21 && col <= 60 && row >= 5) continue;
      EXPECT_EQ(cells[row - 1][col - 1].glyph, " ") << "row " << row << ", column " << col;
    }
  }
  EXPECT_EQ(t.Row(21).rfind("kvexit1=2", 0), 0u) << t.Capture();
}

// --- passes that are rated, and what they leave ---

TEST(KvlitePasses, ALinkAtTheResultNameInTheCurrentFolderIsLeftAlone) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_link");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir);
  kvterm::WriteFile(dir + "/target", "the test's own file\n");
  fs::create_symlink(dir + "/target", dir + "/" + kResultFile);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(WaitForRatings(t)) << t.Capture();
  EXPECT_EQ(ReadFile(dir + "/target"), "the test's own file\n");
  EXPECT_TRUE(fs::is_symlink(dir + "/" + kResultFile));
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key"));
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0);
}

// Both runs hold in their first test pass until the other has come to its own: the passes of
// the two run at the same time, in one folder.
TEST(KvlitePasses, TwoRunsAtOnceInOneFolderBothShowRatings) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_two_runs");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir, /*hold=*/true);
  kvterm::Tmux first, second;
  ASSERT_TRUE(first.Start(dir));
  ASSERT_TRUE(second.Start(dir));
  first.Run("./kvlite T");
  second.Run("./kvlite T");
  EXPECT_EQ(kvterm::WaitForHeld(dir, 2).size(), 2u) << "the two runs' passes never ran at once";
  kvterm::Release(dir);
  EXPECT_TRUE(WaitForRatings(first)) << first.Capture();
  EXPECT_TRUE(WaitForRatings(second)) << second.Capture();
  EXPECT_FALSE(fs::exists(dir + "/" + kResultFile));
}

TEST(KvlitePasses, StartedFromAnotherFolderItRunsTheProgramsBesideItself) {
  KV_REQUIRE_TMUX();
  const std::string home = kvterm::ScratchDir("passes_own_programs");
  const std::string shared = kvterm::ScratchDir("passes_planted_programs");
  kvterm::CopyFromBin(home, {"kvlite"});
  kvterm::WriteStandIns(home);
  for (const char* name : {"kv1.exe", "KV1.EXE", "kv34.exe"}) {
    WriteScript(shared, name, "echo planted >> DIR/ran\nprintf 99999999.000000 > 'KV&&VVVQ.$$$'\n");
  }
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(shared));
  t.Run(home + "/kvlite T");
  ASSERT_TRUE(WaitForRatings(t)) << t.Capture();
  EXPECT_FALSE(fs::exists(shared + "/ran"));
  std::smatch ratings;
  const std::string row = t.Row(10);
  ASSERT_TRUE(std::regex_search(row, ratings, kBothRatings));
  EXPECT_EQ(ratings[1], kvterm::kStandInRating) << row;
  EXPECT_EQ(ratings[2], kvterm::kStandInRating) << row;
  EXPECT_FALSE(fs::exists(shared + "/" + kResultFile));
}

// The test pass of VELO*16 is stopped and continued: it is run again, and the rating shown is
// that of the run that was not disturbed. A stand-in holds in its first test pass, as the
// harness's held stand-ins do, until the test has stopped and continued it, then leaves a
// lower rate than its second run does.
TEST(KvlitePasses, APassStoppedAndContinuedIsRunAgainAndRatedByItsUndisturbedRun) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_stopped");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir);
  WriteScript(dir, "kv1.exe",
              "echo \"$1\" >> DIR/kv1.log\n"
              "if [ \"$1\" -gt 1000000 ] && [ ! -e DIR/held ]; then\n"
              "  sleep 300 &\n"
              "  echo \"$$ $!\" > DIR/held\n"
              "  wait $!\n"
              "  printf 900000.000000 > 'KV&&VVVQ.$$$'\n"
              "  exit 0\n"
              "fi\n" +
                  kvterm::TakesItsTime("1757000.000000") +
                  "printf 1757000.000000 > 'KV&&VVVQ.$$$'\n");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  const std::vector<int> held = kvterm::WaitForHeld(dir);
  ASSERT_EQ(held.size(), 1u) << t.Capture();
  const int script = held[0];
  // The script is kvlite's child and leads the group: the whole group stands still until
  // it is continued (a SIGCONT before the script has stopped would leave it running).
  const int group = ParentAndGroup(script).second;
  ASSERT_EQ(group, script);
  ASSERT_EQ(kill(-group, SIGSTOP), 0);
  EXPECT_TRUE(kvterm::WaitUntil([&] { return StateOf(script) == 'T'; }));
  ASSERT_EQ(kill(-group, SIGCONT), 0);
  kvterm::Release(dir);
  ASSERT_TRUE(WaitForRatings(t)) << t.Capture();

  // kv1.exe's calibrations, then its test pass twice with the same count.
  std::vector<std::string> runs;
  std::istringstream log(ReadFile(dir + "/kv1.log"));
  for (std::string line; std::getline(log, line);) runs.push_back(line);
  ASSERT_GE(runs.size(), 3u) << ReadFile(dir + "/kv1.log");
  const std::string test = runs.back();
  EXPECT_EQ(std::count(runs.begin(), runs.end(), test), 2) << ReadFile(dir + "/kv1.log");
  EXPECT_EQ(runs[runs.size() - 2], test) << ReadFile(dir + "/kv1.log");
  std::smatch ratings;
  const std::string row = t.Row(10);
  ASSERT_TRUE(std::regex_search(row, ratings, kBothRatings));
  EXPECT_EQ(ratings[1], kvterm::kStandInRating) << "the disturbed run's 512.2 is shown: " << row;
}

// kvlite as built beside the tests with a calibration limit of 2 s (the minute of the real
// one is the unit tests'): the program and what it started are ended at the limit, not
// before, and the dialog names the limit.
TEST(KvlitePasses, AProgramThatNeverEndsIsEndedAfterItsLimitWithEverythingItStarted) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_endless");
  fs::copy_file(KV_SHORT_LIMIT_KVLITE, dir + "/kvlite");
  kvterm::CopyFromBin(dir, {"kv34.exe"});
  WriteScript(dir, "kv1.exe", "sleep 1000 &\necho $! > DIR/left\nsleep 1000\n");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  const auto start = std::chrono::steady_clock::now();
  t.Run("./kvlite T");
  const int fake = WaitForProcess(dir + "/kv1.exe");
  ASSERT_GT(fake, 0);
  ASSERT_TRUE(t.WaitFor("ran past", 60000)) << t.Capture();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 2.0);
  EXPECT_NE(t.Capture().find("its time limit of 2 seconds and was"), std::string::npos)
      << t.Capture();
  EXPECT_FALSE(Alive(fake));
  const int left = std::stoi(ReadFile(dir + "/left"));
  EXPECT_TRUE(kvterm::WaitUntil([&] { return !Alive(left); })) << "its process runs on";
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
}

TEST(KvlitePasses, SigquitDuringAPassLeavesNoChildAndNoResultFile) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_sigquit");
  kvterm::CopyFromBin(dir, {"kvlite"});
  kvterm::WriteStandIns(dir, /*hold=*/true);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  const std::vector<int> held = kvterm::WaitForHeld(dir);
  ASSERT_EQ(held.size(), 1u) << t.Capture();
  ASSERT_TRUE(t.WaitFor("Testing...")) << t.Capture();
  const int child = held[0];
  std::error_code error;
  const fs::path folder = fs::read_symlink("/proc/" + std::to_string(child) + "/cwd", error);
  ASSERT_FALSE(error);
  EXPECT_NE(folder, fs::path(dir));
  const auto [kvlite, group] = ParentAndGroup(child);
  ASSERT_GT(kvlite, 1);
  EXPECT_EQ(group, child) << "the child runs in a process group of its own";
  ASSERT_EQ(kill(kvlite, SIGQUIT), 0);
  EXPECT_EQ(t.WaitForExit(), 128 + SIGQUIT);
  EXPECT_FALSE(Alive(child));
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_FALSE(fs::exists(dir + "/" + kResultFile));
}

}  // namespace
