// The text and the JSON document of a comparison.
#include "kvrate/reports/comparison_report.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

using Json = nlohmann::ordered_json;

// Columns to which the report's paragraphs are wrapped. Lines built by RunLine do not pass through
// Wrapped, so a long label or host name can run past this width.
constexpr size_t kWidth = 80;

// Pointers into the given vector, in its order, so a place in the result is the same place in the
// baseline. They are valid only while that vector is neither destroyed nor resized.
std::vector<const RunRecord*> RunsOf(const std::vector<ComparedRun>& runs) {
  std::vector<const RunRecord*> records;
  for (const ComparedRun& r : runs) records.push_back(&r.run);
  return records;
}

std::string RunLine(const std::string& name, const ComparedRun& r) {
  return name + ": " + r.label + " (" + r.run.host.hostName + ", " + r.run.started + ")";
}

// Takes a fraction, not a percentage: 0.0123 becomes "1.23%". A value already in percent, such as
// kDefaultRunSpreadPercent, would come out a hundred times too large.
std::string Percent(double fraction) { return Fixed(fraction * 100.0, 2) + "%"; }

// Baseline runs by their place, each with the conditions in which it differs from A.
std::string NamesOf(const std::vector<LeftOut>& runs, const std::vector<ComparedRun>& b) {
  std::string text;
  // Each separator goes in front of an entry and is skipped for the first one, which gives
  // "q1.json (d1, d2); q2.json (d3)" with nothing left over at the end, and "" for no runs.
  for (const LeftOut& l : runs) {
    std::string differences;
    for (const ConditionDifference& d : l.differences)
      differences += (differences.empty() ? "" : ", ") + DifferenceText(d);
    // l.run is a place in the whole baseline, not among the medians of the bound, so the caller
    // passes the view's full list. A place outside it makes at() throw.
    text += (text.empty() ? "" : "; ") + b.at(l.run).label + " (" + differences + ")";
  }
  return text;
}

