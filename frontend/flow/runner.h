// The test runner: the test programs and counts by CPU class, the calibration and test
// passes through the command interpreter, the result file and the MIPS ratings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/screen/session.h"

namespace kv {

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

const ProgramChoice& ChooseTestPrograms(int16_t cpuClass);

enum class Pass { k16Calibration, k16Test, k32Calibration, k32Test };

// "PROGRAM COUNT" with " > nul" on every pass but the 32-bit calibration.
std::string PassCommandLine(Pass pass, const std::string& program, const std::string& count);

// The test-pass count for a calibration rate: the integer part of rate x 3.0 as a single,
// in decimal with every digit, however large.
std::string TestPassCount(float calibrationRate);

// The number at the start of a text: leading blanks, sign, digits, point and digits,
// exponent; it stops at the first character that does not fit; no number gives 0.
double ConvertNumber(std::string_view text);

// Reads the first line of the result file after a pass of program and converts it:
// error 53 when there is no file (the dialog then names program), 62 when it is empty.
double ReadResult(Session& s, const std::string& program);

// Chooses the programs, checks that they are there, runs the passes and sets cpuName,
// rating, mips16 and mips32; the result file is gone afterwards.
void RunTestPasses(Session& s);

}  // namespace kv
