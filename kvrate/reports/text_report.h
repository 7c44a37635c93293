// The plain-text report of a run, complete on its own, and its final line (all that
// --quiet prints).
#pragma once

#include <string>

#include "kvrate/record/run_record.h"

namespace kv::rate {

// Both tests with their statistics and every rating, each copy's pass, the host block, and
// the final line; every line fits 80 columns but a long value that has no blank to break at.
// With charts, each test's chart of its ratings follows its block.
std::string TextReport(const RunRecord& run, bool charts = false);

// "VELO*16 16822.4 MIPS, VELO*32 17012.3 MIPS", a missing test as "VELO*32 missing"; a test
// that was not asked for is left out.
std::string FinalLine(const RunRecord& run);

}  // namespace kv::rate
