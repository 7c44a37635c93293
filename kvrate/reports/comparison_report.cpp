// The text and the JSON document of a comparison.
#include "kvrate/reports/comparison_report.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kWidth = 80;

// The pointers lead into the given vector, which must outlive them and not change its size
// meanwhile. The order of the runs is kept.
std::vector<const RunRecord*> RunsOf(const std::vector<ComparedRun>& runs) {
  std::vector<const RunRecord*> records;
  for (const ComparedRun& r : runs) records.push_back(&r.run);
  return records;
}

std::string RunLine(const std::string& name, const ComparedRun& r) {
  return name + ": " + r.label + " (" + r.run.host.hostName + ", " + r.run.started + ")";
}

// Takes a fraction, so 0.0123 gives "1.23%". A figure that is in percent already, such as
// kDefaultRunSpreadPercent, must not go through here.
std::string Percent(double fraction) { return Fixed(fraction * 100.0, 2) + "%"; }

// The paragraph of one test between runs.
std::string BetweenText(const BetweenRuns& b) {
  // The baseline must hold at least one median: the branch for several reads the first one to
  // start its search for the lowest and highest.
  const int k = static_cast<int>(b.baselineMedians.size());
  std::string head = std::string(TestName(b.test)) + ": ";
  if (k == 1) {
    head += "1 baseline run, median " + Fixed(b.center, 1);
  } else {
    double low = b.baselineMedians.front(), high = low;
    for (double m : b.baselineMedians) {
      low = std::min(low, m);
      high = std::max(high, m);
    }
    head += std::to_string(k) + " baseline runs, medians " + Fixed(low, 1) + " to " +
            Fixed(high, 1) + ", geometric mean " + Fixed(b.center, 1);
  }
  head += "; A " + Fixed(b.runMedian, 1) + ", A/B " + Fixed(b.ratio, 4);
  std::string body;
  // With one baseline run there is nothing to measure a spread between runs from, so the text says
  // that the figure is an assumption. The other branch reads observedSpread directly and so needs
  // it set whenever assumed is false.
  if (b.assumed) {
    body = "the spread between runs is unknown with one baseline run and is taken as " +
           Percent(b.spread) + " (--run-spread, by default " + Shortest(kDefaultRunSpreadPercent) +
           "%)";
  } else {
    body = "spread between runs " + Percent(b.spread) + " (the coefficient of variation of " +
           "their medians " + Percent(*b.observedSpread) + ", at least " + Percent(b.withinFloor) +
           " from the spread within the runs)";
  }
  // The bound is given in MIPS and as a part of the baseline's center: a bound of 97 with a center
  // of 100 reads "0.9700 of B". Zero degrees of freedom stand for the normal quantile. A median
  // equal to the bound is worded as above it.
  body += ": a run like B's lies above " + Fixed(b.lowerBound, 1) + " MIPS (" +
          Fixed(b.lowerBound / b.center, 4) + " of B) with 95% (" +
          (b.degrees == 0 ? std::string("normal quantile")
                          : "Student's t, " + std::to_string(b.degrees) +
                                (b.degrees == 1 ? " degree" : " degrees") + " of freedom") +
          "); A lies " + (b.runMedian < b.lowerBound ? "below" : "above") + " it";
  std::string text = Wrapped("", head, kWidth) + "\n" + Wrapped("  ", body, kWidth) + "\n";
  // The same judgement on processor time has its own center, spread and bound, so it can come out
  // differently from the one on the ratings above it.
  if (b.processorTime) {
    const Bound& p = *b.processorTime;
    text += Wrapped("  ",
                    "in processor time (each rating over its programs' share of a processor): "
                    "A/B " +
                        Fixed(p.ratio, 4) + ", spread " + Percent(p.spread) + ", bound " +
                        Fixed(p.lowerBound / p.center, 4) + " of B; A lies " +
                        (p.runMedian < p.lowerBound ? "below" : "above") + " it",
                    kWidth) +
            "\n";
  }
  return text;
}

Json RunJson(const ComparedRun& r) {
  return {{"label", r.label},
          {"host", r.run.host.hostName},
          {"started", r.run.started},
          {"labels", r.run.labels}};
}

// An unset value becomes null instead of dropping its key, so the document has the same keys for
// every comparison.
template <class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

Json WithinJson(const TestComparison& c) {
  // A default Json is null, and it stays so when the comparison has no interval.
  Json interval;
  if (c.interval)
    interval = {{"low", c.interval->low},
                {"high", c.interval->high},
                {"low_rank", c.interval->lowRank},
                {"high_rank", c.interval->highRank},
                {"confidence", c.interval->confidence},
                {"method", c.interval->method == RankMethod::kExact ? "exact" : "normal"}};
  return {{"count_b", c.countB},
          {"median_b", c.medianB},
          {"ratio", c.ratio},
          {"ratio_estimate", c.ratioEstimate},
          {"interval", interval},
          {"rank_test",
           {{"u", c.rankTest.u},
            {"p", c.rankTest.p},
            {"method", c.rankTest.method == RankMethod::kExact ? "exact" : "normal"},
            {"significant", c.rankTest.significant}}}};
}

