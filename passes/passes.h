// The test passes, as kvlite and kvrate both run them: the test programs and calibration
// count by CPU class, the command lines, the time limit of each pass, the result file and
// the record it must hold, the judgement of how a pass's program ended, a pass run again
// when its program was stopped or a test pass measured nothing, the calibration repeated on
// a machine too fast for its count, the test pass sized from the calibration, and the
// ratings in MIPS; for a machine's throughput, several copies of each pass at once. The
// passes know nothing of a screen: they run their command lines through a PassHost (or, in
// copies, a CopiesHost) and tell a PassObserver what happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pc/program_end.h"

namespace passes {

// The result file a test program leaves in the current directory.
constexpr const char* kResultFile = "kv&&vvvq.$$$";
constexpr double kDhrystonesPerMips = 1757.0;
constexpr float kTestPassFactor = 3.0f;

struct ProgramChoice {
  const char* cpuName;
  const char* program16;
  const char* program32;  // "" below the 80386
  const char* calibration;
};

// The choice for a CPU class 0 to 4 (a class beyond those takes the nearest).
const ProgramChoice& ChooseTestPrograms(int16_t cpuClass);
// An 80386 or later: the class that runs the 32-bit test too.
constexpr bool Is80386OrLater(int16_t cpuClass) { return cpuClass > 2; }

enum class Pass { k16Calibration, k16Test, k32Calibration, k32Test };
constexpr bool IsCalibration(Pass pass) {
  return pass == Pass::k16Calibration || pass == Pass::k32Calibration;
}

// "PROGRAM COUNT" with " > nul" on every pass but the 32-bit calibration.
std::string PassCommandLine(Pass pass, const std::string& program, const std::string& count);

// The largest count the test programs take: they read it as a signed 32-bit integer.
constexpr double kMostLoops = 2147483647.0;

// The test-pass count for a calibration rate: the integer part of rate x 3.0 as a single,
// at most kMostLoops, in decimal with every digit.
std::string TestPassCount(float calibrationRate);
// The count of a test pass that lasts seconds at a calibration rate: the integer part of
// rate x seconds, at least 1 and at most kMostLoops, in decimal with every digit.
std::string TestPassCountFor(double calibrationRate, double seconds);
// The test-pass count of each copy from its calibration rate: TestPassCount of the rate as a
// single, as kvlite sizes its test pass, or with seconds TestPassCountFor.
std::vector<std::string> TestPassCounts(const std::vector<double>& calibrationRates,
                                        std::optional<double> seconds = std::nullopt);

// The rating in MIPS of a test pass's rate in Dhrystones per second: rate / 1757, computed
// in double and kept as a single.
float MipsOf(double rate);

// The number at the start of a text: leading blanks, sign, digits, point and digits,
// exponent; it stops at the first character that does not fit; no number gives 0.
double ConvertNumber(std::string_view text);

// The longest record a test program writes; a longer one is no rate, and a host reads no
// more than one byte past it.
constexpr size_t kLongestRecord = 64;
// A rate in Dhrystones per second is below this, far beyond any machine (about 570 million
// MIPS); a record of more is no rate. The rating, its single-precision MIPS and the count
// sized from it stay finite below it.
constexpr double kLargestRate = 1e12;
// The rate of a record in the form the test programs write it with "%f": digits (no
// leading zero but a lone one), a point and six digits, nothing before or after, above zero
// and below kLargestRate. Nothing for anything else.
std::optional<double> RateOfRecord(std::string_view record);

// The net time in seconds that a test program said it saw in a pass it timed under one tick
// (its line "... the net time of 0.000612 s is under one timer tick ..." on standard error),
// when that time is above zero; nothing for anything else.
std::optional<double> NetTimeUnderOneTick(std::string_view errors);

// How long a pass may run before it is ended: a calibration a minute; a test pass ten times
// its expected length (its loops at the calibrated rate) and half a minute. Only a build of
// kvlite beside the tests compiles in a shorter calibration limit, to reach it quickly.
#ifndef KV_CALIBRATION_LIMIT_SECONDS
#define KV_CALIBRATION_LIMIT_SECONDS 60.0
#endif
constexpr double kCalibrationLimitSeconds = KV_CALIBRATION_LIMIT_SECONDS;
double TestPassLimitSeconds(double loops, double calibrationRate);

// How often a pass is run in all when its program is stopped while it runs, or a test pass
// measured no time at all: the first run and two more.
constexpr int kMostRunsOfAPass = 3;

// A pass that gave no rate.
struct PassFailure : std::runtime_error {
  enum class Kind {
    kStartFailed,      // the command interpreter could not start (startError)
    kCannotStart,      // the system cannot run the program (end.reason)
    kPastTimeLimit,    // it ran past its time limit (limitSeconds) and was ended
    kStoppedTooOften,  // it was stopped during every run of the pass
    kKilled,           // a signal ended it (end.signal, end.reason)
    kNoResult,         // it left no result file
    kFailedStatus,     // it ended with a status other than 0 (end.status)
    kNotARate,         // it ended with status 0, but its record is not a rate
    kUntrusted,        // its rate claims a longer timed loop than its run lasted
    kReplaced,         // its file is no longer the one the run began with (end.reason)
  };
  PassFailure(Kind kind, Pass pass, std::string program);
  Kind kind;
  Pass pass;
  std::string program;
  int copy = 0;         // the copy whose pass gave no rate, from 0
  std::string errors;   // what its program wrote on standard error, where that was kept
  int startError = 0;   // kStartFailed: the error number of the failed start
  int systemError = 0;  // kStartFailed, kCannotStart: the system's errno, where it is known
  pc::ProgramEnd end;   // how the program's last run ended
  double limitSeconds = 0.0;
  // kFailedStatus: it ended with status 2 and an empty record, as a program does that
  // measured no time at all.
  bool measuredNothing = false;
  // kUntrusted: what its record claims, its loops over its rate, and what the system saw of
  // its run from start to end, in seconds.
  double claimedSeconds = 0.0;
  double ranSeconds = 0.0;
};

// The step of the test programs' clock, about 18.2 ticks a second: the most by which the time
// they measured can exceed what the system saw of their run.
constexpr double kClockTickSeconds = 65536.0 / 1193182.0;

// A 32-bit pass whose program the kernel refused as no program it runs (end.no32BitSupport):
// this processor or kernel runs no 32-bit programs, and the machine is rated without VELO*32.
bool KernelRunsNo32BitPrograms(const PassFailure& failure);

// How one run of a pass of loops loops went, judged from how its program ended and the record
// it left (nothing when there was no result file): its rate, or why there is none. The order
// decides what a dialog says: a failed start, the time limit, a signal, no record, the
// exit status, the record's form, and last whether the system saw the program run as long
// as its rate says its timed loop took (loops / rate, at most its wall time and a clock
// tick): a program that only writes a record is not rated. A run whose wall time the host
// does not know is not judged by it. A run during which the program was stopped is judged
// like any other but by its time; RunPasses runs such a pass again.
std::variant<double, PassFailure::Kind> JudgeRun(const pc::CommandResult& result,
                                                 const std::optional<std::string>& record,
                                                 double loops);

// The seconds a rate claims for loops, the net time of its timed loop.
constexpr double ClaimedSeconds(double loops, double rate) { return loops / rate; }

// What the passes need from the program that runs them.
class PassHost {
 public:
  virtual ~PassHost() = default;
  // Runs a command line through the command interpreter and waits for its end, at most
  // limitSeconds (a program still running then is ended with everything it started).
  virtual pc::CommandResult RunCommand(const std::string& commandLine, double limitSeconds) = 0;
  // At most maxBytes of the result file, a regular file reached without following a link;
  // nothing when there is none.
  virtual std::optional<std::string> ReadResultFile(size_t maxBytes) = 0;
  virtual void DeleteResultFile() = 0;
};

// The same for several copies of each pass at once, each in a working folder of its own
// with a result file of its own; copies are numbered from 0.
class CopiesHost {
 public:
  virtual ~CopiesHost() = default;
  virtual int Copies() const = 0;
  // Runs commandLines[i] in copy i's folder, all at once, and waits for every one to end,
  // each at most limitSeconds; a result for each copy.
  virtual std::vector<pc::CommandResult> RunCommands(const std::vector<std::string>& commandLines,
                                                     double limitSeconds) = 0;
  virtual std::optional<std::string> ReadResultFile(int copy, size_t maxBytes) = 0;
  virtual void DeleteResultFile(int copy) = 0;
};

// What the passes tell the program that runs them; every call does nothing unless the
// program wants to know. With copies, PassStarting and PassEnded come once for each copy,
// the others once for the pass.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // A pass is about to run its command line.
  virtual void PassStarting(Pass /*pass*/, const std::string& /*commandLine*/) {}
  // The calibration just run was too short to measure: what it left behind is to go, and
  // it runs again with a larger count while a larger one remains.
  virtual void CalibrationTooShort(Pass /*pass*/) {}
  // The program was stopped while the pass ran, so its time is not the work's: what it
  // left behind is to go, and the pass runs again.
  virtual void PassDisturbed(Pass /*pass*/) {}
  // The test pass just run measured no time at all (the failure says how it ended), and it
  // runs again.
  virtual void PassMeasuredNothing(const PassFailure& /*failure*/) {}
  // A pass of count loops has left its rate in Dhrystones per second.
  virtual void PassEnded(Pass /*pass*/, const std::string& /*count*/, double /*rate*/) {}
};

