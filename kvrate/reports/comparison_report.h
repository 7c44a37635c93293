// A run against its baseline as kvrate compare and --baseline show it: with one baseline run,
// what the ratings within the two runs say (the ratio's interval and the rank test); for any
// baseline, the run's median against the baseline runs' medians and the bound a run like
// theirs stays above; the verdict of --fail-below; and the same as one JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kvrate/statistics/compare.h"
#include "kvrate/statistics/gate.h"

namespace kv::rate {

// The version of the comparison document of compare --json.
constexpr int kComparisonSchema = 2;

// How a comparison is shown: the runs, what is judged and what was asked.
struct ComparisonView {
  ComparedRun a;
  std::vector<ComparedRun> b;            // the baseline's runs, oldest first
  std::optional<double> failBelow;       // --fail-below PCT
  std::optional<double> runSpread;       // --run-spread PCT
  std::string aName = "A", bName = "B";  // "this run" and "the baseline" after a run
};

// The judgement of a view.
Judgement JudgeView(const ComparisonView& view);

// The text: which runs A and B are, for one baseline run the comparison of their ratings,
// then for each test the run's median against the baseline runs' medians, and the verdict
// of --fail-below when it is asked for.
std::string ComparisonReport(const ComparisonView& view, const Judgement& judgement);

// The same as one JSON object with a line end.
std::string ComparisonJson(const ComparisonView& view, const Judgement& judgement);

}  // namespace kv::rate