Json BoundJson(const Bound& b) {
  // Zero degrees are written as null, since the quantile is then the normal one and has none.
  // ratio_bound is the same quotient that BetweenText prints as the part of B.
  return {{"runs", b.baselineMedians.size()},
          {"medians", b.baselineMedians},
          {"center", b.center},
          {"ratio", b.ratio},
          {"observed_spread", OrNull(b.observedSpread)},
          {"within_floor", b.withinFloor},
          {"spread", b.spread},
          {"spread_assumed", b.assumed},
          {"degrees_of_freedom", b.degrees == 0 ? Json() : Json(b.degrees)},
          {"quantile", b.quantile},
          {"lower_bound", b.lowerBound},
          {"ratio_bound", b.lowerBound / b.center}};
}

Json BetweenJson(const BetweenRuns& b) {
  Json between = BoundJson(b);
  // The nested object has the same layout as the one around it, less this key; it is null where
  // processor time was not judged.
  between["processor_time"] = b.processorTime ? BoundJson(*b.processorTime) : Json();
  return between;
}

}  // namespace

// The result is what ComparisonReport and ComparisonJson take beside the same view. The vector of
// pointers is a temporary that lasts until Judge returns.
Judgement JudgeView(const ComparisonView& view) {
  return Judge(view.a.run, RunsOf(view.b), view.runSpread);
}

std::string ComparisonReport(const ComparisonView& view, const Judgement& judgement) {
  std::string text;
  // Ratings are compared one run with another only when the baseline is a single run. With
  // several, the runs are listed instead, followed by the tests that could not be compared, and
  // the medians carry the judgement below.
  if (view.b.size() == 1) {
    text = ComparisonText(view.a, view.b.front(), Compare(view.a.run, view.b.front().run));
  } else {
    text = RunLine("A", view.a) + "\n";
    text += "B: the " + std::to_string(view.b.size()) + " runs of the baseline\n";
    for (const ComparedRun& r : view.b) text += RunLine("  ", r).substr(2) + "\n";
    for (const Uncompared& u : judgement.uncompared) {
      text += '\n';
      text += Wrapped("", std::string(TestName(u.test)) + ": not compared, " + u.why, kWidth);
      text += '\n';
    }
  }
  // The explanation is left out when no test could be judged, as no paragraph would follow it.
  if (!judgement.tests.empty()) {
    text += '\n';
    text += Wrapped("",
                    "Between runs: A's median against the medians of the baseline's runs, and "
                    "the one-sided 95% prediction bound of a run's median from theirs.",
                    kWidth);
    text += '\n';
    for (const BetweenRuns& b : judgement.tests) text += BetweenText(b);
  }
  // A verdict is given only when a limit was asked for.
  if (view.failBelow) {
    text += '\n';
    text += GateVerdictText(judgement, *view.failBelow, view.aName, view.bName);
  }
  return text;
}

std::string ComparisonJson(const ComparisonView& view, const Judgement& judgement) {
  // Made an array explicitly, as are the two lists below, so that an empty one is written as []
  // and not as null.
  Json tests = Json::array();
  std::optional<Comparison> within;
  if (view.b.size() == 1) within = Compare(view.a.run, view.b.front().run);
  for (const BetweenRuns& b : judgement.tests) {
    Json test = {{"name", TestName(b.test)}, {"median_a", b.runMedian}};
    // Stays null with several baseline runs, and also when the single run's comparison does not
    // hold this test.
    Json w;
    if (within)
      for (const TestComparison& c : within->tests)
        if (c.test == b.test) w = WithinJson(c);
    test["within_runs"] = w;
    test["between_runs"] = BetweenJson(b);
    // Null means that no limit was given, which a reader must tell apart from false, a test that
    // passed its limit.
    test["below"] = view.failBelow ? Json(IsBelow(b, *view.failBelow)) : Json();
    tests.push_back(test);
  }
  Json uncompared = Json::array();
  for (const Uncompared& u : judgement.uncompared)
    uncompared.push_back({{"name", TestName(u.test)}, {"why", u.why}});
  Json baseline = Json::array();
  // The baseline is an array even for one run, so readers need no second form.
  for (const ComparedRun& r : view.b) baseline.push_back(RunJson(r));
  // Json is the ordered kind, so the keys come out in the order written here. The "below" at this
  // level is the verdict on the whole judgement, beside the one in each test.
  const Json document = {
      {"schema", kComparisonSchema},
      {"program", "kvrate"},
      {"document", "comparison"},
      {"a", RunJson(view.a)},
      {"b", baseline},
      {"fail_below", OrNull(view.failBelow)},
      {"run_spread", OrNull(view.runSpread)},
      {"default_run_spread", kDefaultRunSpreadPercent},
      {"below", view.failBelow ? Json(IsBelow(judgement, *view.failBelow)) : Json()},
      {"tests", tests},
      {"uncompared", uncompared}};
  // Labels and host names must be valid UTF-8, as dump throws on other bytes.
  return document.dump(2) + "\n";
}

}  // namespace kv::rate
