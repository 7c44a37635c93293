// The entry of every test program: the command line, the run count, the result file and its
// record, the work check's and the short pass's reports, and the exit status.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>

#include "testprog/result_file.h"
#include "testprog/run_count.h"
#include "testprog/timing_probe.h"
#include "testprog/work_check.h"

namespace kv {

inline int32_t NUMBER_OF_RUNS;
inline float DHRYSTONES_PER_SECOND;
// The net time of the measurement in seconds, by the program's own clock.
inline double netTime;
// What the work check found when the state after the loop was not a correct run's.
inline Difference workDifference;

inline constexpr char kRefusalSecondLine[] = " It must be invoked by Kirvello.";
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 2;
// A shorter pass spans too few timer ticks for its part-tick counts to give a reliable rate.
inline constexpr double kShortestReliablePass = 0.25;
inline constexpr double kTimerTicksPerSecond = 1193182.0 / 65536;

// How a measurement ended.
enum class Measurement {
  kRate,           // DHRYSTONES_PER_SECOND holds the rate
  kNoTickCounted,  // no whole tick of the clock could be counted: no polls-per-tick count
  kUnderOneTick,   // the net time (netTime) was under one timer tick: no rate it gives holds
  kWrongWork,      // the state after the loop is not that of a correct run: workDifference
};

// Checks the state that the timed loop left against a correct run of NUMBER_OF_RUNS
// iterations, after the timed interval; false, with workDifference set, when it differs.
template <class W>
bool WorkDone(const LoopLocals<W>& locals) {
  auto difference = WorkCheck<W>::FirstDifference(static_cast<uint32_t>(NUMBER_OF_RUNS), locals);
  if (!difference) return true;
  workDifference = std::move(*difference);
  return false;
}

// A measurement that gave no rate, said on standard error with the result file left as the
// front end expects it: empty where a longer pass may give a rate, gone after wrong work.
// The program's status.
template <class Program>
int ReportNoRate(Measurement measurement, ResultFile& result) {
  switch (measurement) {
    case Measurement::kRate:
      break;
    // A measurement without a rate leaves an empty result file, as a program that stopped
    // before its record did: the front end then runs a longer pass.
    case Measurement::kNoTickCounted:
      result.PlaceEmpty();
      std::fprintf(stderr, "%s: no whole tick of the clock could be counted; no rate measured\n",
                   Program::kName);
      return kFailure;
    // Within one tick the clock shows nothing of the interval but its part-tick counts, and
    // a rate formed from them may be many times the true one.
    case Measurement::kUnderOneTick:
      result.PlaceEmpty();
      std::fprintf(stderr, "%s: the net time of %.6f s is under one timer tick; no rate measured\n",
                   Program::kName, netTime);
      return kFailure;
    case Measurement::kWrongWork:
      result.Discard();
      std::fprintf(stderr,
                   "%s: the work check failed: %s is %s, but a correct run of %ld %s leaves %s; "
                   "no rate written\n",
                   Program::kName, workDifference.value.c_str(), workDifference.found.c_str(),
                   static_cast<long>(NUMBER_OF_RUNS),
                   NUMBER_OF_RUNS == 1 ? "iteration" : "iterations",
                   workDifference.expected.c_str());
      return kFailure;
  }
  return kSuccess;
}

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
  // A full disk or a file-size limit fails the write, which then ends with status 2, instead
  // of killing the program.
  signal(SIGXFSZ, SIG_IGN);
  ResultFile result;
  if (!result.Create()) return kFailure;

  if (const Measurement measurement = Program::PROC0(); measurement != Measurement::kRate)
    return ReportNoRate<Program>(measurement, result);

  // The record counts only once it has reached the file under its name: a failed flush, close
  // or rename is a failed write too, not a success without a record.
  const double rate = DHRYSTONES_PER_SECOND;
  if (!result.Place(rate)) {
    Program::ReportFailedWrite(rate);
    return kFailure;
  }
  // No iterations make an exact rate of zero, however short the pass.
  if (NUMBER_OF_RUNS > 0 && netTime < kShortestReliablePass) {
    std::fprintf(stderr,
                 "%s: warning: the pass lasted %.3f s (%.2f timer ticks), under %.2f s: its "
                 "rate is unreliable\n",
                 Program::kName, netTime, netTime * kTimerTicksPerSecond, kShortestReliablePass);
  }
  TimingProbe::Report(Program::kName, netTime);
  return kSuccess;
}

}  // namespace kv
