// The host face without its display: the probes on this machine, the timer chip against
// the monotonic clock, the programs of the program folder run in a private working folder,
// the files of that folder, the children of the host (process groups, stops, time limits,
// several at once), the command tail, the display kind, and what every way out removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "frontend/probes/probes.h"
#include "pc/host/machine.h"
#include "pc/host/terminal.h"
#include "pc/sys/child_registry.h"
#include "pc/sys/children.h"
#include "pc/sys/process_files.h"
#include "pc/sys/processor.h"
#include "pc/sys/program_file.h"
#include "pc/sys/working_folder.h"
#include "tests/child/child_process.h"

namespace {

namespace fs = std::filesystem;

// A machine whose programs are those of programFolder ("" for the test's own folder).
std::unique_ptr<pc::HostMachine> MakeMachine(std::vector<std::string> args = {"kvlite"},
                                             const std::string& programFolder = "") {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return std::make_unique<pc::HostMachine>(static_cast<int>(argv.size()), argv.data(),
                                           programFolder);
}

void Write(const std::string& path, const std::string& content, bool executable = false) {
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  if (executable) chmod(path.c_str(), 0755);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test runs in a fresh current directory of its own.
class HostMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("kv_host_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  fs::path saved_, dir_;
};

TEST_F(HostMachineTest, CpuClassIsI486OnThisMachine) {
  auto m = MakeMachine();
  EXPECT_EQ(kv::Probes(*m).CpuClass(), 4);
  // The same class from the processor alone, as a program without a display asks it.
  pc::sys::HostProcessor processor;
  EXPECT_EQ(kv::CpuClassOf(processor), 4);
#if defined(__x86_64__) || defined(__i386__)
  // The real instructions: NT can be set from user mode, PUSH SP stores the old value.
  EXPECT_EQ(m->FlagsRoundTrip(0x0000) & 0xF000, 0);
  EXPECT_NE(m->FlagsRoundTrip(0xF000) & 0xF000, 0);
  EXPECT_FALSE(m->PushSpStoresDecremented());
  EXPECT_TRUE(m->AlignmentCheckToggles());
#endif
  EXPECT_FALSE(m->DisplayStarted());
}

TEST_F(HostMachineTest, ExtendedMemoryIsTheHostsMemoryAboveOneMegabyte) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long total = -1;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> total;
      break;
    }
    std::getline(in, key);
  }
  ASSERT_GT(total, 1024);
  auto m = MakeMachine();
  int32_t kb = kv::Probes(*m).ExtendedMemoryKb();
  EXPECT_GE(kb, 0);
  EXPECT_LE(kb, 65535);
  EXPECT_EQ(kb, std::min<long long>(total - 1024, 65535));
}

TEST_F(HostMachineTest, NoExpandedMemoryManager) {
  auto m = MakeMachine();
  kv::Probes probes(*m);
  const uint8_t name[] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
  const int16_t eight = 8;
  EXPECT_EQ(probes.CompareBytes(probes.PeekWord(0, 414), 10, name, eight), 0);
  pc::EmmRegisters block{0x4100, 1, 2, 3};
  probes.CallEmm(block);
  EXPECT_EQ(block.ax, 0x4100);
  EXPECT_EQ(block.bx, 1);
  EXPECT_EQ(block.cx, 2);
  EXPECT_EQ(block.dx, 3);
}

uint16_t CountAt(const timespec& ts) {
  const uint64_t clocks = static_cast<uint64_t>(ts.tv_sec) * 1193182u +
                          static_cast<uint64_t>(ts.tv_nsec) * 1193182u / 1000000000u;
  return static_cast<uint16_t>(65536 - 2 * (clocks % 32768));
}

// The latched count lies between the counts of the monotonic clock before and after the
// latch, falling by 2 a clock and wrapping every 32768 clocks.
TEST_F(HostMachineTest, TimerCountFollowsTheMonotonicClock) {
  auto m = MakeMachine();
  EXPECT_EQ(m->InPort(0x41), 0xFF);
  for (int i = 0; i < 200; ++i) {
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    uint16_t count = kv::Probes(*m).ReadTimerCount();
    clock_gettime(CLOCK_MONOTONIC, &after);
    uint16_t first = CountAt(before), last = CountAt(after);
    EXPECT_EQ(count % 2, 0);
    EXPECT_LE(static_cast<uint16_t>(first - count), static_cast<uint16_t>(first - last))
        << "before " << first << " count " << count << " after " << last;
  }
  EXPECT_TRUE(m->InterruptsEnabled());
}

TEST_F(HostMachineTest, CommandTailIsTheArgumentsWithALeadingBlank) {
  EXPECT_EQ(MakeMachine({"kvlite"})->CommandTail(), "");
  EXPECT_EQ(MakeMachine({"kvlite", "t"})->CommandTail(), " t");
  EXPECT_EQ(MakeMachine({"kvlite", "V", "x"})->CommandTail(), " V x");
}