struct Ratings {
  float rating = 0;  // the last pass's rating: mips32 on an 80386 or later, else mips16
  float mips16 = 0;
  float mips32 = 0;  // 0 below the 80386
};

// What one copy's pass left.
struct CopyRate {
  std::string count;   // the loops it was given
  double rate = 0.0;   // Dhrystones per second
  std::string errors;  // what its program wrote on standard error, where that was kept
  std::optional<pc::ChildUsage> usage;  // its program's processor time, where the host tells
};

// The calibration pass of program in every copy at once, from count: each copy's rate. While
// the fastest copy's pass is too short to measure, the pass runs again, all copies with one
// larger count: sized from the net time a program said it saw, so that the second run is the
// last. Throws PassFailure when a pass gives no rate.
std::vector<double> Calibrate(CopiesHost& host, PassObserver& observer, Pass calibration,
                              const std::string& program, const std::string& count);

// A test pass of program in every copy at once, copy i given counts[i] loops, its time limit
// that of the longest at the copies' calibration rates. A pass in which any copy's program
// was stopped, or measured no time at all (status 2 and an empty record), is run again for
// all, at most kMostRunsOfAPass times in all. Throws PassFailure when a pass gives no rate.
std::vector<CopyRate> RunTestPass(CopiesHost& host, PassObserver& observer, Pass test,
                                  const std::string& program,
                                  const std::vector<std::string>& counts,
                                  const std::vector<double>& calibrationRates);

// Runs the passes of the CPU class with the chosen programs: the 16-bit calibration and
// test, then on an 80386 or later the 32-bit calibration and test. Each pass starts
// without a result file, and none is left when the passes end, however they end. A pass
// whose program was stopped, or a test pass that measured no time at all, is run again, at
// most kMostRunsOfAPass times in all.
// Throws PassFailure when a pass gives no rate.
Ratings RunPasses(PassHost& host, PassObserver& observer, int16_t cpuClass,
                  const ProgramChoice& choice);

}  // namespace passes
