// The ratings of a run as CSV.
#include "kvrate/reports/csv_record.h"

#include <charconv>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

constexpr const char* kHeader =
    "schema,started,host,test,program,rating,copy,copies,processor,loops,"
    "dhrystones_per_second,seconds,copy_mips,rating_mips,outlier,warning\n";

std::string ShortestFloat(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

std::string CsvField(const std::string& field) {
  const std::string text = ValidUtf8(field);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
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
      const bool outlier = SummaryOf(*t)->outliers[i];
      for (const CopyPass& c : r.copies) {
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