TEST_F(HostMachineTest, DisplayIsMonochromeWithoutColours) {
  const char* term = std::getenv("TERM");
  std::string savedTerm = term ? term : "";
  struct Case {
    const char* term;
    const char* noColor;
    uint8_t mode;
  };
  for (const Case& c :
       {Case{"xterm-256color", nullptr, 3}, Case{"xterm-256color", "1", 7},
        Case{"xterm-256color", "", 3}, Case{"dumb", nullptr, 7}, Case{"vt100", nullptr, 7}}) {
    setenv("TERM", c.term, 1);
    if (c.noColor) {
      setenv("NO_COLOR", c.noColor, 1);
    } else {
      unsetenv("NO_COLOR");
    }
    auto m = MakeMachine();
    EXPECT_EQ(m->PeekByte(pc::kVideoModeByte), c.mode)
        << c.term << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
    EXPECT_EQ(m->MonoMode(), c.mode == 7);
  }
  unsetenv("NO_COLOR");
  if (term) setenv("TERM", savedTerm.c_str(), 1);
}

TEST_F(HostMachineTest, FilesOfTheWorkingFolderAreFoundCaseBlindAndNeverThroughALink) {
  auto m = MakeMachine();
  const std::string folder = m->WorkingFolderPath();
  ASSERT_NE(folder, "");
  EXPECT_FALSE(m->CanOpenForReading("kv&&vvvq.$$$"));
  EXPECT_FALSE(m->ReadWholeFile("kv&&vvvq.$$$"));
  Write(folder + "/KV&&VVVQ.$$$", "17570.000000");
  EXPECT_TRUE(m->CanOpenForReading("kv&&vvvq.$$$"));
  EXPECT_EQ(m->ReadWholeFile("kv&&vvvq.$$$"), "17570.000000");
  EXPECT_EQ(m->ReadWholeFile("kv&&vvvq.$$$", 5), "17570");
  Write(folder + "/kv&&vvvq.$$$", "1.0");
  EXPECT_EQ(m->ReadWholeFile("kv&&vvvq.$$$"), "1.0") << "the exact spelling first";
  m->DeleteFile("kv&&vvvq.$$$");
  EXPECT_FALSE(fs::exists(folder + "/KV&&VVVQ.$$$"));
  EXPECT_FALSE(fs::exists(folder + "/kv&&vvvq.$$$"));
  // A link, a folder and a pipe at the name are no file; the pipe is not waited on.
  Write("target", "99999999.000000");
  fs::create_symlink(dir_ / "target", folder + "/KV&&VVVQ.$$$");
  EXPECT_FALSE(m->CanOpenForReading("kv&&vvvq.$$$"));
  EXPECT_FALSE(m->ReadWholeFile("kv&&vvvq.$$$"));
  fs::remove(folder + "/KV&&VVVQ.$$$");
  ASSERT_EQ(mkfifo((folder + "/KV&&VVVQ.$$$").c_str(), 0600), 0);
  EXPECT_FALSE(m->ReadWholeFile("kv&&vvvq.$$$"));
  fs::remove(folder + "/KV&&VVVQ.$$$");
  fs::create_directory(folder + "/KV&&VVVQ.$$$");
  EXPECT_FALSE(m->CanOpenForReading("kv&&vvvq.$$$"));
  EXPECT_FALSE(m->CanOpenForReading("../" + fs::path(folder).filename().string() + "/x"));
  // Files of kvlite's own current directory are not the machine's.
  Write("KV&&VVVQ.$$$", "17570.000000");
  fs::remove(folder + "/KV&&VVVQ.$$$");
  EXPECT_FALSE(m->CanOpenForReading("kv&&vvvq.$$$"));
  m->DeleteFile("kv&&vvvq.$$$");
  EXPECT_TRUE(fs::exists("KV&&VVVQ.$$$"));
}

TEST_F(HostMachineTest, WorkingFolderIsPrivateUnderTmpdirAndGoesWithTheMachine) {
  const std::string tmp = (dir_ / "tmp").string();
  fs::create_directory(tmp);
  const char* saved = std::getenv("TMPDIR");
  const std::string savedTmp = saved ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string folder, other;
  {
    auto m = MakeMachine();
    auto second = MakeMachine();
    folder = m->WorkingFolderPath();
    other = second->WorkingFolderPath();
    EXPECT_EQ(m->WorkingFolderPath(), folder) << "one folder for the whole run";
    EXPECT_NE(folder, other) << "every run has a folder of its own";
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(tmp));
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    Write(folder + "/KV&&VVVQ.$$$", "1");
    fs::create_directories(folder + "/sub/deeper");
    Write(folder + "/sub/deeper/file", "2");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(other));
  if (saved) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// TMPDIR as a test sets it, and as it was again when the test ends.
