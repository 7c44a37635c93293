// --until-stable simulated on seeded normal series of a median 100: the old rule (a look
// after every rating from the third, at the fixed 95% interval) and kvrate's planned looks,
// on the same draws. The unit test judges it and bench_kvrate_gate prints it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/statistics.h"

namespace kv::rate::simulation {

// Normal samples of a median 100 with a coefficient of variation, by Box-Muller on a seeded
// generator, so that every build draws the same numbers.
class Samples {
 public:
  explicit Samples(uint64_t seed) : random_(seed) {}
  double Next(double cv) {
    const double u1 = (static_cast<double>(random_() >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(random_() >> 11) / 9007199254740992.0;
    return 100.0 * (1.0 + cv * std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * M_PI * u2));
  }

 private:
  std::mt19937_64 random_;
};

// What the runs of one rule came to: how many ended with an interval that holds the true
// median 100, how many reached the target, and of those how many hold it.
struct Simulated {
  int runs = 0, covered = 0, reached = 0, coveredReached = 0;
  double ratings = 0.0;  // in all
  double Coverage() const { return static_cast<double>(covered) / runs; }
  double Reached() const { return static_cast<double>(reached) / runs; }
  double CoverageReached() const {
    return reached == 0 ? 0.0 : static_cast<double>(coveredReached) / reached;
  }
};

inline Simulated Simulate(bool planned, double cv, double target, int most, int runs,
                          uint64_t seed) {
  Samples samples(seed);
  const LookPlan plan = PlanLooks(most);
  Simulated s;
  s.runs = runs;
  for (int r = 0; r < runs; ++r) {
    TestRecord t = Blank(TestId::kVelo16);
    for (int n = 1; n <= most; ++n) {
      t.ratings.push_back(RatingOf({}));
      t.ratings.back().mips = static_cast<float>(samples.Next(cv));
      const bool look =
          planned ? std::find(plan.counts.begin(), plan.counts.end(), n) != plan.counts.end()
                  : n >= 3 || n == most;
      if (!look) continue;
      Conclude(t, target, most, planned ? StabilityRule::kSequential : StabilityRule::kFixed);
      if (t.stability->reached) break;
    }
    const Stability& st = *t.stability;
    const bool covers = st.interval && st.interval->low <= 100.0 && st.interval->high >= 100.0;
    s.covered += covers ? 1 : 0;
    s.reached += st.reached ? 1 : 0;
    s.coveredReached += covers && st.reached ? 1 : 0;
    s.ratings += static_cast<double>(t.ratings.size());
  }
  return s;
}

}  // namespace kv::rate::simulation