// The paragraph of one test between runs.
std::string BetweenText(const BetweenRuns& b, const std::vector<ComparedRun>& baseline) {
  // The number of medians the bound rests on, which is smaller than the baseline when runs were
  // left out. There must be at least one, because the range below starts from front().
  const int k = static_cast<int>(b.baselineMedians.size());
  std::string head = std::string(TestName(b.test)) + ": ";
  if (k == 1) {
    head += "1 baseline run, median " + Fixed(b.center, 1);
  } else {
    // The medians are not taken to be sorted, so both ends are searched for: 15900, 16100 and
    // 15800 give "15800.0 to 16100.0".
    double low = b.baselineMedians.front(), high = low;
    for (double m : b.baselineMedians) {
      low = std::min(low, m);
      high = std::max(high, m);
    }
    head += std::to_string(k) + " baseline runs, medians " + Fixed(low, 1) + " to " +
            Fixed(high, 1) + ", geometric mean " + Fixed(b.center, 1);
  }
  head += "; A " + Fixed(b.runMedian, 1) + ", A/B " + Fixed(b.ratio, 4);
  std::string text = Wrapped("", head, kWidth) + "\n";
  // The runs' conditions first: they say which runs the bound is of.
  if (b.noLikeRun) {
    text += Wrapped("  ",
                    "no baseline run ran under conditions like A's, which would slow A more: " +
                        NamesOf(b.leftOut, baseline) +
                        "; the bound below is of them all and cannot judge A",
                    kWidth) +
            "\n";
  } else if (!b.leftOut.empty()) {
    // Here the named runs are no longer part of the bound, so k counts the ones that remain. With
    // noLikeRun they still are part of it, which is why the two wordings exclude each other.
    text += Wrapped("  ",
                    "left out, under conditions that would slow A more: " +
                        NamesOf(b.leftOut, baseline) + "; judged on the " + std::to_string(k) +
                        (k == 1 ? " run" : " runs") + " under like conditions",
                    kWidth) +
            "\n";
  }
  // b.differing can also name runs that were left out, and those must not be reported a second
  // time as kept. Runs are matched by place: with 1 left out and 1 and 3 differing, only 3 is
  // named here.
  std::vector<LeftOut> kept;
  for (const LeftOut& d : b.differing)
    if (std::none_of(b.leftOut.begin(), b.leftOut.end(),
                     [&](const LeftOut& l) { return l.run == d.run; }))
      kept.push_back(d);
  if (!kept.empty())
    text += Wrapped("  ",
                    "kept, under conditions that would slow A less, which makes the bound "
                    "cautious: " +
                        NamesOf(kept, baseline),
                    kWidth) +
            "\n";
  std::string body;
  if (b.assumed) {
    // The default is already in percent, so it goes through Shortest and not through Percent,
    // unlike the spread beside it, which is a fraction.
    body = "the spread between runs is unknown with one baseline run and is taken as " +
           Percent(b.spread) + " (--run-spread, by default " + Shortest(kDefaultRunSpreadPercent) +
           "%)";
  } else {
    // observedSpread is read without a check: a bound whose spread is not assumed must carry one.
    body = "spread between runs " + Percent(b.spread) + " (the coefficient of variation of " +
           "their medians " + Percent(*b.observedSpread) + ", at least " + Percent(b.withinFloor) +
           " from the spread within the runs)";
  }
  // The bound is given in MIPS and as a share of the center: 15200 against 16000 reads "0.9500 of
  // B". Zero degrees of freedom stands for the normal quantile. The comparison is strict, so a
  // median equal to the bound is said to lie above it.
  body += ": a run like B's lies above " + Fixed(b.lowerBound, 1) + " MIPS (" +
          Fixed(b.lowerBound / b.center, 4) + " of B) with " + LevelPercent(b.confidence) + " (" +
          (b.degrees == 0 ? std::string("normal quantile")
                          : "Student's t, " + std::to_string(b.degrees) +
                                (b.degrees == 1 ? " degree" : " degrees") + " of freedom") +
          "); A lies " + (b.runMedian < b.lowerBound ? "below" : "above") + " it";
  text += Wrapped("  ", body, kWidth) + "\n";
  // A second bound with its own center, spread and lower bound. Its "below" or "above" comes from
  // these values alone, so A can lie below in MIPS and above in processor time.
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

// The baseline runs counted once: "file ./q1.json is file q1.json again ...".
std::string RepeatsText(const Judgement& judgement, const ComparisonView& view) {
  std::string text;
  // A pair holds the place of the repeated run and the place of the run it repeats, where a
  // negative second value means A.
  for (const auto& [place, of] : judgement.repeats) {
    const std::string& name = view.b.at(place).label;
    // The sign is tested before the cast: -1 turned into size_t would be a huge place, and at()
    // would throw.
    const std::string line =
        of < 0 ? name + " is A itself (the same host, start and ratings): left out of B"
               : name + " is " + view.b.at(static_cast<size_t>(of)).label +
                     " again (the same host, start and ratings): counted once";
    text += Wrapped("", line, kWidth) + "\n";
  }
  return text;
}

// Used for A and for the baseline runs alike, so a reader of the document finds the same keys in
// both.
Json RunJson(const ComparedRun& r) {
  return {{"label", r.label},
          {"host", r.run.host.hostName},
          {"started", r.run.started},
          {"labels", r.run.labels}};
}

// An absent value becomes null, which keeps it apart from a real 0 or an empty text.
template <class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

Json WithinJson(const TestComparison& c) {
  // Starts as null and stays null when there is no interval, so the key is written either way. A
  // brace list of pairs that begin with a string becomes an object, and ordered_json keeps the
  // order in which they are listed.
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

// Serves both the bound in MIPS and the one in processor time, as BetweenRuns can be passed as a
// Bound. ratio_bound is the lower bound over the center, 15200 / 16000 = 0.95, and degrees of 0
// are written as null.
Json BoundJson(const Bound& b) {
  return {{"runs", b.baselineMedians.size()},
          {"medians", b.baselineMedians},
          {"center", b.center},
          {"ratio", b.ratio},
          {"observed_spread", OrNull(b.observedSpread)},
          {"within_floor", b.withinFloor},
          {"spread", b.spread},
          {"spread_assumed", b.assumed},
          {"degrees_of_freedom", b.degrees == 0 ? Json() : Json(b.degrees)},
          {"confidence", b.confidence},
          {"quantile", b.quantile},
          {"lower_bound", b.lowerBound},
          {"ratio_bound", b.lowerBound / b.center}};
}

// These names are values of the document that its readers may match. There is no default case, and
// the last kind leaves the switch for the final return, so a new kind needs its own case or it
// would be written as "governor".
const char* ConditionName(ConditionDifference::Kind kind) {
  using Kind = ConditionDifference::Kind;
  switch (kind) {
    case Kind::kOthersBusy:
      return "others_busy_processors";
    case Kind::kSteal:
      return "steal_percent";
    case Kind::kLoad:
      return "load";
    case Kind::kFrequency:
      return "frequency_mhz";
    case Kind::kMaxFrequency:
      return "max_frequency_mhz";
    case Kind::kGovernor:
      break;
  }
  return "governor";
}

Json DifferingJson(const std::vector<LeftOut>& runs, const std::vector<ComparedRun>& baseline) {
  // Begun as an array and not as a plain Json, so that an empty list is written as [] and not as
  // null.
  Json list = Json::array();
  for (const LeftOut& l : runs) {
    Json differences = Json::array();
    for (const ConditionDifference& d : l.differences) {
      // Governors are compared as text and the other kinds as numbers, so "a" and "b" change their
      // type with the condition. A new kind that holds text must be added to this test.
      const bool governor = d.kind == ConditionDifference::Kind::kGovernor;
      differences.push_back({{"condition", ConditionName(d.kind)},
                             {"a", governor ? Json(d.governorA) : Json(d.a)},
                             {"b", governor ? Json(d.governorB) : Json(d.b)},
                             {"against_a", d.againstRun}});
    }
    list.push_back({{"label", baseline.at(l.run).label}, {"differences", differences}});
  }
  return list;
}

Json BetweenJson(const BetweenRuns& b, const std::vector<ComparedRun>& baseline) {
  // Starts from the bound's own object; the keys assigned next are appended after its keys in this
  // order.
  Json between = BoundJson(b);
  between["processor_time"] = b.processorTime ? BoundJson(*b.processorTime) : Json();
  between["no_like_run"] = b.noLikeRun;
  between["left_out"] = DifferingJson(b.leftOut, baseline);
  between["differing"] = DifferingJson(b.differing, baseline);
  return between;
}

// The verdict on one test, while OutcomeName words the answer for the whole judgement. As in
// ConditionName, a new value without a case would take the text of the last return.
const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kWithin:
      return "within";
    case Verdict::kWithinSpread:
      return "within spread";
    case Verdict::kBelow:
      return "below";
    case Verdict::kNotInProcessorTime:
      return "not in processor time";
    case Verdict::kCannotTellOneRun:
      return "cannot tell from one baseline run";
    case Verdict::kCannotTellConditions:
      break;
  }
  return "cannot tell under unlike conditions";
}

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kBelow:
      return "below";
    case Outcome::kNotBelow:
      return "not below";
    case Outcome::kCannotTell:
      break;
  }
  return "cannot tell";
}

}  // namespace