class TmpdirSet {
 public:
  TmpdirSet() {
    if (const char* now = std::getenv("TMPDIR")) saved_ = now;
  }
  ~TmpdirSet() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  TmpdirSet(const TmpdirSet&) = delete;
  TmpdirSet& operator=(const TmpdirSet&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A TMPDIR that is set is where the folder goes: one that is relative, missing or a file is
// refused with words that name it, never passed over for /tmp; unset or empty, /tmp.
TEST_F(HostMachineTest, AWorkingFolderIsMadeUnderTmpdirOrRefusedNamingIt) {
  const TmpdirSet restored;
  const std::string here = dir_.string();
  Write(here + "/file", "");
  const std::pair<std::string, std::string> refused[] = {
      {"relative", "TMPDIR=relative is not an absolute path"},
      {here + "/missing",
       "cannot make one in " + here + "/missing (TMPDIR): No such file or directory"},
      {here + "/file", "cannot make one in " + here + "/file (TMPDIR): Not a directory"},
  };
  for (const auto& [tmpdir, why] : refused) {
    SCOPED_TRACE(tmpdir);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    std::string refusal;
    EXPECT_EQ(pc::sys::WorkingFolder::Make("kvtest", &refusal), nullptr);
    EXPECT_EQ(refusal, why);
  }
  EXPECT_FALSE(fs::exists(here + "/missing"));
  for (const char* tmpdir : {static_cast<const char*>(nullptr), ""}) {
    if (tmpdir) {
      setenv("TMPDIR", tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::string refusal;
    const auto folder = pc::sys::WorkingFolder::Make("kvtest", &refusal);
    ASSERT_TRUE(folder) << refusal;
    EXPECT_EQ(fs::path(folder->Path()).parent_path(), fs::path("/tmp"));
  }
}

// Whatever a program leaves in the working folder goes with it: folders far deeper than a
// path may be long, folders without rights for anyone, and links, which are removed and never
// followed.
TEST_F(HostMachineTest, WorkingFolderGoesWithFoldersOfAnyDepthAndRightsAndLinksUnfollowed) {
  const std::string outside = (dir_ / "outside").string();
  fs::create_directory(outside);
  Write(outside + "/keep", "mine");
  std::string refusal;
  auto folder = pc::sys::WorkingFolder::Make("kvtest", &refusal);
  ASSERT_TRUE(folder) << refusal;
  const std::string path = folder->Path();
  // 300 folders deep, by descriptor, as a program may make them: far beyond PATH_MAX.
  int at = dup(folder->Descriptor());
  for (int depth = 0; depth < 300; ++depth) {
    const std::string name = std::string(200, 'd');
    ASSERT_EQ(mkdirat(at, name.c_str(), 0700), 0) << depth;
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
    if (depth % 50 == 0) close(openat(at, "file", O_WRONLY | O_CREAT, 0600));
  }
  ASSERT_EQ(symlinkat(outside.c_str(), at, "link"), 0);
  close(at);
  fs::create_directories(path + "/locked/inner");
  Write(path + "/locked/inner/file", "x");
  ASSERT_EQ(symlink(outside.c_str(), (path + "/locked/link").c_str()), 0);
  chmod((path + "/locked/inner").c_str(), 0);
  chmod((path + "/locked").c_str(), 0);
  // A program may take the rights of the working folder itself.
  chmod(path.c_str(), 0);
  folder.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Read(outside + "/keep"), "mine");
}

// A folder is swept by the next run only when no live run holds its lock: a folder of a run
// that was killed goes, however its name reads, and one held by a live run stays, also when
// its name's process id means nothing here (another PID namespace); a folder still being made
// goes only when it is old, and another user's folder or another program's never. Nor does a
// folder under the name that builds judging by process id gave theirs: their live runs hold
// no lock, and their folders are theirs to judge.
TEST_F(HostMachineTest, TheFolderNoLiveRunHoldsIsRemovedByTheNextRun) {
  const std::string tmp = (dir_ / "tmp").string();
  fs::create_directory(tmp);
  const char* saved = std::getenv("TMPDIR");
  const std::string savedTmp = saved ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string own = std::to_string(getpid());
  const std::string dead = tmp + "/kvtest-run." + own + "-1.abcdef";  // nobody holds it
  const std::string held = tmp + "/kvtest-run.999999999-1.ghijkl";    // an id unknown here
  const std::string young = tmp + "/kvtest-making.mnopqr";
  const std::string old = tmp + "/kvtest-making.stuvwx";
  const std::string other = tmp + "/kvlite-run.1-1.yzabcd";
  const std::string theirs = tmp + "/kvtest-run.1-1.efghij";
  const std::string file = tmp + "/kvtest-run.2-2.klmnop";
  const std::string earlier = tmp + "/kvtest." + own + "-1.qrstuv";  // an earlier build's
  for (const std::string& f : {dead, held, young, old, other, theirs, earlier}) {
    fs::create_directories(f + "/sub");
    Write(f + "/sub/KV&&VVVQ.$$$", "1");
  }
  chmod((dead + "/sub").c_str(), 0);
  Write(file, "not a folder");
  const timespec longAgo[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), longAgo, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, earlier.c_str(), longAgo, 0), 0);
  // The live run's lock, as a run in another namespace holds it.
  const int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  }
  {
    std::string refusal;
    auto folder = pc::sys::WorkingFolder::Make("kvtest", &refusal);
    ASSERT_TRUE(folder) << refusal;
    EXPECT_FALSE(fs::exists(dead)) << "no live run holds it";
    EXPECT_TRUE(fs::exists(held)) << "a live run holds it";
    EXPECT_TRUE(fs::exists(young)) << "a run may be making it";
    EXPECT_FALSE(fs::exists(old)) << "left by a run killed while it made it";
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(earlier)) << "an earlier build's, which holds no lock while it lives";
    if (asRoot) {
      EXPECT_TRUE(fs::exists(theirs)) << "another user's";
    }
    EXPECT_EQ(fs::path(folder->Path()).filename().string().rfind("kvtest-run." + own + "-", 0), 0u)
        << folder->Path();
    // This run's own folder is held: a run beside it leaves it.
    auto beside = pc::sys::WorkingFolder::Make("kvtest", &refusal);
    ASSERT_TRUE(beside) << refusal;
    EXPECT_TRUE(fs::exists(folder->Path()));
  }
  close(lock);
  std::string refusal;
  EXPECT_TRUE(pc::sys::WorkingFolder::Make("kvtest", &refusal));
  EXPECT_FALSE(fs::exists(held)) << "its run let its lock go";
  if (saved) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

