// The ratings, summaries and missing tests of a run record.
#include "kvrate/record/run_record.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

// Adds up in double and rounds to float once at the end, so a single copy's float comes back
// unchanged. The sum is taken before the copies are moved into the rating; after the move the
// argument has nothing dependable left to add. No copies give a rating of 0.
Rating RatingOf(std::vector<CopyPass> copies) {
  Rating rating;
  double sum = 0.0;
  for (const CopyPass& c : copies) sum += c.mips;
  rating.copies = std::move(copies);
  rating.mips = static_cast<float>(sum);
  return rating;
}

std::string Explain(TestId test, const Missing& missing) {
  std::string text;
  switch (missing.why) {
    case Absence::kNotAsked:
      // A test is left out because --only named the other one, so a missing VELO*16 is explained
      // by --only 32 and a missing VELO*32 by --only 16.
      text = test == TestId::kVelo16 ? "not asked for (--only 32)" : "not asked for (--only 16)";
      break;
    case Absence::kBelow80386:
      text = "this processor class has no 32-bit test";
      break;
    case Absence::kCannotStart:
      text = "the 32-bit program cannot start on this host";
      break;
  }
  if (!missing.detail.empty()) text += ": " + missing.detail;
  return text;
}

// Keeps the order of the ratings, because the summary's outlier flags are later matched to the
// ratings by index.
std::vector<double> RatingMips(const TestRecord& record) {
  std::vector<double> mips;
  for (const Rating& r : record.ratings) mips.push_back(r.mips);
  return mips;
}

std::optional<double> ProcessorShare(const CopyPass& pass) {
  // Written as a negated comparison so that a NaN wall time is turned away along with zero and
  // negative ones.
  if (!pass.usage || !(pass.usage->wallSeconds > 0.0)) return std::nullopt;
  return (pass.usage->userSeconds + pass.usage->systemSeconds) / pass.usage->wallSeconds;
}

// A rating counts once however many disturbances it lists.
int DisturbedCount(const TestRecord& record) {
  int count = 0;
  for (const Rating& r : record.ratings) count += r.disturbances.empty() ? 0 : 1;
  return count;
}

namespace {

// The wider side of an interval in percent of the median; none with a median not above 0.
std::optional<double> WiderSidePercent(const MedianInterval& interval, double median) {
  if (!(median > 0.0)) return std::nullopt;
  // With a median of 200 and an interval from 198 to 203 the sides are 2 and 3, so the result is 3
  // * 100 / 200 = 1.5 percent.
  return std::max(median - interval.low, interval.high - median) * 100.0 / median;
}

Stability SequentialStability(std::span<const double> mips, double median, double target,
                              int maxRepeat) {
  // The looks are planned from the most ratings allowed, not from the number made so far, so the
  // confidence of a look does not depend on where the run stops.
  const LookPlan plan = PlanLooks(maxRepeat);
  Stability st;
  st.targetPercent = target;
  st.looks = static_cast<int>(plan.counts.size());
  st.interval = MedianIntervalOf(mips, plan.lookConfidence);
  if (st.interval) st.halfWidthPercent = WiderSidePercent(*st.interval, median);
  // Without an interval there is no half-width, and the target counts as not reached. A half-width
  // equal to the target reaches it.
  st.reached = st.halfWidthPercent && *st.halfWidthPercent <= target;
  return st;
}

}  // namespace

void Conclude(TestRecord& record, std::optional<double> untilStable, int maxRepeat,
              StabilityRule rule) {
  // Both results are cleared first, so a record concluded again, or emptied of ratings, keeps no
  // figures from before. Call this after every change to the ratings, or SummaryOf may throw.
  record.summary.reset();
  record.stability.reset();
  if (record.ratings.empty()) return;
  const std::vector<double> mips = RatingMips(record);
  record.summary = Summarize(mips);
  if (!untilStable) return;
  if (rule == StabilityRule::kSequential) {
    record.stability = SequentialStability(mips, record.summary->median, *untilStable, maxRepeat);
    return;
  }
  // The fixed rule reuses the summary's own interval and plans no looks, so looks stays 0.
  Stability st;
  st.targetPercent = *untilStable;
  st.reached = IsStable(*record.summary, *untilStable);
  st.halfWidthPercent = HalfWidthPercent(*record.summary);
  st.interval = record.summary->interval;
  st.sequential = false;
  record.stability = st;
}

// The pointer leads into the record and lasts only as long as its summary does. The match is
// judged by the two sizes; the one of outliers also lets callers index the flags by rating.
const Summary* SummaryOf(const TestRecord& record) {
  if (record.ratings.empty()) return nullptr;
  if (!record.summary || record.summary->count != static_cast<int>(record.ratings.size()) ||
      record.summary->outliers.size() != record.ratings.size())
    throw std::logic_error(std::string("the ratings of ") + TestName(record.test) +
                           " are not concluded");
  return &*record.summary;
}

std::vector<std::string> Doubts(const RunRecord& run) {
  std::vector<std::string> doubts;
  // Both tests are added together before the clause is written, so two disturbed passes among six
  // of each test read "2 of 12 passes disturbed".
  int disturbed = 0, passes = 0;
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    disturbed += DisturbedCount(*t);
    passes += static_cast<int>(t->ratings.size());
  }
  if (disturbed > 0)
    doubts.push_back(std::to_string(disturbed) + " of " + std::to_string(passes) +
                     (passes == 1 ? " pass" : " passes") + " disturbed");
  for (const TestRecord* t : {&run.velo16, &run.velo32})
    if (t->stability && !t->stability->reached)
      doubts.push_back(std::string(TestName(t->test)) + " not stable within +-" +
                       Shortest(t->stability->targetPercent) + "%");
  return doubts;
}

// Only a program that could not start changes the status; a test not asked for, or one the
// processor class lacks, still ends as kRated.
ExitStatus StatusOf(const RunRecord& run) {
  for (const TestRecord* t : {&run.velo16, &run.velo32})
    if (t->missing && t->missing->why == Absence::kCannotStart) return ExitStatus::kNo32Bit;
  return ExitStatus::kRated;
}

std::string UtcTime(int64_t secondsSinceEpoch) {
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<int64_t> ParseUtcTime(const std::string& utc) {
  std::tm parts{};
  // strptime returns where it stopped reading, so anything but the terminator there means trailing
  // text, and the time is refused.
  const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC whatever the local zone, and carries impossible dates over: 31
  // April becomes 1 May, which then no longer matches the input when written back.
  const int64_t seconds = timegm(&parts);
  // strptime takes fields of any width and a day 31 of April; only the one form reads back.
  if (UtcTime(seconds) != utc) return std::nullopt;
  return seconds;
}

}  // namespace kv::rate
