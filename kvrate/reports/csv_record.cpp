// The ratings of a run as CSV.
#include "kvrate/reports/csv_record.h"

#include <charconv>
#include <type_traits>

#include "kvrate/reports/text_format.h"
#include "kvrate/statistics/disturbance.h"

namespace kv::rate {

namespace {

// Flattens a run into CSV text: CsvRecord walks the velo16 ratings, then the velo32 ones, and
// appends one row per copy's pass, so the facts of the run and of the rating repeat on the rows of
// its copies. Values become text through the helpers below, and CsvField quotes each one before it
// is joined. An absent value leaves its field empty, which keeps it apart from a measured 0. The
// column names here and the fields array in CsvRecord match by position alone, so a new column
// goes into both at the same place.
constexpr const char* kHeader =
    "schema,started,host,test,program,rating,copy,copies,processor,loops,"
    "dhrystones_per_second,seconds,copy_mips,rating_mips,outlier,warning,"
    "wall_seconds,user_seconds,system_seconds,processor_share,voluntary_switches,"
    "involuntary_switches,migrations,processor_at_start,processor_at_end,load_at_start,"
    "own_load_at_start,steal_percent,others_busy_processors,disturbed,disturbances\n";

template <class T>
std::string OrEmpty(const std::optional<T>& value) {
  if (!value) return "";
  // std::to_string would give a floating-point value six fixed decimals, 0.5 as 0.500000, so those
  // go to Shortest.
  if constexpr (std::is_floating_point_v<T>)
    return Shortest(*value);
  else
    return std::to_string(*value);
}

std::string ShortestFloat(float value) {
  // The shortest form of a float fits well within 32 characters. to_chars writes no ending zero,
  // so the string is cut at the returned pointer.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

std::string CsvField(const std::string& field) {
  const std::string text = ValidUtf8(field);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  // For example a"b,c becomes "a""b,c": the outer quotes protect the comma, the doubled one stands
  // for a single quote.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvRecord(const RunRecord& run) {
  std::string text = kHeader;
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    for (size_t i = 0; i < t->ratings.size(); ++i) {
      const Rating& r = t->ratings[i];
      // The summary is dereferenced unchecked, so a test with ratings must have been summarised
      // before; outliers is indexed as ratings is.
      const bool outlier = SummaryOf(*t)->outliers[i];
      std::string reasons;
      // Several reasons share one field, joined by "; ".
      for (const Disturbance& d : r.disturbances)
        reasons += (reasons.empty() ? "" : "; ") +
                   DisturbanceText(d, static_cast<int>(run.host.usableProcessors.size()),
                                   static_cast<int>(r.copies.size()));
      const std::optional<PassConditions>& m = r.conditions;
      for (const CopyPass& c : r.copies) {
        const std::optional<pc::ChildUsage>& u = c.usage;
        const std::string fields[] = {
            std::to_string(run.schema),
            run.started,
            run.host.hostName,
            TestName(t->test),
            c.program,
            std::to_string(i + 1),
            std::to_string(c.copy),
            std::to_string(r.copies.size()),
            c.processor ? std::to_string(*c.processor) : "",
            std::to_string(c.loops),
            Shortest(c.dhrystonesPerSecond),
            Shortest(c.seconds),
            ShortestFloat(c.mips),
            ShortestFloat(r.mips),
            outlier ? "1" : "0",
            c.warning,
            u ? Shortest(u->wallSeconds) : "",
            u ? Shortest(u->userSeconds) : "",
            u ? Shortest(u->systemSeconds) : "",
            OrEmpty(ProcessorShare(c)),
            u ? std::to_string(u->voluntarySwitches) : "",
            u ? std::to_string(u->involuntarySwitches) : "",
            u ? OrEmpty(u->migrations) : "",
            u ? OrEmpty(u->processorAtStart) : "",
            u ? OrEmpty(u->processorAtEnd) : "",
            m ? OrEmpty(m->loadAtStart) : "",
            m ? OrEmpty(m->ownLoadAtStart) : "",
            m ? OrEmpty(m->stealPercent) : "",
            m ? OrEmpty(m->othersBusy) : "",
            r.disturbances.empty() ? "0" : "1",
            reasons,
        };
        for (size_t k = 0; k < std::size(fields); ++k)
          text.append(k == 0 ? "" : ",").append(CsvField(fields[k]));
        text += "\n";
      }
    }
  }
  return text;
}

}  // namespace kv::rate
