// The comparison of two runs by the ratings within them.
#include "kvrate/statistics/compare.h"

#include <cmath>
#include <cstdio>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

// "1 rating", "6 ratings".
std::string Ratings(int count) {
  return std::to_string(count) + (count == 1 ? " rating" : " ratings");
}

constexpr size_t kWidth = 80;

// Gives the first reason that keeps a side out of the comparison, or nothing when the test has
// ratings and each is finite and above 0. CompareTest relies on that: it divides by a median and
// takes the log of every rating.
std::optional<std::string> WhyNotComparable(const TestRecord& t, const char* side) {
  if (t.ratings.empty()) {
    std::string why = std::string("not rated in ") + side;
    if (t.missing) why += ": " + Explain(t.test, *t.missing);
    return why;
  }
  // The negated comparison also catches NaN, which compares false with everything; infinity passes
  // it and needs the isfinite test.
  for (const Rating& r : t.ratings)
    if (!(r.mips > 0.0f) || !std::isfinite(r.mips))
      return std::string("a rating in ") + side + " is not above 0";
  return std::nullopt;
}

// Both sides must have passed WhyNotComparable first. An empty side would make Median throw, and a
// rating of 0 would turn into minus infinity among the logs.
TestComparison CompareTest(const TestRecord& a, const TestRecord& b) {
  const std::vector<double> ratingsA = RatingMips(a), ratingsB = RatingMips(b);
  TestComparison c;
  c.test = a.test;
  c.countA = static_cast<int>(ratingsA.size());
  c.countB = static_cast<int>(ratingsB.size());
  c.medianA = Median(ratingsA);
  c.medianB = Median(ratingsB);
  c.ratio = c.medianA / c.medianB;
  c.rankTest = MannWhitney(ratingsA, ratingsB);

  // The ratio's interval is the shift's interval of the log ratings: a_i / b_j sorts as
  // log a_i - log b_j does.
  std::vector<double> logA, logB;
  for (double r : ratingsA) logA.push_back(std::log(r));
  for (double r : ratingsB) logB.push_back(std::log(r));
  const Shift shift = ShiftOf(logA, logB);
  // This need not equal the ratio of the medians. For A = {1, 2, 9} and B = {1, 4, 5} the medians
  // give 2 / 4 = 0.5, while the middle one of the nine ratios a_i / b_j is 1.
  c.ratioEstimate = std::exp(shift.estimate);
  // Only the two ends go back through exp. It is increasing, so the order of the pairs is
  // unchanged, and the ranks and the coverage found on the logs hold for the ratios as they are.
  if (shift.interval)
    c.interval = RatioInterval{std::exp(shift.interval->low), std::exp(shift.interval->high),
                               shift.interval->lowRank,       shift.interval->highRank,
                               shift.interval->confidence,    shift.interval->method};
  return c;
}

const char* MethodName(RankMethod method) {
  return method == RankMethod::kExact ? "exact" : "normal approximation";
}

// The sign is dropped because Direction puts it into words: a ratio of 0.988 gives -0.012, printed
// as "1.20%" and followed by "slower".
std::string Percent(double fraction) { return Fixed(std::fabs(fraction) * 100.0, 2) + "%"; }

// "A is 4.70% faster than B", "A is 1.20% slower than B", "A's median equals B's".
std::string Direction(double ratio, const std::string& a, const std::string& b) {
  if (ratio == 1.0) return a + "'s median equals " + b + "'s";
  return a + " is " + Percent(ratio - 1.0) + (ratio > 1.0 ? " faster" : " slower") + " than " + b;
}

// Four decimals would show a very small p as 0.0000, as if it were exactly zero, so a bound is
// printed instead.
std::string PValue(double p) { return p < 0.0001 ? "p < 0.0001" : "p = " + Fixed(p, 4); }

std::string RunLine(const char* name, const ComparedRun& r) {
  return std::string(name) + ": " + Printable(r.label) + " (" + Printable(r.run.host.hostName) +
         ", " + Printable(r.run.started) + ")\n";
}

}  // namespace

Comparison Compare(const RunRecord& a, const RunRecord& b) {
  Comparison comparison;
  // The fixed order of the ids keeps VELO*16 before VELO*32 in both lists, and each test lands in
  // exactly one of them.
  for (TestId id : {TestId::kVelo16, TestId::kVelo32}) {
    const TestRecord& ta = id == TestId::kVelo16 ? a.velo16 : a.velo32;
    const TestRecord& tb = id == TestId::kVelo16 ? b.velo16 : b.velo32;
    std::optional<std::string> why = WhyNotComparable(ta, "A");
    // B is looked at only when A gave no reason, so a test that fails on both sides is reported
    // with A's reason alone.
    if (!why) why = WhyNotComparable(tb, "B");
    if (why)
      comparison.uncompared.push_back({id, *why});
    else
      comparison.tests.push_back(CompareTest(ta, tb));
  }
  return comparison;
}

std::string ComparisonText(const ComparedRun& a, const ComparedRun& b,
                           const Comparison& comparison) {
  std::string text = RunLine("A", a) + RunLine("B", b);
  text += Wrapped("",
                  "Ratios are A/B of the median MIPS, above 1 where A is faster; the interval "
                  "is the Hodges-Lehmann/Moses interval of the ratio, the test the "
                  "Mann-Whitney rank test of the ratings, two-sided.",
                  kWidth) +
          "\n";
  for (const TestComparison& c : comparison.tests) {
    text += std::string("\n") + TestName(c.test) + ": A/B = " + Fixed(c.ratio, 4) + ", " +
            Direction(c.ratio, "A", "B") + "\n";
    text += "  medians " + Fixed(c.medianA, 1) + " MIPS (A, " + Ratings(c.countA) + ") and " +
            Fixed(c.medianB, 1) + " MIPS (B, " + Ratings(c.countB) + ")\n";
    if (c.interval)
      text += "  95% interval of A/B: " + Fixed(c.interval->low, 4) + " to " +
              Fixed(c.interval->high, 4) + " (" + MethodName(c.interval->method) + ", " +
              CoveragePercent(c.interval->confidence) + "); Hodges-Lehmann " +
              Fixed(c.ratioEstimate, 4) + "\n";
    else
      text += "  too few ratings for a 95% interval of A/B; Hodges-Lehmann " +
              Fixed(c.ratioEstimate, 4) + "\n";
    char pairs[32];
    // U can end in a half, since a tied pair counts as one half; %g prints 17.5 as it is and 18
    // without decimals. The total is the number of pairs, 6 x 6 = 36 for six ratings on each side.
    std::snprintf(pairs, sizeof pairs, "%g of %d", c.rankTest.u, c.countA * c.countB);
    text += Wrapped("  ",
                    "Mann-Whitney U = " + std::string(pairs) + " pairs, " + PValue(c.rankTest.p) +
                        " (" + MethodName(c.rankTest.method) +
                        "): " + (c.rankTest.significant ? "" : "not ") + "significant (5% level)",
                    kWidth) +
            "\n";
  }
  // These follow all compared tests, so a VELO*16 that could not be compared is printed after a
  // VELO*32 that was.
  for (const Uncompared& u : comparison.uncompared)
    text += std::string("\n") +
            Wrapped("", std::string(TestName(u.test)) + ": not compared, " + u.why, kWidth) + "\n";
  return text;
}

}  // namespace kv::rate