struct CommandCase {
  const char* name;
  const char* file;     // program file written to the program folder, or nullptr
  const char* content;  // its content
  bool executable;
  const char* commandLine;
  pc::ProgramEnd::How how;
  const char* reason;    // the reason of a program that did not start
  const char* output;    // expected output
  const char* argsFile;  // what the program wrote to "args" in its folder, or nullptr
};

const char* const kEchoArgs =
    "#!/bin/sh\necho \"$#:$*\" > args\necho out\necho err >&2\nread line && echo stdin >> args\n"
    "sleep 0.2\necho done >> args\n";

class RunCommandTest : public HostMachineTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(RunCommandTest, RunsTheProgramOfTheProgramFolderInTheWorkingFolder) {
  const CommandCase& c = GetParam();
  const std::string programs = (dir_ / "programs").string();
  fs::create_directory(programs);
  if (c.file) Write(programs + "/" + c.file, c.content, c.executable);
  // What lies in kvlite's current directory is never run.
  Write("kv1.exe", kEchoArgs, true);
  auto m = MakeMachine({"kvlite"}, programs);
  pc::CommandResult result = m->RunCommand(c.commandLine, 60);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.end.how, c.how);
  EXPECT_EQ(result.end.reason, c.reason);
  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(fs::exists("args"), false);
  if (c.argsFile) {
    EXPECT_EQ(Read(m->WorkingFolderPath() + "/args"), c.argsFile);
  }
}

using How = pc::ProgramEnd::How;

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCommandTest,
    ::testing::Values(CommandCase{"ToNul", "KV1.EXE", kEchoArgs, true, "kv1.exe 15000 > nul",
                                  How::kExited, "", "", "1:15000\ndone\n"},
                      // Standard error goes to nul: only standard output is shown.
                      CommandCase{"OutputCaptured", "kv34.exe", kEchoArgs, true, "KV34.EXE 30000",
                                  How::kExited, "", "out\n", "1:30000\ndone\n"},
                      CommandCase{"NotFound", nullptr, "", false, "kv2.exe 5000", How::kNotStarted,
                                  "Bad command or file name", "", nullptr},
                      CommandCase{"NotAProgram", "kv34.exe", "\177ELF garbage", true,
                                  "kv34.exe 15000", How::kNotStarted, "Exec format error", "",
                                  nullptr},
                      CommandCase{"TextFile", "kv34.exe", "just text\n", true, "kv34.exe 15000",
                                  How::kNotStarted, "Exec format error", "", nullptr},
                      CommandCase{"NotExecutable", "kv1.exe", kEchoArgs, false, "kv1.exe 2000",
                                  How::kNotStarted, "Permission denied", "", nullptr},
                      CommandCase{"NeverThroughAShell", nullptr, "", false, "echo hello",
                                  How::kNotStarted, "Bad command or file name", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A program of the program folder is checked for the kind of program its test runs: one of
// this program's own kind for the 16-bit tests, one of the machine's 32-bit mode for the
// 32-bit test; a file cut short is damaged, whatever its kind; a script passes, its
// interpreter decides. The file checked is the one run: another put at its name after the
// check is never run.
TEST_F(HostMachineTest, AProgramIsCheckedForItsTestsKindAndTheFileCheckedIsTheOneRun) {
  const std::string own = Read("/proc/self/exe");
  ASSERT_GT(own.size(), 4096u);
  Write("kv1.exe", own, true);
  Write("kv2.exe", own.substr(0, 4096), true);
  Write("kv34.exe", kEchoArgs, true);
  auto m = MakeMachine({"kvlite"}, dir_.string());
  using Kind = pc::ProgramKind;
  using What = pc::ProgramFault::What;
  EXPECT_EQ(m->ProgramFaultOf("KV1.EXE", Kind::kOwn), std::nullopt);
  const std::optional<pc::sys::ElfKind> ownKind = pc::sys::OwnKind();
  ASSERT_TRUE(ownKind);
  const std::optional<pc::sys::ElfKind> mode32 = pc::sys::ThirtyTwoBitKind(*ownKind);
  if (mode32 && *mode32 != *ownKind) {
    const std::optional<pc::ProgramFault> wrong = m->ProgramFaultOf("kv1.exe", Kind::kThirtyTwoBit);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong, (pc::ProgramFault{What::kWrongKind, Kind::kThirtyTwoBit,
                                        pc::sys::KindText(*ownKind), pc::sys::KindText(*mode32)}));
  }
  const std::optional<pc::ProgramFault> cut = m->ProgramFaultOf("kv2.exe", Kind::kOwn);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->what, What::kDamaged);
  EXPECT_EQ(cut->is.rfind("it is cut short (4096 bytes where its program needs ", 0), 0u)
      << cut->is;
  EXPECT_EQ(m->ProgramFaultOf("kv34.exe", Kind::kThirtyTwoBit), std::nullopt);
  EXPECT_EQ(m->ProgramFaultOf("kv9.exe", Kind::kOwn), std::nullopt) << "not there";
  // Another file renamed onto the checked name, before its first pass.
  Write("new", kEchoArgs, true);
  ASSERT_EQ(rename("new", "kv34.exe"), 0);
  const pc::CommandResult result = m->RunCommand("kv34.exe 15000 > nul", 60);
  EXPECT_EQ(result.end.how, pc::ProgramEnd::How::kReplaced);
  EXPECT_EQ(result.end.reason, "another file is at its name now");
  EXPECT_FALSE(fs::exists(m->WorkingFolderPath() + "/args"));
}

