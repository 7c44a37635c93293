// The test passes: program choice, command lines, time limits, the judgement of a run and
// its record, the runs again of a stopped pass or of a test pass that measured nothing, the
// calibration and its repetition, the test pass and the MIPS arithmetic.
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

// A whole count in decimal with every digit, however large.
std::string WholeCount(double count) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", count);
  return text;
}

// A PassHost as the one copy of a CopiesHost.
class OneCopy : public CopiesHost {
 public:
  explicit OneCopy(PassHost& host) : host_(host) {}
  int Copies() const override { return 1; }
  std::vector<pc::CommandResult> RunCommands(const std::vector<std::string>& commandLines,
                                             double limitSeconds) override {
    return {host_.RunCommand(commandLines.at(0), limitSeconds)};
  }
  std::optional<std::string> ReadResultFile(int, size_t maxBytes) override {
    return host_.ReadResultFile(maxBytes);
  }
  void DeleteResultFile(int) override { host_.DeleteResultFile(); }

 private:
  PassHost& host_;
};

void DeleteEveryResultFile(CopiesHost& host) {
  for (int copy = 0; copy < host.Copies(); ++copy) host.DeleteResultFile(copy);
}

// Runs one pass in every copy and returns the rate each left in its result file.
std::vector<CopyRate> RunPass(CopiesHost& host, PassObserver& observer, Pass pass,
                              const std::string& program, const std::vector<std::string>& counts,
                              double limitSeconds) {
  std::vector<std::string> commandLines;
  for (const std::string& count : counts)
    commandLines.push_back(PassCommandLine(pass, program, count));
  for (int run = 1;; ++run) {
    // A pass must never read the record of the pass before it.
    DeleteEveryResultFile(host);
    for (const std::string& line : commandLines) observer.PassStarting(pass, line);
    const std::vector<pc::CommandResult> results = host.RunCommands(commandLines, limitSeconds);
    std::vector<CopyRate> rates;
    std::optional<int> disturbed;
    // A test pass that measured no time at all (a machine busy with other work can take a
    // short pass's every tick) is run again as a stopped one is; a calibration is run again
    // with a larger count by Calibrate.
    bool measuredNothing = false;
    for (int copy = 0; copy < static_cast<int>(results.size()); ++copy) {
      const pc::CommandResult& result = results[copy];
      const std::optional<std::string> record = host.ReadResultFile(copy, kLongestRecord + 1);
      const auto verdict = JudgeRun(result, record, ConvertNumber(counts[copy]));
      if (const auto* kind = std::get_if<PassFailure::Kind>(&verdict)) {
        PassFailure failure(*kind, pass, program);
        failure.copy = copy;
        failure.errors = result.errors;
        failure.startError = result.error;
        failure.systemError = result.systemError;
        failure.end = result.end;
        failure.limitSeconds = limitSeconds;
        failure.measuredNothing = *kind == PassFailure::Kind::kFailedStatus &&
                                  result.end.status == 2 && record && record->empty();
        if (*kind == PassFailure::Kind::kUntrusted) {
          failure.claimedSeconds =
              ClaimedSeconds(ConvertNumber(counts[copy]), *RateOfRecord(*record));
          failure.ranSeconds = result.usage->wallSeconds;
        }
        if (failure.measuredNothing && !IsCalibration(pass) && run < kMostRunsOfAPass) {
          measuredNothing = true;
          observer.PassMeasuredNothing(failure);
          continue;
        }
        throw failure;
      }
      if (result.end.disturbances != 0 && !disturbed) disturbed = copy;
      rates.push_back({counts[copy], std::get<double>(verdict), result.errors, result.usage});
    }
    if (!disturbed && !measuredNothing) {
      for (const CopyRate& r : rates) observer.PassEnded(pass, r.count, r.rate);
      return rates;
    }
    if (!disturbed) continue;
    // Its clock went on while it stood still: the rate is not the machine's, and the other
    // copies ran beside a copy that did not run.
    if (run == kMostRunsOfAPass) {
      PassFailure failure(PassFailure::Kind::kStoppedTooOften, pass, program);
      failure.copy = *disturbed;
      failure.end = results[*disturbed].end;
      failure.limitSeconds = limitSeconds;
      throw failure;
    }
    observer.PassDisturbed(pass);
  }
}

// The calibration counts of the classes last a second or more on processors of that class.
// On a far faster machine the pass ends within a fraction of a clock tick: the program then
// measures no rate, leaves an empty result file and says what net time it saw. The pass runs
// again with the count that this time makes last kCalibrationTargetSeconds, long enough to be
// measured even when the short time was far off, so that the second run is the last; where no
// time was said, with ten times the count.
constexpr double kShortestCalibrationSeconds = 0.05;
constexpr double kCalibrationTargetSeconds = 0.12;
constexpr double kLeastGrowth = 2.0;
constexpr double kMostGrowth = 1000.0;
constexpr int kMostCalibrationRepeats = 6;
constexpr double kLargestCount = 2000000000.0;

std::vector<double> RatesOf(const std::vector<CopyRate>& rates) {
  std::vector<double> values;
  for (const CopyRate& r : rates) values.push_back(r.rate);
  return values;
}

// The calibration and the test pass of one program: the test pass's rating in MIPS.
float RateProgram(CopiesHost& host, PassObserver& observer, Pass calibration, Pass test,
                  const std::string& program, const std::string& count) {
  const std::vector<double> rates = Calibrate(host, observer, calibration, program, count);
  const std::vector<CopyRate> passes =
      RunTestPass(host, observer, test, program, TestPassCounts(rates), rates);
  return MipsOf(passes.front().rate);
}

}  // namespace

