// The calibration, the test passes and their ratings for each test asked for.
#include "kvrate/measurement/measure.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kvrate/reports/text_format.h"
#include "kvrate/statistics/disturbance.h"
#include "pc/errors.h"

namespace kv::rate {

namespace {

using passes::Pass;

// What a program wrote on standard error after a pass that left its rate: its warning of a
// pass too short to time, on one line.
// At most kLongestWarning bytes of it are kept, cut before a character that does not fit.
std::string WarningOf(const std::string& errors) {
  std::string text;
  for (char c : errors) text += c == '\n' || c == '\r' ? ' ' : c;
  text = WithoutTrailingBlanks(text);
  if (text.size() <= kLongestWarning) return text;
  constexpr std::string_view kCut = "...";
  size_t end = kLongestWarning - kCut.size();
  // Not inside a character of UTF-8: its continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + std::string(kCut);
}

// A start that failed for want of a resource the system gives each process or user: open
// files, processes, memory.
bool IsResourceError(int error) {
  return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

// A start that failed because this host cannot run the program at all (an i386 program on a
// kernel without 32-bit support, a file that is no program of this machine); 0 is a start
// whose reason the system did not give.
bool IsHostRefusal(int error) {
  return error == 0 || error == ENOEXEC || error == ELIBBAD || error == ELIBACC;
}

// A program that was in its folder when the run began and is gone at a pass's start.
bool Vanished(const passes::PassFailure& f) {
  return f.kind == passes::PassFailure::Kind::kCannotStart && f.systemError == ENOENT;
}

// A resource the system did not give, named for what it is.
std::string ResourceText(int error) {
  switch (error) {
    case EMFILE:
      return "too many open files for one process (the open-file limit, ulimit -n)";
    case ENFILE:
      return "too many open files in the whole system";
    case EAGAIN:
      return "no more processes (the process limit of the user, ulimit -u, or of the system)";
    default:
      return std::string("too little memory (") + std::strerror(error) + ")";
  }
}

std::string RatingLabel(TestId test, int rating, const RunOptions& options) {
  std::string label = std::string(TestName(test)) + " rating " + std::to_string(rating);
  if (options.untilStable) return label + " (at most " + std::to_string(options.maxRepeat) + ")";
  return label + " of " + std::to_string(options.repeat);
}

// Says through the observer that a test pass which measured nothing runs again.
class AgainSayer : public passes::PassObserver {
 public:
  AgainSayer(MeasureObserver& observer, int copies) : observer_(observer), copies_(copies) {}
  void PassMeasuredNothing(const passes::PassFailure& failure) override {
    observer_.PassRunsAgain(PassFailureText(failure, copies_) + "; the pass runs again");
  }

 private:
  MeasureObserver& observer_;
  int copies_;
};

void MeasureTest(MeasureHost& host, MeasureObserver& observer, const MeasureSetup& setup,
                 TestId test, const std::string& program, const std::string& calibrationCount,
                 TestRecord& record) {
  const bool is32 = test == TestId::kVelo32;
  const Pass calibration = is32 ? Pass::k32Calibration : Pass::k16Calibration;
  const Pass testPass = is32 ? Pass::k32Test : Pass::k16Test;
  const RunOptions& options = setup.options;
  passes::PassObserver quiet;
  record.program = program;

  observer.PassBegins(std::string(TestName(test)) + " calibration", std::nullopt);
  std::vector<double> rates;
  try {
    rates = passes::Calibrate(host, quiet, calibration, program, calibrationCount);
  } catch (const passes::PassFailure& failure) {
    // Only a 32-bit program this host cannot run leaves VELO*32 missing; one that could not
    // start for want of a resource, or of a right, ends the run.
    if (!is32 || failure.kind != passes::PassFailure::Kind::kCannotStart ||
        !IsHostRefusal(failure.systemError))
      throw;
    record.missing = Missing{Absence::kCannotStart, failure.end.reason};
    return;
  }
  const std::vector<std::string> counts = passes::TestPassCounts(rates, options.seconds);
  double expected = 0.0;
  for (size_t c = 0; c < counts.size(); ++c)
    expected = std::max(expected, passes::ConvertNumber(counts[c]) / rates[c]);

  const int most = options.untilStable ? options.maxRepeat : options.repeat;
  const LookPlan looks = PlanLooks(options.maxRepeat);
  for (int n = 1; n <= most; ++n) {
    observer.PassBegins(RatingLabel(test, n, options), expected);
    AgainSayer sayer(observer, options.copies);
    const std::vector<passes::CopyRate> passRates =
        passes::RunTestPass(host, sayer, testPass, program, counts, rates);
    std::vector<CopyPass> copies;
    for (size_t c = 0; c < passRates.size(); ++c) {
      const std::optional<int> processor =
          c < setup.processors.size() ? std::optional<int>(setup.processors[c]) : std::nullopt;
      copies.push_back(CopyPassOf(passRates[c], static_cast<int>(c) + 1, program, processor));
    }
    Rating rating = RatingOf(std::move(copies));
    rating.conditions = host.LastConditions();
    record.ratings.push_back(std::move(rating));
    const bool look = std::find(looks.counts.begin(), looks.counts.end(), n) != looks.counts.end();
    if (options.untilStable && look) {
      Conclude(record, options.untilStable, options.maxRepeat);
      if (record.stability->reached) break;
    }
  }
  Conclude(record, options.untilStable, options.maxRepeat);
}

}  // namespace

CopyPass CopyPassOf(const passes::CopyRate& rate, int copy, const std::string& program,
                    std::optional<int> processor) {
  CopyPass pass;
  pass.copy = copy;
  pass.program = program;
  std::from_chars(rate.count.data(), rate.count.data() + rate.count.size(), pass.loops);
  pass.dhrystonesPerSecond = rate.rate;
  pass.seconds = static_cast<double>(pass.loops) / rate.rate;
  pass.mips = passes::MipsOf(rate.rate);
  pass.warning = WarningOf(rate.errors);
  pass.processor = processor;
  pass.usage = rate.usage;
  return pass;
}

std::string PassFailureText(const passes::PassFailure& f, int copies) {
  using Kind = passes::PassFailure::Kind;
  const std::string& p = f.program;
  std::string what;
  switch (f.kind) {
    case Kind::kStartFailed:
    case Kind::kCannotStart:
      if (IsResourceError(f.systemError)) {
        what = "the system could not start " + p + ": " + ResourceText(f.systemError);
      } else if (f.kind == Kind::kStartFailed) {
        what = f.startError == pc::kOutOfMemory ? "the system had too little memory to start " + p
                                                : "the system could not start " + p;
      } else if (Vanished(f)) {
        what = "the test program " + p + " could not be started: " + f.end.reason +
               " (it was there when the run began)";
      } else {
        what = p + (IsHostRefusal(f.systemError) ? " cannot start on this host"
                                                 : " could not be started");
        if (!f.end.reason.empty()) what += " (" + f.end.reason + ")";
      }
      break;
    case Kind::kPastTimeLimit:
      what = p + " ran past its time limit of " + Shortest(std::round(f.limitSeconds)) +
             " s and was ended with everything it started";
      break;
    case Kind::kStoppedTooOften:
      what = p + " was stopped during " + std::to_string(passes::kMostRunsOfAPass) +
             " runs of its pass in a row";
      break;
    case Kind::kKilled:
      what = p + " was killed by " + (f.end.reason.empty() ? "a signal" : f.end.reason);
      break;
    case Kind::kNoResult:
      // Its status tells why, and what it wrote on standard error follows.
      what = f.end.how == pc::ProgramEnd::How::kExited && f.end.status != 0
                 ? p + " ended with status " + std::to_string(f.end.status) + " and left no result"
                 : p + " left no result";
      break;
    case Kind::kFailedStatus:
      what = p + " ended with status " + std::to_string(f.end.status);
      break;
    case Kind::kNotARate:
      what = p + " left a record that is not a rate";
      break;
    case Kind::kReplaced:
      what = p + " was replaced during the run: " + f.end.reason +
             "; the run ends, and nothing of it is rated";
      break;
    case Kind::kUntrusted:
      what = p + " left a rate its run cannot have measured: its loops at that rate take " +
             Fixed(f.claimedSeconds, 3) + " s, and it ran " + Fixed(f.ranSeconds, 3) +
             " s; no rating is taken from it";
      break;
  }
  const bool is32 = f.pass == Pass::k32Calibration || f.pass == Pass::k32Test;
  what += std::string(" in the ") + (is32 ? "VELO*32 " : "VELO*16 ") +
          (passes::IsCalibration(f.pass) ? "calibration" : "test pass");
  if (copies > 1) what += " (copy " + std::to_string(f.copy + 1) + ")";
  // What the program said, as it can be shown on a terminal.
  const std::string said = Printable(f.errors.substr(0, f.errors.find('\n')));
  if (!said.empty()) what += ": " + said;
  return what;
}

ExitStatus StatusOf(const passes::PassFailure& failure) {
  using Kind = passes::PassFailure::Kind;
  if (Vanished(failure)) return ExitStatus::kProgramMissing;
  const bool refused = failure.kind == Kind::kStartFailed ||
                       (failure.kind == Kind::kCannotStart && IsResourceError(failure.systemError));
  if (refused) return ExitStatus::kFailed;
  const bool untrusted = failure.kind == Kind::kUntrusted || failure.kind == Kind::kReplaced;
  return untrusted ? ExitStatus::kUntrusted : ExitStatus::kNoResult;
}

void Measure(MeasureHost& host, MeasureObserver& observer, const MeasureSetup& setup,
             RunRecord& run) {
  const passes::ProgramChoice& choice = passes::ChooseTestPrograms(setup.cpuClass);
  run.cpuClass = setup.cpuClass;
  run.cpuName = choice.cpuName;
  const OnlyTest only = setup.options.only;
  run.velo16 = Blank(TestId::kVelo16);
  run.velo32 = Blank(TestId::kVelo32);
  if (only == OnlyTest::kVelo32) {
    run.velo16.missing = Missing{Absence::kNotAsked, ""};
  } else {
    MeasureTest(host, observer, setup, TestId::kVelo16, choice.program16, choice.calibration,
                run.velo16);
  }
  if (only == OnlyTest::kVelo16) {
    run.velo32.missing = Missing{Absence::kNotAsked, ""};
  } else if (!passes::Is80386OrLater(setup.cpuClass)) {
    run.velo32.missing = Missing{Absence::kBelow80386, ""};
  } else {
    MeasureTest(host, observer, setup, TestId::kVelo32, choice.program32, choice.calibration,
                run.velo32);
  }
  JudgeDisturbances(run);
}

}  // namespace kv::rate
