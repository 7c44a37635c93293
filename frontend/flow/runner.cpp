// The test runner over the console: status words, the cursor during a pass, the screen a
// pass run again takes back, and the numbered errors of a pass without a rate.
#include "frontend/flow/runner.h"

#include <vector>

#include "frontend/flow/checks.h"
#include "frontend/flow/error_dialog.h"
#include "frontend/screen/run_error.h"
#include "frontend/screen/window_kit.h"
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

// The passes through the console: each command line runs as DOS runs it and trapped keys
// are served when the program returns.
class ConsolePasses : public passes::PassHost, public passes::PassObserver {
 public:
  explicit ConsolePasses(Session& s) : s_(s), screen_(SavedBytes(kWholeScreen)) {}

  pc::CommandResult RunCommand(const std::string& commandLine, double limitSeconds) override {
    return s_.console.Shell(commandLine, limitSeconds);
  }
  std::optional<std::string> ReadResultFile(size_t maxBytes) override {
    return s_.console.ReadFile(passes::kResultFile, maxBytes);
  }
  void DeleteResultFile() override { s_.console.DeleteFile(passes::kResultFile); }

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
  void PassDisturbed(Pass pass) override {
    if (passes::IsCalibration(pass))
      s_.probes.RestoreScreenRect(kWholeScreen, screen_.data(), Mono());
  }
  // The VELO*16 rating is known once its test pass ends, for an analysis asked for before
  // the run is over.
  void PassEnded(Pass pass, const std::string&, double rate) override {
    if (pass != Pass::k16Test) return;
    s_.mips16 = passes::MipsOf(rate);
    s_.velo16Measured = true;
  }

 private:
  int16_t Mono() const { return s_.monoDisplay ? 1 : 0; }

  Session& s_;
  std::vector<uint8_t> screen_;
};

// The error of a pass without a rate.
int ErrorNumberOf(passes::PassFailure::Kind kind) {
  using Kind = passes::PassFailure::Kind;
  switch (kind) {
    case Kind::kStartFailed:
      break;
    case Kind::kCannotStart:
      return pc::kCannotStart;
    case Kind::kPastTimeLimit:
      return pc::kPastTimeLimit;
    case Kind::kStoppedTooOften:
      return pc::kStoppedTooOften;
    case Kind::kKilled:
      return pc::kProgramKilled;
    case Kind::kNoResult:
      return pc::kNoResult;
    case Kind::kFailedStatus:
      return pc::kProgramFailed;
    case Kind::kNotARate:
      return pc::kNotARate;
    case Kind::kUntrusted:
      return pc::kUntrustedResult;
    case Kind::kReplaced:
      return pc::kProgramReplaced;
  }
  return pc::kIllegalFunctionCall;
}

// The kernel refused kv34.exe: the VELO*16 rating stands alone. The first time, a dialog over
// the results window says why (not under the test option, which answers every dialog).
void No32BitPrograms(Session& s) {
  s.mips32 = 0;
  if (!s.no32BitPrograms && !s.autoContinue) {
    SaveArea(s, kMainWindow);
    ErrorDialog(s, pc::kNo32BitPrograms);
    RestoreArea(s, kMainWindow);
  }
  s.no32BitPrograms = true;
  s.console.ShowCursor(false);
  s.console.CursorShape(5, 6);
}

}  // namespace

void RunTestPasses(Session& s) {
  const passes::ProgramChoice& choice = passes::ChooseTestPrograms(s.cpuClass);
  s.cpuName = choice.cpuName;
  s.failedPass = {};
  CheckTestPrograms(s, choice);

  passes::Ratings ratings;
  try {
    ConsolePasses host(s);
    ratings = passes::RunPasses(host, host, s.cpuClass, choice);
  } catch (const passes::PassFailure& failure) {
    if (failure.kind == passes::PassFailure::Kind::kStartFailed) throw RunError(failure.startError);
    if (passes::KernelRunsNo32BitPrograms(failure) && s.velo16Measured) {
      No32BitPrograms(s);
      return;
    }
    s.failedPass = {failure.program, failure.end, failure.limitSeconds, failure.claimedSeconds,
                    failure.ranSeconds};
    throw RunError(ErrorNumberOf(failure.kind));
  }
  s.mips16 = ratings.mips16;
  if (passes::Is80386OrLater(s.cpuClass)) s.mips32 = ratings.mips32;
  s.console.ShowCursor(false);
  s.console.CursorShape(5, 6);
}

}  // namespace kv
