// The entry of every test program: the command line, the run count, the result file and its
// record, and the exit status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "testprog/run_count.h"

namespace kv {

inline int32_t NUMBER_OF_RUNS;
inline float DHRYSTONES_PER_SECOND;

inline constexpr char kResultFile[] = "KV&&VVVQ.$$$";
inline constexpr char kRefusalSecondLine[] = " It must be invoked by Kirvello.";
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 2;

// How a measurement ended.
enum class Measurement {
  kRate,           // DHRYSTONES_PER_SECOND holds the rate
  kClockUnsteady,  // the clock changed between two reads: no polls-per-tick count
  kNoNetTime,      // the net time was not above zero
};

// `Program` supplies what differs between the builds:
//   kName, kRefusalLine           the program's name and first refusal line
//   IsLeadingSpace(char)          the characters skipped before the run count
//   PROC0()                       the timed run, giving a Measurement
//   ReportFailedWrite(double)     what the program prints when the record cannot be written
template <class Program>
int MAIN(int argc, char** argv) {
  if (argc != 2) {
    std::printf("%s\r\n%s\r\n", Program::kRefusalLine, kRefusalSecondLine);
    return kFailure;
  }
  NUMBER_OF_RUNS = ConvertRunCount(argv[1], Program::IsLeadingSpace);
  // A negative count would run nearly 2^32 iterations and form a negative rate.
  if (NUMBER_OF_RUNS < 0) {
    std::printf("%s\r\n%s\r\n", Program::kRefusalLine, kRefusalSecondLine);
    return kFailure;
  }
  std::FILE* file = std::fopen(kResultFile, "w+");
  if (file == nullptr) return kFailure;

  switch (Program::PROC0()) {
    case Measurement::kRate:
      break;
    case Measurement::kClockUnsteady:
      std::fclose(file);
      std::fprintf(stderr, "%s: the clock changes between two reads; no rate measured\n",
                   Program::kName);
      return kFailure;
    case Measurement::kNoNetTime:
      std::fclose(file);
      std::fprintf(stderr, "%s: the net time is not above zero; no rate measured\n",
                   Program::kName);
      return kFailure;
  }

  // The record is written only when it reaches the file: a failed flush or close is a failed
  // write too, not a success with an empty result file.
  const double rate = DHRYSTONES_PER_SECOND;
  if (std::fprintf(file, "%f", rate) < 0 || std::fflush(file) != 0) {
    Program::ReportFailedWrite(rate);
    std::fclose(file);
    return kFailure;
  }
  if (std::fclose(file) != 0) {
    Program::ReportFailedWrite(rate);
    return kFailure;
  }
  return kSuccess;
}

}  // namespace kv