// How a child ends, as the command interpreter reports it.
struct EndCase {
  const char* name;
  const char* script;
  double limitSeconds;
  How how;
  int status;
  int signal;
  bool disturbed;
};

class ProgramEndTest : public HostMachineTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProgramEndTest, TellsHowTheProgramEnded) {
  const EndCase& c = GetParam();
  Write("kv1.exe", std::string("#!/bin/sh\n") + c.script, true);
  auto m = MakeMachine({"kvlite"}, dir_.string());
  const pc::CommandResult result = m->RunCommand("kv1.exe 1", c.limitSeconds);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.end.how, c.how);
  EXPECT_EQ(result.end.status, c.status);
  EXPECT_EQ(result.end.signal, c.signal);
  EXPECT_EQ(result.end.disturbances > 0, c.disturbed);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProgramEndTest,
    ::testing::Values(
        EndCase{"ExitStatus", "exit 3\n", 60, How::kExited, 3, 0, false},
        EndCase{"KilledBySignal", "kill -XFSZ $$\n", 60, How::kSignalled, 0, SIGXFSZ, false},
        // It stops itself; what it started in its group continues it.
        EndCase{"StoppedAndContinued", "(sleep 0.3; kill -CONT $$) &\nkill -STOP $$\nexit 0\n", 60,
                How::kExited, 0, 0, true},
        EndCase{"StoppedByTheTerminalSignal",
                "(sleep 0.3; kill -CONT $$) &\nkill -TSTP $$\nexit 0\n", 60, How::kExited, 0, 0,
                true},
        EndCase{"PastItsLimit", "sleep 30\n", 0.3, How::kPastLimit, 0, SIGKILL, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The state letter of a process in /proc ('T' stopped, 'Z' ended), or 0 when it is gone.
char StateOf(int pid) {
  const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
  return stat ? stat->State() : 0;
}

// Whether a process still runs (a zombie has ended).
bool Alive(int pid) {
  const char state = StateOf(pid);
  return state != 0 && state != 'Z';
}

// Waits up to 5 s for a condition, looking every 10 ms.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    usleep(10000);
  }
  return condition();
}

// A child stopped and continued that ends before its parent looks again: the system then
// reports only its end, and the stop still counts, as the signal that reported it said.
TEST_F(HostMachineTest, AStopThatEndedBeforeTheParentLookedStillCounts) {
  Write("kv1.exe", "#!/bin/sh\nkill -STOP $$\nexit 0\n", true);
  const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  pc::sys::Child child;
  ASSERT_EQ(child.Start({(dir_ / "kv1.exe").string(), {}, folder}), 0);
  const pid_t pid = child.Pid();
  ASSERT_TRUE(Eventually([&] { return StateOf(pid) == 'T'; }));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(Eventually([&] { return StateOf(pid) == 'Z'; }));
  child.Update();
  ASSERT_TRUE(child.Ended());
  EXPECT_EQ(child.End().how, How::kExited);
  EXPECT_GT(child.End().disturbances, 0);
  close(folder);
}

// A stop the parent saw while the child stood still is reported by the system and by the
// signal alike: it counts once.
TEST_F(HostMachineTest, AStopTheParentSawCountsOnce) {
  Write("kv1.exe", "#!/bin/sh\nkill -STOP $$\nexit 0\n", true);
  const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  pc::sys::Child child;
  ASSERT_EQ(child.Start({(dir_ / "kv1.exe").string(), {}, folder}), 0);
  const pid_t pid = child.Pid();
  ASSERT_TRUE(Eventually([&] { return StateOf(pid) == 'T'; }));
  child.Update();
  ASSERT_FALSE(child.Ended());
  // Ended while it stands still, so that it is never continued.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] { return StateOf(pid) == 'Z'; }));
  child.Update();
  ASSERT_TRUE(child.Ended());
  EXPECT_EQ(child.End().how, How::kSignalled);
  EXPECT_EQ(child.End().disturbances, 1);
  close(folder);
}

// More children stopped and continued than any fixed count of stop records (there were 64)
// end before their parent looks: the stop of every one of them still counts. Each is held
// until its stop has been delivered, so that no stop's signal merges into another child's.
TEST_F(HostMachineTest, TheStopsOfManyChildrenThatEndedBeforeTheParentLookedAllCount) {
  constexpr int kChildren = 3 * 64;
  static_assert(kChildren <= pc::sys::kMostRunningChildren);
  Write("kv1.exe", "#!/bin/sh\nkill -STOP $$\nexit 0\n", true);
  const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::vector<pc::sys::Child> children(kChildren);
  for (pc::sys::Child& child : children) {
    ASSERT_EQ(child.Start({(dir_ / "kv1.exe").string(), {}, folder}), 0);
    const pid_t pid = child.Pid();
    ASSERT_TRUE(Eventually([&] { return StateOf(pid) == 'T'; }));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(Eventually([&] { return StateOf(pid) == 'Z'; }));
  }
  int counted = 0;
  for (pc::sys::Child& child : children) {
    child.Update();
    ASSERT_TRUE(child.Ended());
    EXPECT_EQ(child.End().how, How::kExited);
    if (child.End().disturbances > 0) ++counted;
  }
  EXPECT_EQ(counted, kChildren);
  close(folder);
}