// The limit of --fail-below plays no part here; it is applied later, when the report or the
// document asks for the verdict. The judgement refers to runs by their place in view.b, so it must
// be shown with the same view, its baseline unchanged.
Judgement JudgeView(const ComparisonView& view) {
  return Judge(view.a.run, RunsOf(view.b), view.runSpread);
}

namespace {

// The baseline runs that count, by place: each distinct one that is not A.
std::vector<size_t> CountedRuns(const ComparisonView& view, const Judgement& judgement) {
  // Keeps the order of the baseline: of three runs where the last repeats the first, the places 0
  // and 1 remain.
  std::vector<size_t> counted;
  for (size_t i = 0; i < view.b.size(); ++i)
    if (std::none_of(judgement.repeats.begin(), judgement.repeats.end(),
                     [&](const std::pair<size_t, int>& r) { return r.first == i; }))
      counted.push_back(i);
  return counted;
}

}  // namespace

std::string ComparisonReport(const ComparisonView& view, const Judgement& judgement) {
  std::string text;
  const std::vector<size_t> counted = CountedRuns(view, judgement);
  // Both sizes are tested because a single baseline run may be A itself. Then no run counts, and
  // the other branch says so through RepeatsText.
  if (view.b.size() == 1 && counted.size() == 1) {
    text = ComparisonText(view.a, view.b.front(), Compare(view.a.run, view.b.front().run));
  } else {
    text = RunLine("A", view.a) + "\n";
    text += "B: the " + std::to_string(view.b.size()) + " runs of the baseline\n";
    for (const ComparedRun& r : view.b) text += RunLine("  ", r).substr(2) + "\n";
    text += RepeatsText(judgement, view);
    if (counted.size() == 1) {
      // One run left: what its ratings and A's say, as for one baseline run.
      const ComparedRun& only = view.b.at(counted.front());
      const std::string within = ComparisonText(view.a, only, Compare(view.a.run, only.run));
      // The place of the second line end. This relies on ComparisonText opening with exactly two
      // lines, one per run; they are cut off because A and the baseline were already named above.
      const size_t runLines = within.find('\n', within.find('\n') + 1);
      text += "\n" + within.substr(runLines + 1);
    } else {
      // Reached with several counted runs and also with none, when the reasons given here stand in
      // place of a comparison.
      for (const Uncompared& u : judgement.uncompared) {
        text += '\n';
        text += Wrapped("", std::string(TestName(u.test)) + ": not compared, " + u.why, kWidth);
        text += '\n';
      }
    }
  }
  if (!judgement.tests.empty()) {
    text += '\n';
    const int tests = static_cast<int>(judgement.tests.size());
    // The confidence named first is that of a single test. With more than one test the sentence
    // adds the level of a false alarm over them together, which is the figure a reader of the gate
    // needs.
    text += Wrapped("",
                    "Between runs: A's median against the medians of the baseline's runs, and "
                    "the one-sided " +
                        LevelPercent(judgement.confidence) +
                        " prediction bound of a run's median from theirs" +
                        (tests > 1 ? ", for each of the " + std::to_string(tests) +
                                         " tests, so that a run like theirs is called below by "
                                         "either with " +
                                         LevelPercent(kGateFalseAlarms) + " at most"
                                   : std::string()) +
                        ".",
                    kWidth);
    text += '\n';
    for (const BetweenRuns& b : judgement.tests) text += BetweenText(b, view.b);
  }
  // The verdict uses the view's names for the two sides, so after a run it can speak of "this
  // run", while the lines above still say A and B.
  if (view.failBelow) {
    text += '\n';
    text += GateVerdictText(judgement, *view.failBelow, view.aName, view.bName);
  }
  return text;
}