std::vector<double> Calibrate(CopiesHost& host, PassObserver& observer, Pass pass,
                              const std::string& program, const std::string& count) {
  std::string current = count;
  for (int repeat = 0;; ++repeat) {
    const bool last = repeat == kMostCalibrationRepeats;
    std::vector<CopyRate> rates;
    std::optional<PassFailure> nothing;
    try {
      rates = RunPass(host, observer, pass, program,
                      std::vector<std::string>(host.Copies(), current), kCalibrationLimitSeconds);
    } catch (const PassFailure& failure) {
      if (!failure.measuredNothing || last) throw;
      nothing = failure;
    }
    const bool measured = !nothing;
    const double loops = ConvertNumber(current);
    // The fastest copy has the shortest pass.
    double fastest = 0.0;
    for (const CopyRate& r : rates) fastest = std::max(fastest, r.rate);
    if (measured && (loops / fastest >= kShortestCalibrationSeconds || last)) return RatesOf(rates);
    observer.CalibrationTooShort(pass);
    double next = loops * 10.0;
    if (measured) {
      next = std::max(loops * 4.0, fastest * kCalibrationTargetSeconds);
    } else if (const std::optional<double> seen = NetTimeUnderOneTick(nothing->errors)) {
      next = loops * std::clamp(kCalibrationTargetSeconds / *seen, kLeastGrowth, kMostGrowth);
    }
    next = std::min(std::ceil(next), kLargestCount);
    if (next <= loops) {
      // The largest count measured nothing either.
      if (nothing) throw *nothing;
      return RatesOf(rates);
    }
    current = WholeCount(next);
  }
}

std::vector<CopyRate> RunTestPass(CopiesHost& host, PassObserver& observer, Pass test,
                                  const std::string& program,
                                  const std::vector<std::string>& counts,
                                  const std::vector<double>& calibrationRates) {
  double limit = 0.0;
  for (size_t copy = 0; copy < counts.size(); ++copy)
    limit = std::max(limit, TestPassLimitSeconds(ConvertNumber(counts[copy]),
                                                 static_cast<float>(calibrationRates.at(copy))));
  return RunPass(host, observer, test, program, counts, limit);
}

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
  return WholeCount(std::min(static_cast<double>(loops), kMostLoops));
}

std::string TestPassCountFor(double calibrationRate, double seconds) {
  return WholeCount(std::clamp(std::floor(calibrationRate * seconds), 1.0, kMostLoops));
}

std::vector<std::string> TestPassCounts(const std::vector<double>& calibrationRates,
                                        std::optional<double> seconds) {
  std::vector<std::string> counts;
  for (double rate : calibrationRates)
    counts.push_back(seconds ? TestPassCountFor(rate, *seconds)
                             : TestPassCount(static_cast<float>(rate)));
  return counts;
}

float MipsOf(double rate) { return static_cast<float>(rate / kDhrystonesPerMips); }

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

std::optional<double> NetTimeUnderOneTick(std::string_view errors) {
  constexpr std::string_view kBefore = "the net time of ";
  constexpr std::string_view kAfter = " s is under one timer tick";
  const size_t at = errors.find(kBefore);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = errors.substr(at + kBefore.size());
  double seconds = 0.0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
  if (error != std::errc() || rest.substr(end - rest.data()).substr(0, kAfter.size()) != kAfter)
    return std::nullopt;
  if (!(seconds > 0.0) || !(seconds < 1.0)) return std::nullopt;
  return seconds;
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
  if (!(rate > 0.0) || !(rate < kLargestRate)) return std::nullopt;
  return rate;
}

double TestPassLimitSeconds(double loops, double calibrationRate) {
  return 10.0 * (loops / calibrationRate) + 30.0;
}

bool KernelRunsNo32BitPrograms(const PassFailure& failure) {
  const bool pass32 = failure.pass == Pass::k32Calibration || failure.pass == Pass::k32Test;
  return pass32 && failure.kind == PassFailure::Kind::kCannotStart && failure.end.no32BitSupport;
}

std::variant<double, PassFailure::Kind> JudgeRun(const pc::CommandResult& result,
                                                 const std::optional<std::string>& record,
                                                 double loops) {
  using Kind = PassFailure::Kind;
  using How = pc::ProgramEnd::How;
  if (result.error != 0) return Kind::kStartFailed;
  switch (result.end.how) {
    case How::kNotStarted:
      return Kind::kCannotStart;
    case How::kReplaced:
      return Kind::kReplaced;
    case How::kPastLimit:
      return Kind::kPastTimeLimit;
    case How::kSignalled:
      return Kind::kKilled;
    case How::kExited:
      break;
  }
  if (!record) return Kind::kNoResult;
  if (result.end.status != 0) return Kind::kFailedStatus;
  const std::optional<double> rate = RateOfRecord(*record);
  if (!rate) return Kind::kNotARate;
  // A run that was stopped is run again whatever it claims (and refused when every run is).
  if (result.usage && result.end.disturbances == 0 &&
      ClaimedSeconds(loops, *rate) > result.usage->wallSeconds + kClockTickSeconds)
    return Kind::kUntrusted;
  return *rate;
}

Ratings RunPasses(PassHost& passHost, PassObserver& observer, int16_t cpuClass,
                  const ProgramChoice& choice) {
  Ratings ratings;
  OneCopy host(passHost);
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
    DeleteEveryResultFile(host);
    throw;
  }
  DeleteEveryResultFile(host);
  return ratings;
}

}  // namespace passes
