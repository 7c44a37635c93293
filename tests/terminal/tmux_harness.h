// The terminal-test harness: runs programs in a private tmux server on an 80x25 window,
// sends keys, and reads the pane back as text and as colours.
//
// Each Tmux object starts its own server (tmux -L <unique name> -f /dev/null, escape-time 0,
// TERM=screen-256color and LANG=C.UTF-8 inside) whose one pane runs /bin/sh with the prompt
// "kvsh$ " in a directory of the test's choice; the server is killed when the object goes.
// Programs are typed into that shell, so that what the terminal shows after a program has
// ended (the last screen, the prompt, the terminal modes) can be tested too.
//
//   #include "tests/terminal/tmux_harness.h"
//
//   TEST(TitleScreen, ShowsLogo) {
//     KV_REQUIRE_TMUX();                                 // skipped by name without tmux
//     std::string dir = kvterm::ScratchDir("title");     // fresh, empty, under the build tree
//     kvterm::CopyFromBin(dir, {"kvlite", "kv1.exe"});   // programs built into bin/
//     kvterm::Tmux t;
//     ASSERT_TRUE(t.Start(dir));                         // or t.Start(dir, {"NO_COLOR=1"})
//     t.Run("./kvlite");                                 // types the line and Enter
//     ASSERT_TRUE(t.WaitFor("for help or any key"));     // polls the pane, 10 s by default
//     EXPECT_EQ(t.CompareWithFixture("title_first_page.txt"), "");
//     t.Keys({"Escape"});                                // tmux key names: F1, Up, Enter, C-c ...
//     EXPECT_EQ(t.WaitForExit(), 0);                     // the program's exit status
//   }
//
// Every wait goes through WaitUntil, which looks again and again until a condition holds
// or its time is up; a test never sleeps before it checks. To show that a key did nothing,
// send a key whose effect can be waited for after it, wait for that, then check.
//
// Fixtures live in tests/fixtures/terminal/ and use the lines of the test-face fixtures:
// "RR|text" compares row RR's text (UTF-8, trailing blanks not significant) and
// "RR:CC|1Fx36 4Ex3" compares the colours from column CC on as run-length PC attributes
// (bit 7 blink, bits 4-6 background, bits 0-3 foreground); lines starting with # are
// comments. Colours are read back from the escape sequences of `capture-pane -e`.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace kvterm {

bool TmuxAvailable();

// Waits until condition() is true, looking every 20 ms; false when timeoutMs passed first.
// The one wait of the terminal tests: every other wait is built on it.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Waits until the file exists with some content; that content, or "" after the timeout.
std::string WaitForFile(const std::string& path, int timeoutMs = 10000);
// The whole content of a file, "" when it cannot be read.
std::string ReadFile(const std::string& path);

