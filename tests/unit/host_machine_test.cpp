// The host face without its display: the probes on this machine, the timer chip against
// the monotonic clock, the command interpreter and the files of the current directory,
// the command tail, the display kind, and what every way out removes.
#include "pc/host_machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "frontend/probes/probes.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<pc::HostMachine> MakeMachine(std::vector<std::string> args = {"kvlite"}) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return std::make_unique<pc::HostMachine>(static_cast<int>(argv.size()), argv.data());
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
  unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u +
                         static_cast<unsigned __int128>(ts.tv_nsec);
  uint64_t clocks = static_cast<uint64_t>(ns * 1193182u / 1000000000u);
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

TEST_F(HostMachineTest, FilesAreFoundCaseBlind) {
  auto m = MakeMachine();
  EXPECT_FALSE(m->CanOpenForReading("kv&&vvvq.$$$"));
  EXPECT_FALSE(m->ReadWholeFile("kv&&vvvq.$$$"));
  Write("KV&&VVVQ.$$$", "17570.000000");
  EXPECT_TRUE(m->CanOpenForReading("kv&&vvvq.$$$"));
  EXPECT_EQ(m->ReadWholeFile("kv&&vvvq.$$$"), "17570.000000");
  Write("kv&&vvvq.$$$", "1.0");
  EXPECT_EQ(m->ReadWholeFile("kv&&vvvq.$$$"), "1.0") << "the exact spelling first";
  m->DeleteFile("kv&&vvvq.$$$");
  EXPECT_FALSE(fs::exists("KV&&VVVQ.$$$"));
  EXPECT_FALSE(fs::exists("kv&&vvvq.$$$"));
  fs::create_directory("KV1.EXE");
  EXPECT_FALSE(m->CanOpenForReading("kv1.exe")) << "a directory is no file";
  EXPECT_FALSE(m->CanOpenForReading("../" + dir_.filename().string() + "/KV1.EXE"));
}

struct CommandCase {
  const char* name;
  const char* file;     // program file written to the directory, or nullptr
  const char* content;  // its content
  bool executable;
  const char* commandLine;
  int error;
  const char* output;    // expected output; a prefix when it ends in '*'
  const char* argsFile;  // what the program wrote to "args", or nullptr
};

class RunCommandTest : public HostMachineTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(RunCommandTest, RunsTheProgramOfTheCurrentDirectory) {
  const CommandCase& c = GetParam();
  if (c.file) Write(c.file, c.content, c.executable);
  auto m = MakeMachine();
  pc::CommandResult result = m->RunCommand(c.commandLine);
  EXPECT_EQ(result.error, c.error);
  std::string want = c.output;
  if (!want.empty() && want.back() == '*') {
    EXPECT_EQ(result.output.substr(0, want.size() - 1), want.substr(0, want.size() - 1));
    EXPECT_EQ(result.output.substr(result.output.size() - 2), "\r\n");
  } else {
    EXPECT_EQ(result.output, want);
  }
  if (c.argsFile) {
    EXPECT_EQ(Read("args"), c.argsFile);
  }
}

const char* const kEchoArgs =
    "#!/bin/sh\necho \"$#:$*\" > args\necho out\necho err >&2\nread line && echo stdin >> args\n"
    "sleep 0.2\necho done >> args\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCommandTest,
    ::testing::Values(CommandCase{"ToNul", "KV1.EXE", kEchoArgs, true, "kv1.exe 15000 > nul", 0, "",
                                  "1:15000\ndone\n"},
                      CommandCase{"OutputCapturedButNotErrors", "kv34.exe", kEchoArgs, true,
                                  "KV34.EXE 30000", 0, "out\n", "1:30000\ndone\n"},
                      CommandCase{"NotFound", nullptr, "", false, "kv2.exe 5000", 0,
                                  "Bad command or file name\r\n", nullptr},
                      CommandCase{"NotFoundToNul", nullptr, "", false, "kv2.exe 5000 > nul", 0, "",
                                  nullptr},
                      CommandCase{"NotAProgram", "kv34.exe", "\177ELF garbage", true,
                                  "kv34.exe 15000", 0, "Cannot execute kv34.exe: *", nullptr},
                      CommandCase{"NotExecutable", "kv1.exe", kEchoArgs, false, "kv1.exe 2000", 0,
                                  "Cannot execute kv1.exe: *", nullptr},
                      CommandCase{"NeverThroughAShell", nullptr, "", false, "echo hello", 0,
                                  "Bad command or file name\r\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostMachineTest, TeletypeWriteGoesToTheTerminalBeforeTheDisplay) {
  auto m = MakeMachine();
  m->SetCursor(3, 78);
  ::testing::internal::CaptureStdout();
  m->TeletypeWrite("V1\xC4\xDB", 0x07);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "V1─█");
  EXPECT_EQ(m->CellChar(0, 3, 78), 'V');
  EXPECT_EQ(m->CellChar(0, 4, 1), 0xDB);
  EXPECT_EQ(m->CursorRow(), 4);
  EXPECT_EQ(m->CursorCol(), 2);
  EXPECT_FALSE(m->DisplayStarted());
}

TEST_F(HostMachineTest, TemporaryFileIsRemovedAtTheEnd) {
  Write("KV&&VVVQ.$$$", "1");
  Write("other", "2");
  {
    auto m = MakeMachine();
    m->SetTemporaryFile("kv&&vvvq.$$$");
  }
  EXPECT_FALSE(fs::exists("KV&&VVVQ.$$$"));
  EXPECT_TRUE(fs::exists("other"));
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

}  // namespace
