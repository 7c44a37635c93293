// Which passes were disturbed: a pass whose program had less than 95% of a processor, during
// which steal exceeded 2% of the processors' time, or that started with a load average (less
// kvrate's own part of it) above the usable processors less its copies. A disturbed pass is
// marked with its reasons and kept in every figure.
#pragma once

#include <string>

#include "kvrate/record/run_record.h"

namespace kv::rate {

constexpr double kLeastProcessorShare = 0.95;
constexpr double kMostStealPercent = 2.0;

// The reasons why a pass of copies copies was disturbed on a host with usable processors
// kvrate could run on (0 when unknown: no load is judged); none for an undisturbed pass or one
// with nothing to judge by.
std::vector<Disturbance> DisturbancesOf(const Rating& rating, int usable, int copies);

// Judges every rating of both tests of the run.
void JudgeDisturbances(RunRecord& run);

// A reason as the report words it: "copy 2 had 61.2% of a processor", "steal 3.1%",
// "load 15.2 at its start, above 14 (15 usable processors less 1 copy)".
std::string DisturbanceText(const Disturbance& d, int usable, int copies);

}  // namespace kv::rate
