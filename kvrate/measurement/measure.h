// kvrate's measurement with the passes that kvlite runs: for each test asked for, the
// calibration of its program in every copy at once, then test passes until the ratings asked
// for are made (--repeat N, or --until-stable PCT up to --max-repeat), each rating the sum of
// its copies' MIPS. A 32-bit program that cannot start leaves VELO*32 missing with the
// system's reason; any other pass without a rate ends the measurement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvrate/record/run_record.h"
#include "passes/passes.h"

namespace kv::rate {

// What the measurement tells while it runs, for the progress line.
class MeasureObserver {
 public:
  virtual ~MeasureObserver() = default;
  // A pass begins: its label ("VELO*16 rating 2 of 10") and how long it should last (none
  // for a calibration, which sizes the passes).
  virtual void PassBegins(const std::string& /*label*/, std::optional<double> /*expectedSeconds*/) {
  }
  // A test pass measured no rate (its program ended with status 2 and an empty record, as
  // one does whose clock gave no net time) and runs again: what happened, for a warning line.
  virtual void PassRunsAgain(const std::string& /*what*/) {}
};

// The host of the passes, and what it saw of the machine over each run of them.
class MeasureHost : public passes::CopiesHost {
 public:
  // The machine over the last RunCommands; none where the host does not watch it.
  virtual std::optional<PassConditions> LastConditions() const { return std::nullopt; }
};

struct MeasureSetup {
  int16_t cpuClass = 0;
  RunOptions options;           // with --copies all resolved to its count
  std::vector<int> processors;  // each copy's processor when pinned; empty for none
};

// The rating of one copy's test pass, as kvlite rates a pass: the rate / 1757 as a single.
CopyPass CopyPassOf(const passes::CopyRate& rate, int copy, const std::string& program,
                    std::optional<int> processor);

// What went wrong in a pass without a rate, for kvrate's error line: the program, what it
// did, in which pass (and which copy of several), and the first line it wrote on standard
// error. "kv1.exe ended with status 2 in the VELO*16 test pass: KV1.EXE: the work check ..."
std::string PassFailureText(const passes::PassFailure& failure, int copies);

// The exit status of a pass without a rate: kFailed when the system could not start the
// program for itself (lack of memory), else kNoResult.
ExitStatus StatusOf(const passes::PassFailure& failure);

// Measures the tests of setup into run.velo16 and run.velo32 (program, ratings, summary,
// stability, missing) and sets run.cpuName. A test pass that measured no rate runs again, at
// most kMostRunsOfAPass times in all. Throws passes::PassFailure for a pass without a
// rate, but for a 32-bit calibration whose program cannot start.
void Measure(MeasureHost& host, MeasureObserver& observer, const MeasureSetup& setup,
             RunRecord& run);

}  // namespace kv::rate