// The registry of running children holds as many as it has slots and says when it is full;
// each child's stop is kept in its own slot, taken once, and gone with the child; a slot
// reserved for a child not yet started holds no child to signal.
TEST(ChildRegistryTest, HoldsAsManyChildrenAsItHasSlotsAndSaysWhenItIsFull) {
  pc::sys::ChildRegistry<3> registry;
  const int first = registry.Reserve(), second = registry.Reserve(), third = registry.Reserve();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  EXPECT_EQ(registry.Reserve(), -1) << "full";
  registry.Fill(first, 101);
  registry.Fill(second, 102);
  std::vector<pid_t> listed;
  registry.EachChild([&](pid_t pid) { listed.push_back(pid); });
  EXPECT_EQ(listed, (std::vector<pid_t>{101, 102})) << "the reserved slot holds no child";
  registry.Free(third);
  registry.NoteStop(102);
  registry.NoteStop(103);  // not listed: not kept
  EXPECT_FALSE(registry.TakeStop(101));
  EXPECT_TRUE(registry.TakeStop(102));
  EXPECT_FALSE(registry.TakeStop(102)) << "a stop is taken once";
  registry.NoteStop(101);
  registry.Drop(101);
  EXPECT_FALSE(registry.TakeStop(101)) << "a dropped child's stop went with it";
  const int again = registry.Reserve();
  ASSERT_GE(again, 0) << "a dropped child's slot is free again";
  registry.Fill(again, 103);
  EXPECT_FALSE(registry.TakeStop(103)) << "a new child starts with no stop";
  EXPECT_GE(registry.Reserve(), 0) << "the freed slot";
  EXPECT_EQ(registry.Reserve(), -1);
  listed.clear();
  registry.TakeEachChild([&](pid_t pid) { listed.push_back(pid); });
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<pid_t>{102, 103}));
}

// With every slot of the registry taken, a child is refused before it is forked: its
// program never runs, and the start says why, as a limit on processes is said.
TEST_F(HostMachineTest, AStartWhenTheRegistryOfChildrenIsFullFailsAndRunsNothing) {
  Write("kv1.exe", "#!/bin/sh\n: > ran\n", true);
  const int folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::vector<int> taken;
  for (int slot; (slot = pc::sys::ReserveChildSlot()) >= 0;) taken.push_back(slot);
  EXPECT_EQ(taken.size(), static_cast<size_t>(pc::sys::kMostRunningChildren));
  pc::sys::Child child;
  EXPECT_EQ(child.Start({(dir_ / "kv1.exe").string(), {}, folder}), EAGAIN);
  EXPECT_FALSE(child.Running());
  for (int slot : taken) pc::sys::FreeChildSlot(slot);
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  // With a slot free again, the same start runs.
  ASSERT_EQ(child.Start({(dir_ / "kv1.exe").string(), {}, folder}), 0);
  ASSERT_TRUE(Eventually([&] {
    child.Update();
    return child.Ended();
  }));
  EXPECT_TRUE(fs::exists(dir_ / "ran"));
  close(folder);
}

// The fields of a stat line are counted from the last ')', whatever the name holds.
TEST(ProcessStatTest, FieldsAreCountedAfterTheNameWhateverItHolds) {
  using pc::sys::ProcessStat;
  using pc::sys::StatField;
  std::string tail = " T 1 42";
  for (int field = 6; field <= 39; ++field) tail += " " + std::to_string(field * 10);
  for (const std::string name : {"(sh)", "(a b)", "(x) S 9 9 (y)", "())"}) {
    const std::optional<ProcessStat> stat = ProcessStat::Parse("123 " + name + tail + "\n");
    ASSERT_TRUE(stat) << name;
    EXPECT_EQ(stat->State(), 'T') << name;
    EXPECT_EQ(stat->Number(StatField::kParent), 1) << name;
    EXPECT_EQ(stat->Number(StatField::kGroup), 42) << name;
    EXPECT_EQ(stat->Number(StatField::kStartTicks), 220) << name;
    EXPECT_EQ(stat->Number(StatField::kProcessor), 390) << name;
  }
  EXPECT_FALSE(ProcessStat::Parse("123 (no end S 1 1"));
  EXPECT_FALSE(ProcessStat::Parse("123 (sh)"));
  const std::optional<ProcessStat> shortLine = ProcessStat::Parse("123 (sh) R 1");
  ASSERT_TRUE(shortLine);
  EXPECT_EQ(shortLine->Field(StatField::kProcessor), "");
  EXPECT_FALSE(shortLine->Number(StatField::kProcessor));
  // This process's own, as the kernel gives it also under an emulator, which makes up its own.
  const std::optional<ProcessStat> self = ProcessStat::Of(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->Number(StatField::kGroup), getpgrp());
}