std::string ComparisonJson(const ComparisonView& view, const Judgement& judgement) {
  Json tests = Json::array();
  // Filled only when the view holds exactly one baseline run; otherwise within_runs is null for
  // the tests listed.
  std::optional<Comparison> within;
  if (view.b.size() == 1) within = Compare(view.a.run, view.b.front().run);
  for (const BetweenRuns& b : judgement.tests) {
    Json test = {{"name", TestName(b.test)}, {"median_a", b.runMedian}};
    // Tests are matched by identity and not by position, since the two lists need not hold the
    // same ones. Without a match this stays null.
    Json w;
    if (within)
      for (const TestComparison& c : within->tests)
        if (c.test == b.test) w = WithinJson(c);
    test["within_runs"] = w;
    test["between_runs"] = BetweenJson(b, view.b);
    // Null means that no limit was asked for, which a reader must not take for false, the answer
    // that A is not below the limit.
    test["below"] = view.failBelow ? Json(IsBelow(b, *view.failBelow)) : Json();
    test["verdict"] = view.failBelow ? Json(VerdictName(VerdictOf(b, *view.failBelow))) : Json();
    tests.push_back(test);
  }
  Json uncompared = Json::array();
  for (const Uncompared& u : judgement.uncompared)
    uncompared.push_back({{"name", TestName(u.test)}, {"why", u.why}});
  Json baseline = Json::array();
  // Repeated runs are listed here too; the "repeats" list tells which of them were not counted.
  for (const ComparedRun& r : view.b) baseline.push_back(RunJson(r));
  Json repeats = Json::array();
  for (const auto& [place, of] : judgement.repeats)
    repeats.push_back(
        {{"label", view.b.at(place).label},
         {"repeats", of < 0 ? Json("A") : Json(view.b.at(static_cast<size_t>(of)).label)}});
  // The keys are the same whatever was asked, with null for what was not, so a reader need not
  // test whether a key exists. A change to them concerns kComparisonSchema.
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
      {"outcome",
       view.failBelow ? Json(OutcomeName(OutcomeOf(judgement, *view.failBelow))) : Json()},
      {"false_alarms", kGateFalseAlarms},
      {"test_confidence", judgement.confidence},
      {"repeats", repeats},
      {"tests", tests},
      {"uncompared", uncompared}};
  return document.dump(2) + "\n";
}

}  // namespace kv::rate
