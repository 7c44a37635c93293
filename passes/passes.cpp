// The test passes: program choice, command lines, the result file, the calibration and its
// repetition, the test pass and the MIPS arithmetic.
#include "passes/passes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <utility>

namespace passes {

namespace {

constexpr ProgramChoice kChoices[] = {
    {"8088", "kv1.exe", "", "2000"},          {"80186", "kv1.exe", "", "2000"},
    {"80286", "kv2.exe", "", "5000"},         {"80386", "kv1.exe", "kv34.exe", "15000"},
    {"i486", "kv1.exe", "kv34.exe", "30000"},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The rate in the result file after a pass of program.
double ReadRate(PassHost& host, Pass pass, const std::string& program) {
  const std::optional<std::string> content = host.ReadResultFile();
  if (!content) throw PassFailure(PassFailure::Kind::kNoResult, pass, program);
  if (content->empty()) throw PassFailure(PassFailure::Kind::kEmptyResult, pass, program);
  const size_t lineEnd = content->find_first_of("\r\n");
  return ConvertNumber(std::string_view(*content).substr(0, lineEnd));
}

// Runs one pass and returns the rate it left in the result file.
double RunPass(PassHost& host, PassObserver& observer, Pass pass, const std::string& program,
               const std::string& count) {
  // A pass must never read the record of the pass before it.
  host.DeleteResultFile();
  const std::string commandLine = PassCommandLine(pass, program, count);
  observer.PassStarting(pass, commandLine);
  if (int error = host.RunCommand(commandLine); error != 0)
    throw PassFailure(PassFailure::Kind::kStartFailed, pass, program, error);
  const double rate = ReadRate(host, pass, program);
  observer.PassEnded(pass, count, rate);
  return rate;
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

double Calibrate(PassHost& host, PassObserver& observer, Pass pass, const std::string& program,
                 const std::string& count) {
  std::string current = count;
  for (int repeat = 0;; ++repeat) {
    const bool last = repeat == kMostCalibrationRepeats;
    double rate = 0.0;
    bool measured = true;
    try {
      rate = RunPass(host, observer, pass, program, current);
    } catch (const PassFailure& failure) {
      if (failure.kind != PassFailure::Kind::kEmptyResult || last) throw;
      measured = false;
    }
    const double loops = ConvertNumber(current);
    if (measured && (rate <= 0.0 || loops / rate >= kShortestCalibrationSeconds || last))
      return rate;
    observer.CalibrationTooShort(pass);
    double next = measured ? std::max(loops * 4.0, rate * kCalibrationTargetSeconds) : loops * 10.0;
    next = std::min(std::ceil(next), kLargestCount);
    if (next <= loops) {
      if (!measured) throw PassFailure(PassFailure::Kind::kEmptyResult, pass, program);
      return rate;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", next);
    current = text;
  }
}

// The calibration and the test pass of one program: the test pass's rating in MIPS.
float RateProgram(PassHost& host, PassObserver& observer, Pass calibration, Pass test,
                  const std::string& program, const std::string& count) {
  const float calibrationRate =
      static_cast<float>(Calibrate(host, observer, calibration, program, count));
  return static_cast<float>(RunPass(host, observer, test, program, TestPassCount(calibrationRate)) /
                            kDhrystonesPerMips);
}

}  // namespace

PassFailure::PassFailure(Kind k, Pass p, std::string name, int error)
    : std::runtime_error("the pass of " + name + " gave no rate"),
      kind(k),
      pass(p),
      program(std::move(name)),
      startError(error) {}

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

Ratings RunPasses(PassHost& host, PassObserver& observer, int16_t cpuClass,
                  const ProgramChoice& choice) {
  Ratings ratings;
  try {
    ratings.mips16 = RateProgram(host, observer, Pass::k16Calibration, Pass::k16Test,
                                 choice.program16, choice.calibration);
    ratings.rating = ratings.mips16;
    if (Is80386OrLater(cpuClass)) {
      ratings.mips32 = RateProgram(host, observer, Pass::k32Calibration, Pass::k32Test,
                                   choice.program32, choice.calibration);
      ratings.rating = ratings.mips32;
    }
  } catch (...) {
    // An abandoned pass may have left its record behind.
    host.DeleteResultFile();
    throw;
  }
  host.DeleteResultFile();
  return ratings;
}

}  // namespace passes