TEST_F(HostMachineTest, EveryChildRunsInAGroupOfItsOwnThatEndsWithIt) {
  // The program starts a process of its own that would outlive it.
  Write("kv1.exe",
        "#!/bin/sh\nread -r pid comm state ppid pgrp rest < /proc/$$/stat\n"
        "echo \"$$ $pgrp\" > " +
            (dir_ / "group").string() +
            "\n"
            "sleep 30 &\necho $! > " +
            (dir_ / "left").string() + "\nexit 0\n",
        true);
  auto m = MakeMachine({"kvlite"}, dir_.string());
  const pc::CommandResult result = m->RunCommand("kv1.exe 1", 60);
  EXPECT_EQ(result.end.how, How::kExited);
  std::istringstream group(Read((dir_ / "group").string()));
  int pid = 0, pgrp = 0;
  group >> pid >> pgrp;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(pgrp, pid);
  EXPECT_NE(pgrp, getpgrp());
  const int left = std::stoi(Read((dir_ / "left").string()));
  EXPECT_TRUE(Eventually([&] { return !Alive(left); })) << "its process runs on";
}

TEST_F(HostMachineTest, AProgramPastItsLimitIsEndedWithEverythingItStarted) {
  Write("kv1.exe", "#!/bin/sh\nsleep 30 &\necho $! > " + (dir_ / "left").string() + "\nsleep 30\n",
        true);
  auto m = MakeMachine({"kvlite"}, dir_.string());
  const auto start = std::chrono::steady_clock::now();
  const pc::CommandResult result = m->RunCommand("kv1.exe 1", 0.5);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.end.how, How::kPastLimit);
  EXPECT_GE(seconds, 0.5);
  const int left = std::stoi(Read((dir_ / "left").string()));
  EXPECT_TRUE(Eventually([&] { return !Alive(left); })) << "its process runs on";
}

// Several children at once, each in a folder of its own, one bound to a processor, one
// keeping its standard error, one past the limit and one that does not start.
TEST_F(HostMachineTest, SeveralChildrenRunAtOnceEachInItsOwnFolder) {
  Write("copy",
        "#!/bin/sh\npwd\ngrep Cpus_allowed_list /proc/self/status\necho copy $1 >&2\n"
        "[ $1 = 3 ] && sleep 30\nexit $1\n",
        true);
  Write("text", "no program\n");
  std::string refusal;
  auto folder = pc::sys::WorkingFolder::Make("kvtest", &refusal);
  ASSERT_TRUE(folder) << refusal;
  constexpr int kCopies = 5;
  std::vector<pc::sys::ChildSpec> specs(kCopies);
  for (int i = 0; i < kCopies; ++i) {
    specs[i].program = (dir_ / (i == 4 ? "text" : "copy")).string();
    specs[i].arguments = {std::to_string(i)};
    specs[i].folder = folder->MakeSubfolder("copy" + std::to_string(i));
    specs[i].captureOutput = true;
    specs[i].captureErrors = i == 2;
    ASSERT_GE(specs[i].folder, 0);
  }
  specs[1].processor = sched_getcpu();
  int waits = 0;
  const std::vector<pc::CommandResult> results = pc::sys::RunChildren(specs, 2, [&] { ++waits; });
  ASSERT_EQ(results.size(), static_cast<size_t>(kCopies));
  // The 2 s of the copy past its limit hold many a tick of the wait.
  EXPECT_GE(waits, 2);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].end.how, How::kExited);
    EXPECT_EQ(results[i].end.status, i);
    EXPECT_EQ(results[i].errors, i == 2 ? "copy 2\n" : "");
    EXPECT_EQ(results[i].output.substr(0, results[i].output.find('\n')),
              fs::canonical(folder->Path()).string() + "/copy" + std::to_string(i));
  }
  EXPECT_NE(
      results[1].output.find("Cpus_allowed_list:\t" + std::to_string(specs[1].processor) + "\n"),
      std::string::npos)
      << results[1].output;
  EXPECT_EQ(results[3].end.how, How::kPastLimit);
  EXPECT_EQ(results[4].end.how, How::kNotStarted);
  EXPECT_EQ(results[4].end.reason, "Permission denied");
  // Each child that ran, to its end or killed at its limit, was waited for with its usage;
  // the bound one ran on its processor alone.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].usage);
    EXPECT_GT(results[i].usage->wallSeconds, 0.0);
    EXPECT_TRUE(results[i].usage->processorAtEnd);
  }
  // The copy past its limit waited for its sleep until it was killed: a switch it made.
  EXPECT_GT(results[3].usage->voluntarySwitches, 0);
  EXPECT_EQ(results[1].usage->processorAtStart, specs[1].processor);
  EXPECT_EQ(results[1].usage->processorAtEnd, specs[1].processor);
  EXPECT_FALSE(results[4].usage) << "a program that did not start used nothing";
  for (const pc::sys::ChildSpec& spec : specs) close(spec.folder);
  const std::string path = folder->Path();
  folder.reset();
  EXPECT_FALSE(fs::exists(path));
}

// A start that fails for lack of memory is that error; every other failure, a limit on
// processes or files too, is a program that could not be started, with the system's reason.
TEST(DescribeStartFailureTest, OnlyLackOfMemoryIsItsOwnError) {
  struct Case {
    int error;
    int number;
    const char* reason;
  };
  for (const Case& c :
       {Case{ENOMEM, pc::kOutOfMemory, ""}, Case{EAGAIN, 0, "Resource temporarily unavailable"},
        Case{EMFILE, 0, "Too many open files"}, Case{ENFILE, 0, "Too many open files in system"},
        Case{ENOEXEC, 0, "Exec format error"}}) {
    SCOPED_TRACE(c.error);
    pc::CommandResult result;
    pc::sys::DescribeStartFailure(c.error, result);
    EXPECT_EQ(result.error, c.number);
    if (c.number == 0) {
      EXPECT_EQ(result.end.how, pc::ProgramEnd::How::kNotStarted);
      EXPECT_EQ(result.end.reason, c.reason);
    }
  }
}

