// The ratings, summaries and missing tests of a run record.
#include "kvrate/record/run_record.h"

#include <ctime>
#include <stdexcept>

namespace kv::rate {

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

std::vector<double> RatingMips(const TestRecord& record) {
  std::vector<double> mips;
  for (const Rating& r : record.ratings) mips.push_back(r.mips);
  return mips;
}

void Conclude(TestRecord& record, std::optional<double> untilStable) {
  record.summary.reset();
  record.stability.reset();
  if (record.ratings.empty()) return;
  const std::vector<double> mips = RatingMips(record);
  record.summary = Summarize(mips);
  if (untilStable)
    record.stability = Stability{*untilStable, IsStable(*record.summary, *untilStable),
                                 HalfWidthPercent(*record.summary)};
}

const Summary* SummaryOf(const TestRecord& record) {
  if (record.ratings.empty()) return nullptr;
  if (!record.summary || record.summary->count != static_cast<int>(record.ratings.size()) ||
      record.summary->outliers.size() != record.ratings.size())
    throw std::logic_error(std::string("the ratings of ") + TestName(record.test) +
                           " are not concluded");
  return &*record.summary;
}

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
  const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  const int64_t seconds = timegm(&parts);
  // strptime takes fields of any width and a day 31 of April; only the one form reads back.
  if (UtcTime(seconds) != utc) return std::nullopt;
  return seconds;
}

}  // namespace kv::rate
