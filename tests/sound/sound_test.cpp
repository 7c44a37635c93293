// kvlite's tones as a user hears them: its results played through the ALSA file plugin and
// through a real PulseAudio server with a null sink of its own (its monitor recorded), every
// click and the caution tone found whole, at its frequency, in the samples; kvlite ending
// while that server is stopped; and a sound library writing on standard error during the
// results, which leaves the screen alone and shows after the end. A test whose server cannot
// start here is skipped, and the program then ends with status 77.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/child/child_process.h"
#include "tests/terminal/tmux_harness.h"

namespace {

constexpr unsigned kRate = 44100;
// kvlite's tones on its results: the caution notice's, two ticks of 900 Hz, and the click
// after each pass of the bar, a twentieth of a tick of 800 Hz.
struct Tone {
  const char* name;
  double frequency;
  size_t frames;
};
const Tone kCaution{"caution", 900, static_cast<size_t>(2 / 18.2 * kRate)};
const Tone kClick{"click", 800, static_cast<size_t>(0.05 / 18.2 * kRate)};
// A sample of a tone is well above this; silence is 0.
constexpr int kHeard = 1000;

std::vector<int16_t> Samples(const std::string& path) {
  const std::string bytes = kvterm::ReadFile(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Whether the samples from at on are the tone whole: the square wave of its frequency, a
// half period high and a half low from its start, for exactly its length.
bool IsTone(const std::vector<int16_t>& s, size_t at, const Tone& tone) {
  if (at + tone.frames > s.size()) return false;
  const double period = kRate / tone.frequency;
  for (size_t i = 0; i < tone.frames; ++i) {
    const bool high = std::fmod(static_cast<double>(i), period) < period / 2;
    if (high ? s[at + i] <= kHeard : s[at + i] >= -kHeard) return false;
  }
  const size_t end = at + tone.frames;
  return end == s.size() || std::abs(s[end]) <= kHeard || IsTone(s, end, kClick) ||
         IsTone(s, end, kCaution);
}

// What the samples hold, in order: "caution" and "click" for the tones found whole, and
// "other at S s" for any sound that is neither; silence between them is left out.
std::vector<std::string> Heard(const std::vector<int16_t>& s) {
  std::vector<std::string> heard;
  size_t at = 0;
  while (at < s.size()) {
    if (std::abs(s[at]) <= kHeard) {
      ++at;
      continue;
    }
    bool found = false;
    for (const Tone* tone : {&kCaution, &kClick}) {
      if (!found && IsTone(s, at, *tone)) {
        heard.push_back(tone->name);
        at += tone->frames;
        found = true;
      }
    }
    if (found) continue;
    heard.push_back("other at " + std::to_string(static_cast<double>(at) / kRate) + " s");
    while (at < s.size() && std::abs(s[at]) > kHeard) ++at;
  }
  return heard;
}

std::string Show(const std::vector<std::string>& heard) {
  std::string text;
  for (const std::string& h : heard) text += (text.empty() ? "" : ", ") + h;
  return text;
}

// The caution tone first, then clicks only, at least as many as the bar's passes seen.
void ExpectTheResultsTones(const std::vector<std::string>& heard, int passes) {
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), "caution") << Show(heard);
  int clicks = 0;
  for (size_t i = 1; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i], "click") << Show(heard);
    clicks += heard[i] == "click";
  }
  EXPECT_GE(clicks, passes) << Show(heard);
}

// Blocks of the bar in row 11.
int BarBlocks(kvterm::Tmux& t) {
  const auto cells = t.Cells();
  int blocks = 0;
  if (cells.size() < 11) return 0;
  for (size_t c = 23; c < 58 && c < cells[10].size(); ++c) blocks += cells[10][c].glyph == "■";
  return blocks;
}

// Waits until the bar has been seen full and then growing again, passes times: a click
// played after each of those passes. False when it was not.
bool WatchPasses(kvterm::Tmux& t, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    if (!kvterm::WaitUntil([&] { return BarBlocks(t) == 35; })) return false;
    if (!kvterm::WaitUntil([&] {
          const int blocks = BarBlocks(t);
          return blocks > 0 && blocks < 35;
        }))
      return false;
  }
  return true;
}

// kvlite T in dir with stand-ins that rate far above any i486: the results with the caution
// notice, their bar going round.
void StartResults(kvterm::Tmux& t, const std::string& dir, const std::vector<std::string>& env) {
  kvterm::CopyFromBin(dir, {"kvlite"});
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    kvterm::WriteFile(dir + "/" + program, kvterm::StandInScript("2500000.000000"), true);
  ASSERT_TRUE(t.Start(dir, env));
  t.Run("./kvlite T");
  ASSERT_TRUE(t.WaitFor(" C A U T I O N ", 30000)) << t.Capture();
}

// Esc on the results and on the title: kvlite ends with its closing note.
void EndKvlite(kvterm::Tmux& t) {
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("for help or any key")) << t.Capture();
  t.Keys({"Escape"});
  EXPECT_EQ(t.WaitForExit(), 0) << t.Capture();
}