// In the locale's character set: UTF-8, or the ASCII stand-ins of the glyphs in any other.
TEST_F(HostMachineTest, TeletypeWriteGoesToTheTerminalBeforeTheDisplay) {
  for (const auto& [locale, expected] : {std::pair{"C.UTF-8", "V1─█"}, std::pair{"C", "V1-#"}}) {
    SCOPED_TRACE(locale);
    setenv("LC_ALL", locale, 1);
    auto m = MakeMachine();
    m->SetCursor(3, 78);
    ::testing::internal::CaptureStdout();
    m->TeletypeWrite("V1\xC4\xDB", 0x07);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(m->DosOutputError(), 0);
    EXPECT_EQ(m->CellChar(0, 3, 78), 'V');
    EXPECT_EQ(m->CellChar(0, 4, 1), 0xDB);
    EXPECT_EQ(m->CursorRow(), 4);
    EXPECT_EQ(m->CursorCol(), 2);
    EXPECT_FALSE(m->DisplayStarted());
  }
  unsetenv("LC_ALL");
}

// The message of a terminal too small breaks at blanks, never inside a size, and a word
// wider than the terminal where the row ends.
TEST(TooSmallMessageTest, BreaksAtBlanksButNeverInsideASize) {
  using Rows = std::vector<std::string>;
  EXPECT_EQ(pc::host::TooSmallMessage(79, 25),
            (Rows{"Kirvello Lite needs a terminal of at least 80 x 25 characters. This one is",
                  "79 x 25: please make it larger."}));
  EXPECT_EQ(pc::host::TooSmallMessage(40, 12),
            (Rows{"Kirvello Lite needs a terminal of at", "least 80 x 25 characters. This one is",
                  "40 x 12: please make it larger."}));
  EXPECT_EQ(pc::host::TooSmallMessage(6, 3),
            (Rows{"Kirvel", "lo",     "Lite",   "needs", "a",      "termin", "al of",
                  "at",     "least",  "80 x 2", "5",     "charac", "ters.",  "This",
                  "one is", "6 x 3:", "please", "make",  "it",     "larger", "."}));
}

TEST_F(HostMachineTest, SoundWithoutADeviceIsNoError) {
  ::testing::internal::CaptureStderr();
  {
    auto m = MakeMachine();
    m->Sound(900, 2);
    m->Sound(800, 0.05);
    m->Sleep(50);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The kernel's machine from a fixture root: the kernel's own arch file first, else the
// fields of its processor list; and this build's architecture run natively or emulated.
TEST(KernelMachine, IsTheArchFileElseTheProcessorListsFamily) {
  struct Case {
    const char* name;
    std::optional<std::string> arch, cpuinfo, expected;
  };
  const Case cases[] = {
      {"ArchFileWins", "aarch64\n", "vendor_id\t: GenuineIntel\n", "aarch64"},
      {"X86ProcessorList", std::nullopt, "processor\t: 0\nvendor_id\t: AuthenticAMD\n", "x86_64"},
      {"ArmProcessorList", std::nullopt, "processor\t: 0\nCPU implementer\t: 0x41\n", "aarch64"},
      {"EmptyArchFileFallsBack", "", "CPU implementer\t: 0x41\n", "aarch64"},
      {"NeitherTells", std::nullopt, "processor\t: 0\n", std::nullopt},
      {"NothingThere", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root =
        fs::temp_directory_path() / ("kv_kernel_machine_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "proc/sys/kernel");
    if (c.arch) std::ofstream(root / "proc/sys/kernel/arch") << *c.arch;
    if (c.cpuinfo) std::ofstream(root / "proc/cpuinfo") << *c.cpuinfo;
    EXPECT_EQ(pc::sys::KernelMachine(root), c.expected);
    fs::remove_all(root);
  }
}

TEST(KernelMachine, EachArchitectureRunsNativelyOnItsOwnKernelsOnly) {
  struct Case {
    const char* architecture;
    std::vector<const char*> native, emulated;
  };
  const Case cases[] = {
      {"amd64", {"x86_64"}, {"aarch64", "i686", "armv7l"}},
      {"i386", {"x86_64", "i686", "i386"}, {"aarch64", "armv7l"}},
      {"arm64", {"aarch64"}, {"x86_64", "armv7l", "i686"}},
      {"armhf", {"aarch64", "armv7l", "armv8l"}, {"x86_64", "i686"}},
  };
  const std::string architecture = pc::sys::ProgramArchitecture();
  const auto c = std::find_if(std::begin(cases), std::end(cases),
                              [&](const Case& k) { return architecture == k.architecture; });
  ASSERT_NE(c, std::end(cases)) << architecture;
  for (const char* machine : c->native) EXPECT_TRUE(pc::sys::RunsNativelyOn(machine)) << machine;
  for (const char* machine : c->emulated) EXPECT_FALSE(pc::sys::RunsNativelyOn(machine)) << machine;
}

}  // namespace
