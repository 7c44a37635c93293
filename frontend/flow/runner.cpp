// The test runner: program choice, status words, command lines, passes and results.
#include "frontend/flow/runner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "frontend/flow/checks.h"
#include "frontend/flow/error_dialog.h"
#include "frontend/probes/probes.h"
#include "frontend/screen/run_error.h"

namespace kv {

namespace {

constexpr int kInputPastEnd = 62;

constexpr ProgramChoice kChoices[] = {
    {"8088", "kv1.exe", "", "2000"},          {"80186", "kv1.exe", "", "2000"},
    {"80286", "kv2.exe", "", "5000"},         {"80386", "kv1.exe", "kv34.exe", "15000"},
    {"i486", "kv1.exe", "kv34.exe", "30000"},
};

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Runs one pass and returns the rate it left in the result file.
double RunPass(Session& s, Pass pass, const std::string& program, const std::string& count) {
  Console& con = s.console;
  // A pass must never read the record of the pass before it.
  s.machine.DeleteFile(kResultFile);
  const StatusWord& status = kStatusWords[static_cast<int>(pass)];
  con.Color(status.fg, 0);
  con.PrintAt(kStatusRow, kStatusColumn, status.text);
  const std::string commandLine = PassCommandLine(pass, program, count);
  con.Locate(kPassCursorRow, kPassCursorColumn);
  con.ShowCursor(false);
  con.CursorShape(8, 0);
  if (int error = con.Shell(commandLine); error != 0) throw RunError(error);
  return ReadResult(s, program);
}

// The calibration counts of the classes last a second or more on processors of that class.
// On a far faster machine the pass ends within a fraction of a clock tick: its rate is
// noise, or the program measures no time at all and leaves an empty result file. Such a
// calibration is run again with a larger count until it lasts long enough to size the test
// pass.
constexpr double kShortestCalibrationSeconds = 0.05;
constexpr double kCalibrationTargetSeconds = 0.12;
constexpr int kMostCalibrationRepeats = 6;
constexpr double kLargestCount = 2000000000.0;

double Calibrate(Session& s, Pass pass, const std::string& program, const std::string& count) {
  std::string current = count;
  // A pass that is run again takes what it printed on the screen with it (the 32-bit
  // calibration is not redirected, and a program that measured no time says so).
  std::vector<uint8_t> screen(2 * pc::kRows * pc::kColumns);
  for (int repeat = 0;; ++repeat) {
    const bool last = repeat == kMostCalibrationRepeats;
    SaveScreenRect(s.machine, 1, 1, pc::kRows, pc::kColumns, screen.data(), s.monoDisplay);
    double rate = 0.0;
    bool measured = true;
    try {
      rate = RunPass(s, pass, program, current);
    } catch (const RunError& e) {
      if (e.number != kInputPastEnd || last) throw;
      measured = false;
    }
    const double loops = ConvertNumber(current);
    if (measured && (rate <= 0.0 || loops / rate >= kShortestCalibrationSeconds || last))
      return rate;
    RestoreScreenRect(s.machine, 1, 1, pc::kRows, pc::kColumns, screen.data(), s.monoDisplay);
    double next = measured ? std::max(loops * 4.0, rate * kCalibrationTargetSeconds) : loops * 10.0;
    next = std::min(std::ceil(next), kLargestCount);
    if (next <= loops) {
      if (!measured) throw RunError(kInputPastEnd);
      return rate;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", next);
    current = text;
  }
}

}  // namespace

const ProgramChoice& ChooseTestPrograms(int16_t cpuClass) {
  constexpr int16_t kLast = static_cast<int16_t>(std::size(kChoices) - 1);
  return kChoices[cpuClass < 0 ? 0 : (cpuClass > kLast ? kLast : cpuClass)];
}

std::string PassCommandLine(Pass pass, const std::string& program, const std::string& count) {
  std::string line = program + " " + count;
  if (pass != Pass::k32Calibration) line += " > nul";
  return line;
}

std::string TestPassCount(float calibrationRate) {
  const float loops = std::floor(calibrationRate * kTestPassFactor) + 0.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(loops));
  return text;
}

double ConvertNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The number in the form from_chars reads: sign, digits, point, digits, exponent.
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number += '-';
    ++i;
  }
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) {
    number += text[i++];
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    while (i < text.size() && IsDigit(text[i])) {
      number += text[i++];
      digits = true;
    }
  }
  if (!digits) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      if (text[j] == '-') exponent += '-';
      ++j;
    }
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) exponent += text[j++];
      number += exponent;
    }
  }
  if (number.back() == '.') number.pop_back();
  double value = 0.0;
  const auto converted = std::from_chars(number.data(), number.data() + number.size(), value);
  if (converted.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero with the number's sign.
    const bool tiny = number.find("e-") != std::string::npos;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (number.front() == '-') value = -value;
  }
  return value;
}

double ReadResult(Session& s, const std::string& program) {
  const std::optional<std::string> content = s.machine.ReadWholeFile(kResultFile);
  if (!content) {
    s.noResultProgram = program;
    throw RunError(kFileNotFound);
  }
  if (content->empty()) throw RunError(kInputPastEnd);
  const size_t lineEnd = content->find_first_of("\r\n");
  return ConvertNumber(std::string_view(*content).substr(0, lineEnd));
}

void RunTestPasses(Session& s) {
  const ProgramChoice& choice = ChooseTestPrograms(s.cpuClass);
  s.cpuName = choice.cpuName;
  s.noResultProgram.clear();
  CheckTestPrograms(s, choice);

  s.machine.SetTemporaryFile(kResultFile);
  s.rating =
      static_cast<float>(Calibrate(s, Pass::k16Calibration, choice.program16, choice.calibration));
  s.rating = static_cast<float>(
      RunPass(s, Pass::k16Test, choice.program16, TestPassCount(s.rating)) / kDhrystonesPerMips);
  s.mips16 = s.rating;
  if (s.cpuClass > 2) {
    s.rating = static_cast<float>(
        Calibrate(s, Pass::k32Calibration, choice.program32, choice.calibration));
    s.rating = static_cast<float>(
        RunPass(s, Pass::k32Test, choice.program32, TestPassCount(s.rating)) / kDhrystonesPerMips);
    s.mips32 = s.rating;
  }
  s.machine.DeleteFile(kResultFile);
  s.machine.SetTemporaryFile("");
  s.console.ShowCursor(false);
  s.console.CursorShape(5, 6);
}

}  // namespace kv