// A PulseAudio server of the test's own: its home folder in the scratch folder, its socket and
// runtime folder in a new folder of /tmp (a socket's path is short), one null sink at
// kvlite's rate, nothing else loaded. Killed, and its folder removed, with the test.
class PulseServer {
 public:
  ~PulseServer() {
    recorder_.reset();
    keeper_.reset();
    server_.reset();
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_);
  }
  // Empty when the server is up; else why it is not.
  std::string Start(const std::string& dir) {
    if (!kvchild::FindOnPath("pulseaudio") || !kvchild::FindOnPath("pactl") ||
        !kvchild::FindOnPath("parec") || !kvchild::FindOnPath("pacat"))
      return "PulseAudio (pulseaudio, pulseaudio-utils) is not installed";
    dir_ = dir;
    char runtime[] = "/tmp/kvpulse-XXXXXX";
    if (mkdtemp(runtime) == nullptr) return "no folder for the server's socket in /tmp";
    runtime_ = runtime;
    mkdir((dir + "/pulse-home").c_str(), 0700);
    socket_ = runtime_ + "/native";
    kvterm::WriteFile(dir + "/server.pa",
                      "load-module module-null-sink sink_name=kvsink format=s16le rate=44100 "
                      "channels=1\n"
                      "set-default-sink kvsink\n"
                      "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                          socket_ + "\n");
    kvchild::Command c;
    c.argv = {"pulseaudio",
              "-n",
              "-F",
              dir + "/server.pa",
              "--daemonize=no",
              "--exit-idle-time=-1",
              "--use-pid-file=no",
              "--log-target=stderr"};
    c.env = Environment();
    c.dir = dir;
    c.out = c.err = kvchild::Stream::File(dir + "/server.log");
    c.timeoutSeconds = 600;
    server_ = std::make_unique<kvchild::Child>(c);
    if (!server_->Started()) return "pulseaudio does not start";
    const bool up = kvterm::WaitUntil([&] {
      kvchild::Command info;
      info.argv = {"pactl", "info"};
      info.env = Environment();
      info.timeoutSeconds = 10;
      return server_->Running() && kvchild::Run(info).status == 0;
    });
    if (!up)
      return "the PulseAudio server does not come up: " + kvterm::ReadFile(dir + "/server.log");
    return "";
  }
  // The variables by which a program finds this server and no other.
  std::map<std::string, std::optional<std::string>> Environment() const {
    return {{"HOME", dir_ + "/pulse-home"},
            {"XDG_RUNTIME_DIR", runtime_},
            {"PULSE_SERVER", "unix:" + socket_}};
  }
  std::vector<std::string> ShellEnvironment() const {
    std::vector<std::string> env;
    for (const auto& [name, value] : Environment()) env.push_back(name + "=" + *value);
    return env;
  }
  // Plays silence into the sink from now on, as anything that plays keeps a desktop's sink
  // running: kvlite's stream then starts and runs within a sink that runs.
  bool KeepRunning() {
    kvchild::Command c;
    c.argv = {"pacat",        "--raw",        "--format=s16le",
              "--rate=44100", "--channels=1", "--latency-msec=20",
              "/dev/zero"};
    c.env = Environment();
    c.timeoutSeconds = 600;
    keeper_ = std::make_unique<kvchild::Child>(c);
    return keeper_->Started();
  }
  // Records what the sink plays into path, from now on.
  bool Record(const std::string& path) {
    kvchild::Command c;
    c.argv = {"parec",          "-d",           "kvsink.monitor", "--raw",
              "--format=s16le", "--rate=44100", "--channels=1",   "--latency-msec=20"};
    c.env = Environment();
    c.out = kvchild::Stream::File(path);
    c.timeoutSeconds = 600;
    recorder_ = std::make_unique<kvchild::Child>(c);
    // Recording has begun once the silence of the idle sink arrives.
    return recorder_->Started() && kvterm::WaitUntil([&] { return FileSize(path) > 0; });
  }
  // Ends the recording once it holds at least seconds more than now.
  bool EndRecording(const std::string& path, double seconds) {
    const off_t until = FileSize(path) + static_cast<off_t>(seconds * kRate * 2);
    const bool grew = kvterm::WaitUntil([&] { return FileSize(path) >= until; });
    kill(recorder_->Pid(), SIGTERM);
    recorder_->Wait();
    return grew;
  }
  pid_t Pid() const { return server_->Pid(); }

  static off_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  }

 private:
  std::string dir_, runtime_, socket_;
  std::unique_ptr<kvchild::Child> server_, recorder_, keeper_;
};

char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

constexpr int kPasses = 3;

TEST(SoundThroughTheFilePlugin, EveryToneOfTheResultsIsWritten) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("file_plugin");
  kvterm::WriteFile(dir + "/.asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" +
                                            dir + "/played.raw\" format \"raw\" }\n");
  kvterm::Tmux t;
  ASSERT_NO_FATAL_FAILURE(StartResults(t, dir, {"HOME=" + dir}));
  ASSERT_TRUE(WatchPasses(t, kPasses)) << t.Capture();
  ASSERT_NO_FATAL_FAILURE(EndKvlite(t));
  ExpectTheResultsTones(Heard(Samples(dir + "/played.raw")), kPasses);
}

