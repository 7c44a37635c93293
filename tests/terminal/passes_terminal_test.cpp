// kvlite's passes in a real terminal, tried as a careless and as a hostile local user would:
// fake test programs that fail in every way a pass can, a file-size limit, a link at the
// result name, two runs in one folder, a pass stopped and continued, a program that never
// ends, SIGQUIT during a pass, a fake kv1.exe in the folder kvlite is started from, and a
// kv34.exe the kernel cannot run. The fakes are shell scripts made in the test beside a
// copy of kvlite.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.size() < close + 3 ? '-' : stat[close + 2];
}

bool Alive(int pid) {
  const char state = StateOf(pid);
  return state != '-' && state != 'Z';
}

// Field 4 and 5 of /proc/PID/stat: the parent and the process group.
std::pair<int, int> ParentAndGroup(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  int parent = 0, group = 0;
  rest >> state >> parent >> group;
  return {parent, group};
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

TEST(KvlitePasses, ATextFileAsKv34GivesTheStartFailureDialogAndNothingOutsideTheWindow) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_text_kv34");
  kvterm::CopyFromBin(dir, {"kvlite", "kv1.exe"});
  kvterm::WriteFile(dir + "/kv34.exe", "just text, no program\n", true);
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
  kvterm::CopyFromBin(dir, kAllPrograms);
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

TEST(KvlitePasses, TwoRunsAtOnceInOneFolderBothShowRatings) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_two_runs");
  kvterm::CopyFromBin(dir, kAllPrograms);
  kvterm::Tmux first, second;
  ASSERT_TRUE(first.Start(dir));
  ASSERT_TRUE(second.Start(dir));
  first.Run("./kvlite T");
  second.Run("./kvlite T");
  EXPECT_TRUE(WaitForRatings(first)) << first.Capture();
  EXPECT_TRUE(WaitForRatings(second)) << second.Capture();
  EXPECT_FALSE(fs::exists(dir + "/" + kResultFile));
}

TEST(KvlitePasses, StartedFromAnotherFolderItRunsTheProgramsBesideItself) {
  KV_REQUIRE_TMUX();
  const std::string home = kvterm::ScratchDir("passes_own_programs");
  const std::string shared = kvterm::ScratchDir("passes_planted_programs");
  kvterm::CopyFromBin(home, kAllPrograms);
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
  EXPECT_NE(ratings[1], "56915") << row;
  EXPECT_FALSE(fs::exists(shared + "/" + kResultFile));
}

// The test pass of VELO*16 is stopped and continued: it is run again, and the rating shown is
// that of the run that was not disturbed.
TEST(KvlitePasses, APassStoppedAndContinuedIsRunAgainAndRatedByItsUndisturbedRun) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_stopped");
  kvterm::CopyFromBin(dir, {"kvlite", "kv34.exe"});
  fs::copy_file(fs::path(KV_BIN_DIR) / "kv1.exe", dir + "/kv1.real");
  // The real program under a script that logs each run's count and record.
  WriteScript(dir, "kv1.exe",
              "DIR/kv1.real \"$1\"\nstatus=$?\n"
              "echo \"$1 $(cat 'KV&&VVVQ.$$$' 2>/dev/null)\" >> DIR/runs.log\nexit $status\n");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor("Testing...", kPassesTimeoutMs)) << t.Capture();
  const int real = WaitForProcess(dir + "/kv1.real");
  ASSERT_GT(real, 0);
  // The script is kvlite's child and leads the group: the whole group stands still until
  // it is continued (a SIGCONT before the script has stopped would leave it running).
  const int group = ParentAndGroup(real).second;
  ASSERT_EQ(kill(-group, SIGSTOP), 0);
  EXPECT_TRUE(kvterm::WaitUntil([&] { return StateOf(real) == 'T' && StateOf(group) == 'T'; }));
  ASSERT_EQ(kill(-group, SIGCONT), 0);
  ASSERT_TRUE(WaitForRatings(t)) << t.Capture();

  // The runs: the calibrations (one that measured nothing leaves no rate), then the test
  // pass twice with the same count.
  std::vector<std::pair<std::string, double>> runs;
  std::istringstream log(ReadFile(dir + "/runs.log"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream words(line);
    std::string count;
    double rate = 0;
    words >> count >> rate;
    runs.emplace_back(count, rate);
  }
  ASSERT_GE(runs.size(), 3u) << ReadFile(dir + "/runs.log");
  const auto& last = runs.back();
  const auto& disturbed = runs[runs.size() - 2];
  EXPECT_EQ(disturbed.first, last.first) << ReadFile(dir + "/runs.log");
  int testRuns = 0;
  for (const auto& run : runs) testRuns += run.first == last.first;
  EXPECT_EQ(testRuns, 2) << ReadFile(dir + "/runs.log");
  std::smatch ratings;
  const std::string row = t.Row(10);
  ASSERT_TRUE(std::regex_search(row, ratings, kBothRatings));
  const double shown = std::stod(ratings[1]);
  const double undisturbed = last.second / 1757.0;
  EXPECT_NEAR(shown, undisturbed, undisturbed >= 10000 ? 0.5 : 0.05) << row;
}

TEST(KvlitePasses, AProgramThatNeverEndsIsEndedAfterItsLimitWithEverythingItStarted) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_endless");
  kvterm::CopyFromBin(dir, {"kvlite", "kv34.exe"});
  WriteScript(dir, "kv1.exe", "sleep 1000 &\necho $! > DIR/left\nsleep 1000\n");
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  const auto start = std::chrono::steady_clock::now();
  t.Run("./kvlite T");
  const int fake = WaitForProcess(dir + "/kv1.exe");
  ASSERT_GT(fake, 0);
  ASSERT_TRUE(t.WaitFor("ran past", 120000)) << t.Capture();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 60.0);
  EXPECT_NE(t.Capture().find("its time limit of 60 seconds and was"), std::string::npos)
      << t.Capture();
  EXPECT_FALSE(Alive(fake));
  const int left = std::stoi(ReadFile(dir + "/left"));
  EXPECT_TRUE(kvterm::WaitUntil([&] { return !Alive(left); }, 5000)) << "its process runs on";
  t.Keys({"x"});
  EXPECT_EQ(t.WaitForExit(), 2);
}

TEST(KvlitePasses, SigquitDuringAPassLeavesNoChildAndNoResultFile) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("passes_sigquit");
  kvterm::CopyFromBin(dir, kAllPrograms);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir));
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor("Testing...", kPassesTimeoutMs)) << t.Capture();
  const int child = WaitForProcess(dir + "/kv1.exe");
  ASSERT_GT(child, 0);
  std::error_code error;
  const fs::path folder = fs::read_symlink("/proc/" + std::to_string(child) + "/cwd", error);
  ASSERT_FALSE(error);
  EXPECT_NE(folder, fs::path(dir));
  const auto [kvlite, group] = ParentAndGroup(child);
  EXPECT_EQ(group, child) << "the child runs in a process group of its own";
  ASSERT_EQ(kill(kvlite, SIGQUIT), 0);
  EXPECT_EQ(t.WaitForExit(), 128 + SIGQUIT);
  EXPECT_FALSE(Alive(child));
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_FALSE(fs::exists(dir + "/" + kResultFile));
}

}  // namespace
