// The test passes, as kvlite and kvrate both run them: the test programs and calibration
// count by CPU class, the command lines, the result file and its number, the calibration
// repeated on a machine too fast for its count, the test pass sized from the calibration,
// and the ratings in MIPS. The passes know nothing of a screen: they run their command lines
// through a PassHost and tell a PassObserver what happens.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The test-pass count for a calibration rate: the integer part of rate x 3.0 as a single,
// in decimal with every digit, however large.
std::string TestPassCount(float calibrationRate);

// The number at the start of a text: leading blanks, sign, digits, point and digits,
// exponent; it stops at the first character that does not fit; no number gives 0.
double ConvertNumber(std::string_view text);

// A pass that gave no rate.
struct PassFailure : std::runtime_error {
  enum class Kind {
    kStartFailed,  // the command interpreter could not start the program
    kNoResult,     // the program left no result file
    kEmptyResult,  // the result file holds nothing to read
  };
  PassFailure(Kind kind, Pass pass, std::string program, int startError = 0);
  Kind kind;
  Pass pass;
  std::string program;
  int startError;  // the error number of a failed start
};

// What the passes need from the program that runs them.
class PassHost {
 public:
  virtual ~PassHost() = default;
  // Runs a command line through the command interpreter and waits for its end; 0, or the
  // error number of a failed start.
  virtual int RunCommand(const std::string& commandLine) = 0;
  // The whole result file, or nothing when there is none.
  virtual std::optional<std::string> ReadResultFile() = 0;
  virtual void DeleteResultFile() = 0;
};

// What the passes tell the program that runs them; every call does nothing unless the
// program wants to know.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // A pass is about to run its command line.
  virtual void PassStarting(Pass /*pass*/, const std::string& /*commandLine*/) {}
  // The calibration just run was too short to measure: what it left behind is to go, and
  // it runs again with a larger count while a larger one remains.
  virtual void CalibrationTooShort(Pass /*pass*/) {}
  // A pass of count loops has left its rate in Dhrystones per second.
  virtual void PassEnded(Pass /*pass*/, const std::string& /*count*/, double /*rate*/) {}
};

struct Ratings {
  float rating = 0;  // the last pass's rating: mips32 on an 80386 or later, else mips16
  float mips16 = 0;
  float mips32 = 0;  // 0 below the 80386
};

// Runs the passes of the CPU class with the chosen programs: the 16-bit calibration and
// test, then on an 80386 or later the 32-bit calibration and test. Each pass starts
// without a result file, and none is left when the passes end, however they end.
// Throws PassFailure when a pass gives no rate.
Ratings RunPasses(PassHost& host, PassObserver& observer, int16_t cpuClass,
                  const ProgramChoice& choice);

}  // namespace passes