TEST(SoundThroughPulseAudio, EveryToneOfTheResultsIsHeardWhole) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("pulse");
  PulseServer server;
  if (const std::string why = server.Start(dir); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(server.KeepRunning());
  ASSERT_TRUE(server.Record(dir + "/heard.raw"));
  // ALSA's default is the server, as on a desktop where it runs.
  kvterm::Tmux t;
  ASSERT_NO_FATAL_FAILURE(StartResults(t, dir, server.ShellEnvironment()));
  ASSERT_TRUE(WatchPasses(t, kPasses)) << t.Capture();
  ASSERT_NO_FATAL_FAILURE(EndKvlite(t));
  ASSERT_TRUE(server.EndRecording(dir + "/heard.raw", 0.5));
  ExpectTheResultsTones(Heard(Samples(dir + "/heard.raw")), kPasses);
}

// The server stops while tones play and stays stopped: kvlite still ends, its exit taking no
// wait on the server (how soon after the last screen, bench/kvlite_sound_bench measures).
TEST(SoundThroughPulseAudio, KvliteEndsWhileTheServerIsStopped) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("pulse_stopped");
  PulseServer server;
  if (const std::string why = server.Start(dir); !why.empty()) GTEST_SKIP() << why;
  kvterm::Tmux t;
  ASSERT_NO_FATAL_FAILURE(StartResults(t, dir, server.ShellEnvironment()));
  ASSERT_TRUE(WatchPasses(t, 1)) << t.Capture();
  ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
  ASSERT_TRUE(kvterm::WaitUntil([&] { return ProcessState(server.Pid()) == 'T'; }));
  // The bar goes on with the server stopped, a click after each pass.
  ASSERT_TRUE(WatchPasses(t, 2)) << t.Capture();
  ASSERT_NO_FATAL_FAILURE(EndKvlite(t));
  EXPECT_EQ(ProcessState(server.Pid()), 'T');
  EXPECT_NE(t.Capture().find(" N O T E "), std::string::npos) << t.Capture();
  kill(server.Pid(), SIGCONT);
}

// A sound library writes on standard error as the results start: the screen stays as kvlite
// drew it, and the line shows below it once kvlite has ended.
TEST(StandardErrorOnTheScreen, ALibrarysLineShowsAfterTheEndNotOverTheResults) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("noisy_library");
  kvterm::WriteFile(dir + "/.asoundrc",
                    "pcm_type.kvnoisy { lib \"" KV_NOISY_PLUGIN
                    "\" }\n"
                    "pcm.!default { type kvnoisy message \"Failed to create secure directory "
                    "(/nonexistent/.config/pulse): Permission denied\" marker \"" +
                        dir + "/wrote\" }\n");
  kvterm::Tmux t;
  ASSERT_NO_FATAL_FAILURE(StartResults(t, dir, {"HOME=" + dir}));
  ASSERT_TRUE(kvterm::WaitUntil([&] { return std::ifstream(dir + "/wrote").good(); }));
  EXPECT_EQ(t.WaitForFixture("results_caution.txt"), "");
  EXPECT_EQ(t.Capture().find("secure directory"), std::string::npos) << t.Capture();
  ASSERT_NO_FATAL_FAILURE(EndKvlite(t));
  const std::string after = t.CaptureJoined();
  const size_t note = after.find(" N O T E ");
  const size_t line = after.find(
      "\nFailed to create secure directory (/nonexistent/.config/pulse): Permission denied");
  EXPECT_NE(note, std::string::npos) << after;
  EXPECT_NE(line, std::string::npos) << after;
  EXPECT_LT(note, line) << after;
}

// The same line after an end by a signal: the exit handlers put standard error back too.
TEST(StandardErrorOnTheScreen, ALibrarysLineShowsAfterASignalEndsKvlite) {
  KV_REQUIRE_TMUX();
  const std::string dir = kvterm::ScratchDir("noisy_library_signal");
  kvterm::WriteFile(dir + "/.asoundrc", "pcm_type.kvnoisy { lib \"" KV_NOISY_PLUGIN
                                        "\" }\n"
                                        "pcm.!default { type kvnoisy marker \"" +
                                            dir + "/wrote\" }\n");
  kvterm::CopyFromBin(dir, {"kvlite"});
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    kvterm::WriteFile(dir + "/" + program, kvterm::StandInScript("2500000.000000"), true);
  kvterm::Tmux t;
  ASSERT_TRUE(t.Start(dir, {"HOME=" + dir}));
  t.Run("sh -c 'echo $$ > kvlite.pid; exec ./kvlite T'");
  ASSERT_TRUE(kvterm::WaitUntil([&] { return std::ifstream(dir + "/wrote").good(); }));
  const int pid = std::atoi(kvterm::ReadFile(dir + "/kvlite.pid").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(t.WaitForExit(), 128 + SIGTERM) << t.Capture();
  EXPECT_NE(t.CaptureJoined().find("\nkvnoisy: a sound library writes here"), std::string::npos)
      << t.Capture();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A test that cannot run here has said why; for ctest it is skipped.
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (status == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) return 77;
  return status;
}
