// The metrics file of a run.
#include "kvrate/reports/prom.h"

#include <cctype>
#include <charconv>

#include "kvrate/reports/json_record.h"
#include "kvrate/reports/replace_file.h"
#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

// A value in its shortest form; a rating, single precision, as its float reads.
std::string Value(double value) {
  // A value that survives the trip to float and back is printed by its float form. The float
  // nearest 0.1, widened to double, would read 0.10000000149011612; as a float it reads 0.1. The
  // double 0.1 itself does not survive the trip and goes to Shortest.
  const float single = static_cast<float>(value);
  if (static_cast<double>(single) != value) return Shortest(value);
  char text[32];
  // to_chars writes no terminating zero, so the string ends at the pointer it returns.
  return std::string(text, std::to_chars(text, text + sizeof text, single).ptr);
}

// help and labels go in as they stand: help must hold no line end, and labels come with their
// braces on and their values already through PromLabelValue.
void Gauge(std::string& text, const std::string& name, const std::string& help,
           const std::string& value, const std::string& labels = "") {
  text += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + labels;
  text += ' ';
  text += value;
  text += '\n';
}

void TestGauges(std::string& text, const TestRecord& t) {
  const std::string test = TestName(t.test);
  std::string prefix = "kirvello_" + test;  // "kirvello_VELO*16"
  // A metric name cannot hold '*'. The test's name must contain one, since erase throws when find
  // returns npos. "kirvello_VELO*16" becomes "kirvello_VELO16", then "kirvello_velo16" in the loop
  // below.
  prefix.erase(prefix.find('*'), 1);
  // tolower is undefined for a negative char, hence the step through unsigned char.
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto gauge = [&](const std::string& suffix, const std::string& help, double value) {
    Gauge(text, prefix + suffix, help + " of the " + test + " ratings of the last kvrate run.",
          Value(value));
  };
  // A test without ratings has its count alone, 0, for an alert to watch.
  if (const Summary* s = SummaryOf(t)) {
    gauge("_mips", "The median in MIPS", s->median);
    gauge("_min_mips", "The smallest in MIPS", s->minimum);
    gauge("_max_mips", "The largest in MIPS", s->maximum);
    // A figure the run does not have is left out, because a 0 would read as a measured value.
    if (s->variation) gauge("_cv_ratio", "The coefficient of variation", *s->variation);
    // With --until-stable the interval whose coverage holds however early it stopped.
    const std::optional<MedianInterval>& interval =
        t.stability && t.stability->sequential ? t.stability->interval : s->interval;
    if (interval) {
      gauge("_interval_low_mips", "The low end of the 95% interval of the median in MIPS",
            interval->low);
      gauge("_interval_high_mips", "The high end of the 95% interval of the median in MIPS",
            interval->high);
    }
  }
  gauge("_ratings", "The number", static_cast<double>(t.ratings.size()));
  // This calls Gauge directly because its help does not end in the lambda's "of the ... ratings"
  // phrase.
  Gauge(text, prefix + "_disturbed_passes",
        "How many of the " + test +
            " passes of the last kvrate run were disturbed (less than 95% of a processor, "
            "steal above 2% or a load above the processors free for it).",
        std::to_string(DisturbedCount(t)));
}

}  // namespace

std::string PromLabelValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

std::string PromText(const RunRecord& run) {
  // The time is parsed before any text is built, so a bad one throws with nothing produced.
  const std::optional<int64_t> started = ParseUtcTime(run.started);
  if (!started) throw RecordError("started \"" + run.started + "\" is not a UTC time");
  std::string text;
  TestGauges(text, run.velo16);
  TestGauges(text, run.velo32);
  Gauge(text, "kirvello_run_timestamp_seconds",
        "The start of the last kvrate run, in seconds since the epoch.", std::to_string(*started));
  Gauge(text, "kirvello_run_duration_seconds",
        "The wall time of the last kvrate run, from its start to its report.",
        Shortest(run.wallSeconds));
  // The two info gauges have the constant value 1; what they tell is in their labels.
  Gauge(text, "kirvello_build_info", "The version of the kvrate that made the last run.", "1",
        "{version=\"" + PromLabelValue(run.build.version) + "\"}");
  Gauge(text, "kirvello_host_info",
        "The processor, kernel and kvrate version of the host of the last kvrate run.", "1",
        "{cpu_model=\"" + PromLabelValue(run.host.processorModel) + "\",kernel=\"" +
            PromLabelValue(run.host.kernel.release) + "\",version=\"" +
            PromLabelValue(run.build.version) + "\"}");
  return text;
}

void WritePromFile(const std::filesystem::path& path, const RunRecord& run) {
  // PromText finishes before ReplaceFile is entered, so a RecordError leaves an earlier metrics
  // file as it was.
  ReplaceFile(path, PromText(run), 0644, "the metrics file");
}

}  // namespace kv::rate
