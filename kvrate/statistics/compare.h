// The comparison of two runs, A over B, test by test: the ratio of the medians with the 95%
// interval of the ratio (Hodges-Lehmann/Moses on the log ratings), the Mann-Whitney test of
// the ratings, and its text: what the ratings within the two runs say. The decision of
// --fail-below is the gate's, between runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/statistics.h"

namespace kv::rate {

// The interval of the ratio A/B: the Moses interval of the shift of the log ratings,
// exponentiated.
struct RatioInterval {
  double low = 0.0, high = 0.0;
  int lowRank = 0, highRank = 0;  // among the n x m ratios a_i / b_j, sorted
  double confidence = 0.0;
  RankMethod method = RankMethod::kExact;
  bool operator==(const RatioInterval&) const = default;
};

struct TestComparison {
  TestId test = TestId::kVelo16;
  int countA = 0, countB = 0;
  double medianA = 0.0, medianB = 0.0;
  double ratio = 0.0;                     // medianA / medianB
  double ratioEstimate = 0.0;             // Hodges-Lehmann: exp(median of log a_i - log b_j)
  std::optional<RatioInterval> interval;  // none with too few ratings
  RankTest rankTest;
  bool operator==(const TestComparison&) const = default;
};

// A test that only one run has, or that cannot be compared, and why.
struct Uncompared {
  TestId test = TestId::kVelo16;
  std::string why;  // "not rated in B: not asked for (--only 16)"
  bool operator==(const Uncompared&) const = default;
};

struct Comparison {
  std::vector<TestComparison> tests;  // VELO*16 before VELO*32, those both runs rated
  std::vector<Uncompared> uncompared;
  bool operator==(const Comparison&) const = default;
};

// A over B for each test.
Comparison Compare(const RunRecord& a, const RunRecord& b);

// How a run is named in the comparison's text: "run 12" or "file bench8.json".
struct ComparedRun {
  ComparedRun() = default;
  ComparedRun(std::string name, RunRecord record, std::optional<int64_t> historyId = std::nullopt)
      : label(std::move(name)), run(std::move(record)), id(historyId) {}
  std::string label;
  RunRecord run;
  std::optional<int64_t> id;  // its id in the history, for a run from there
};

// The comparison as text: which run is A and which B, then for each test the ratio A/B and
// which way it goes, the interval or the sentence that there are too few ratings for one,
// and the rank test with its method, p and whether the difference is significant.
std::string ComparisonText(const ComparedRun& a, const ComparedRun& b,
                           const Comparison& comparison);

}  // namespace kv::rate