#define KV_REQUIRE_TMUX() \
  if (!::kvterm::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed: terminal test skipped"

// An empty directory build/tests/terminal/scratch/<test>/<name>, made afresh, where <test>
// is the running test's full name: tests that run side by side never share a folder.
std::string ScratchDir(const std::string& name);
// Copies programs from the build's bin/ directory into dir, keeping them executable.
void CopyFromBin(const std::string& dir, const std::vector<std::string>& names);
// Writes a file (mode 0755 when executable).
void WriteFile(const std::string& path, const std::string& content, bool executable = false);

// kvlite and the three test programs, as they lie side by side in bin/.
extern const std::vector<std::string> kAllPrograms;

// Row 10 of the results screen once both ratings stand, the two ratings as its groups.
extern const std::regex kBothRatings;
// How long the passes of a run may take on a loaded machine.
constexpr int kPassesTimeoutMs = 90000;

// Stand-ins for kv1.exe, kv2.exe and kv34.exe in dir, for the tests of what kvlite does around
// its passes: each run leaves 1757000.000000 after as long as that rate claims (both ratings
// kStandInRating, a calibration within a fifth of a second, a test pass in 3 s) and adds
// its count to dir/runs.log. With hold, a test pass (a count above a million; the calibrations'
// counts are below) holds until the test releases them (at most five minutes), so that a test
// can act while a pass surely runs: it starts a sleep, adds "ITS-ID SLEEP-ID" to dir/held and
// waits for the sleep, with no process started while it holds. The real programs' passes are
// for the tests that are about them.
void WriteStandIns(const std::string& dir, bool hold = false);
// A stand-in test program that leaves rate (in the form "%f" writes it) after as long a wait
// as its loops, its argument, take at that rate: the system sees it run as long as its record
// claims, as kvlite and kvrate require of a rate. before comes first in the script.
std::string StandInScript(const std::string& rate, const std::string& before = "");
// The wait alone, for a script that writes its record itself.
std::string TakesItsTime(const std::string& rate);
// The process ids of the held stand-ins in dir/held once there are count of them; fewer after
// the timeout.
std::vector<int> WaitForHeld(const std::string& dir, size_t count = 1,
                             int timeoutMs = kPassesTimeoutMs);
// Lets every held stand-in go on (its sleep is ended), and no later pass holds.
void Release(const std::string& dir);
inline constexpr char kStandInRating[] = "1000.0";

class Tmux;
// Waits for both ratings; false at once when kvlite ends or shows an error dialog first.
bool WaitForRatings(Tmux& t, int timeoutMs = kPassesTimeoutMs);

// One cell of the pane as captured: its character and PC attribute.
struct PaneCell {
  std::string glyph;  // UTF-8
  int attr = 0x07;
};

class Tmux {
 public:
  explicit Tmux(int columns = 80, int rows = 25);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts the server and the shell in dir; env entries are "NAME=value".
  bool Start(const std::string& dir, const std::vector<std::string>& env = {});
  // Types a command line into the shell; WaitForExit then gives its exit status.
  void Run(const std::string& commandLine);
  // Waits until the command typed with Run has ended and returns its exit status, or -1
  // after the timeout.
  int WaitForExit(int timeoutMs = 10000);

  // Sends tmux key names ("F1", "Up", "Enter", "Escape", "C-c", ...).
  void Keys(const std::vector<std::string>& keys);
  // Sends text literally.
  void Type(const std::string& text);
  // Sends bytes as they are, in one go, as a terminal sends the sequence of one key
  // (send-keys -H): an escape sequence in any spelling, whatever TERM says.
  void Bytes(const std::string& bytes);
  // From now on, every byte the pane's programs write is appended to the file (pipe-pane).
  void RecordOutput(const std::string& path);
  // Pastes text into the pane in one piece, as a terminal's paste delivers it (through a
  // tmux buffer, for text far longer than a command may be).
  void Paste(const std::string& text);
  // Waits until the text appears on the pane (or is gone from it); false after the timeout.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  bool WaitForGone(const std::string& text, int timeoutMs = 10000);

  // The pane as text, one line per row (capture-pane -p).
  std::string Capture();
  // The same with every line that the terminal wrapped joined again (capture-pane -p -J).
  std::string CaptureJoined();
  // The pane with its escape sequences (capture-pane -p -e).
  std::string CaptureEscapes();
  // Row text (1-based, trailing blanks removed) and cells of the pane.
  std::string Row(int row);
  std::vector<std::vector<PaneCell>> Cells();
  // Colours of columns from..to of a row, run-length coded as in the fixtures.
  std::string ColourRow(int row, int fromCol, int toCol);
  // Every difference between the pane and tests/fixtures/terminal/<name>, empty when none.
  std::string CompareWithFixture(const std::string& name);
  // Waits until the pane matches the fixture; the differences of the last look.
  std::string WaitForFixture(const std::string& name, int timeoutMs = 10000);
  // Whether the command typed with Run has ended (its exit marker is on the pane).
  bool Exited();

  // A tmux format of the pane, e.g. "#{alternate_on}", "#{cursor_x}".
  std::string Format(const std::string& format);
  void Resize(int columns, int rows);
  // Ends the session and with it the server: the pane's terminal goes away.
  void KillSession();

 private:
  std::string Command(std::vector<std::string> args, int* status = nullptr);

  std::string server_;
  std::string socket_;
  int columns_, rows_;
  bool started_ = false;
  int runs_ = 0;
};

// Cells of a capture-pane -e text, row by row.
std::vector<std::vector<PaneCell>> ParseEscapes(const std::string& captured);

}  // namespace kvterm
