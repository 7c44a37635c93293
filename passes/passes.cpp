// The test passes: program choice, command lines, time limits, the judgement of a run and
// its record, the runs again of a stopped pass, the calibration and its repetition, the
// test pass and the MIPS arithmetic.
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

// Runs one pass and returns the rate it left in the result file.
double RunPass(PassHost& host, PassObserver& observer, Pass pass, const std::string& program,
               const std::string& count, double limitSeconds) {
  const std::string commandLine = PassCommandLine(pass, program, count);
  for (int run = 1;; ++run) {
    // A pass must never read the record of the pass before it.
    host.DeleteResultFile();
    observer.PassStarting(pass, commandLine);
    const pc::CommandResult result = host.RunCommand(commandLine, limitSeconds);
    const std::optional<std::string> record = host.ReadResultFile(kLongestRecord + 1);
    const auto verdict = JudgeRun(result, record);
    if (const auto* kind = std::get_if<PassFailure::Kind>(&verdict)) {
      PassFailure failure(*kind, pass, program);
      failure.startError = result.error;
      failure.end = result.end;
      failure.limitSeconds = limitSeconds;
      failure.measuredNothing = *kind == PassFailure::Kind::kFailedStatus &&
                                result.end.status == 2 && record && record->empty();
      throw failure;
    }
    if (result.end.disturbances == 0) {
      const double rate = std::get<double>(verdict);
      observer.PassEnded(pass, count, rate);
      return rate;
    }
    // Its clock went on while it stood still: the rate is not the machine's.
    if (run == kMostRunsOfAPass) {
      PassFailure failure(PassFailure::Kind::kStoppedTooOften, pass, program);
      failure.end = result.end;
      failure.limitSeconds = limitSeconds;
      throw failure;
    }
    observer.PassDisturbed(pass);
  }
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
    std::optional<PassFailure> nothing;
    try {
      rate = RunPass(host, observer, pass, program, current, kCalibrationLimitSeconds);
    } catch (const PassFailure& failure) {
      if (!failure.measuredNothing || last) throw;
      nothing = failure;
    }
    const bool measured = !nothing;
    const double loops = ConvertNumber(current);
    if (measured && (loops / rate >= kShortestCalibrationSeconds || last)) return rate;
    observer.CalibrationTooShort(pass);
    double next = measured ? std::max(loops * 4.0, rate * kCalibrationTargetSeconds) : loops * 10.0;
    next = std::min(std::ceil(next), kLargestCount);
    if (next <= loops) {
      // The largest count measured nothing either.
      if (nothing) throw *nothing;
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
  const std::string loops = TestPassCount(calibrationRate);
  const double limit = TestPassLimitSeconds(ConvertNumber(loops), calibrationRate);
  return static_cast<float>(RunPass(host, observer, test, program, loops, limit) /
                            kDhrystonesPerMips);
}

}  // namespace

PassFailure::PassFailure(Kind k, Pass p, std::string name)
    : std::runtime_error("the pass of " + name + " gave no rate"),
      kind(k),
      pass(p),
      program(std::move(name)) {}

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

std::optional<double> RateOfRecord(std::string_view record) {
  if (record.size() > kLongestRecord) return std::nullopt;
  const size_t point = record.find('.');
  if (point == std::string_view::npos || point == 0 || record.size() - point - 1 != 6)
    return std::nullopt;
  if (record[0] == '0' && point != 1) return std::nullopt;
  for (size_t i = 0; i < record.size(); ++i) {
    if (i != point && !IsDigit(record[i])) return std::nullopt;
  }
  double rate = 0.0;
  const auto converted = std::from_chars(record.data(), record.data() + record.size(), rate);
  if (converted.ec != std::errc() || converted.ptr != record.data() + record.size())
    return std::nullopt;
  if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
  return rate;
}

double TestPassLimitSeconds(double loops, double calibrationRate) {
  return 10.0 * (loops / calibrationRate) + 30.0;
}

std::variant<double, PassFailure::Kind> JudgeRun(const pc::CommandResult& result,
                                                 const std::optional<std::string>& record) {
  using Kind = PassFailure::Kind;
  using How = pc::ProgramEnd::How;
  if (result.error != 0) return Kind::kStartFailed;
  switch (result.end.how) {
    case How::kNotStarted:
      return Kind::kCannotStart;
    case How::kPastLimit:
      return Kind::kPastTimeLimit;
    case How::kSignalled:
      return Kind::kKilled;
    case How::kExited:
      break;
  }
  if (!record) return Kind::kNoResult;
  if (result.end.status != 0) return Kind::kFailedStatus;
  if (const std::optional<double> rate = RateOfRecord(*record)) return *rate;
  return Kind::kNotARate;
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
