// The test runner over the console: status words, the cursor during a pass, the screen a
// repeated calibration takes back, and the numbered errors of a pass without a rate.
#include "frontend/flow/runner.h"

#include <vector>

#include "frontend/flow/checks.h"
#include "frontend/screen/run_error.h"
#include "passes/passes.h"

namespace kv {

namespace {

using passes::Pass;

struct StatusWord {
  const char* text;
  int fg;
};

// By pass, in the order of Pass; colours 16 to 31 blink.
constexpr StatusWord kStatusWords[] = {
    {"Calibrating...", 30},
    {"  Testing...  ", 31},
    {"Calibrating...", 29},
    {"  Testing...  ", 28},
};
constexpr int kStatusRow = 10, kStatusColumn = 44;
constexpr int kPassCursorRow = 20, kPassCursorColumn = 59;
constexpr ScreenRect kWholeScreen = {1, 1, pc::kRows, pc::kColumns};

// The passes through the console: each command line runs as DOS runs it, trapped keys are
// served when the program returns, and the result file is removed on every way out while
// the passes run.
class ConsolePasses : public passes::PassHost, public passes::PassObserver {
 public:
  explicit ConsolePasses(Session& s) : s_(s), screen_(SavedBytes(kWholeScreen)) {
    s_.console.RemoveOnExit(passes::kResultFile);
  }
  ~ConsolePasses() override { s_.console.RemoveOnExit(""); }
  ConsolePasses(const ConsolePasses&) = delete;
  ConsolePasses& operator=(const ConsolePasses&) = delete;

  int RunCommand(const std::string& commandLine) override { return s_.console.Shell(commandLine); }
  std::optional<std::string> ReadResultFile() override {
    return s_.console.ReadFile(passes::kResultFile);
  }
  void DeleteResultFile() override { s_.console.Kill(passes::kResultFile); }

  void PassStarting(Pass pass, const std::string&) override {
    Console& con = s_.console;
    // A calibration that is run again takes what it printed on the screen with it (the
    // 32-bit calibration is not redirected, and a program that measured no time says so).
    if (passes::IsCalibration(pass)) s_.probes.SaveScreenRect(kWholeScreen, screen_.data(), Mono());
    const StatusWord& status = kStatusWords[static_cast<int>(pass)];
    con.Color(status.fg, 0);
    con.PrintAt(kStatusRow, kStatusColumn, status.text);
    con.Locate(kPassCursorRow, kPassCursorColumn);
    con.ShowCursor(false);
    con.CursorShape(8, 0);
  }
  void CalibrationTooShort(Pass) override {
    s_.probes.RestoreScreenRect(kWholeScreen, screen_.data(), Mono());
  }

 private:
  int16_t Mono() const { return s_.monoDisplay ? 1 : 0; }

  Session& s_;
  std::vector<uint8_t> screen_;
};

}  // namespace

void RunTestPasses(Session& s) {
  const passes::ProgramChoice& choice = passes::ChooseTestPrograms(s.cpuClass);
  s.cpuName = choice.cpuName;
  s.noResultProgram.clear();
  CheckTestPrograms(s, choice);

  passes::Ratings ratings;
  {
    ConsolePasses host(s);
    try {
      ratings = passes::RunPasses(host, host, s.cpuClass, choice);
    } catch (const passes::PassFailure& failure) {
      switch (failure.kind) {
        case passes::PassFailure::Kind::kStartFailed:
          throw RunError(failure.startError);
        case passes::PassFailure::Kind::kNoResult:
          s.noResultProgram = failure.program;
          throw RunError(pc::kFileNotFound);
        case passes::PassFailure::Kind::kEmptyResult:
          throw RunError(pc::kInputPastEnd);
      }
      throw;
    }
  }
  s.rating = ratings.rating;
  s.mips16 = ratings.mips16;
  if (passes::Is80386OrLater(s.cpuClass)) s.mips32 = ratings.mips32;
  s.console.ShowCursor(false);
  s.console.CursorShape(5, 6);
}

}  // namespace kv
