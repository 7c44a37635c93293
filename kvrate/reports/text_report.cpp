// The plain-text report: the tests, their ratings and passes, and the host.
#include "kvrate/reports/text_report.h"

#include <cstdio>

#include "kvrate/reports/chart.h"
#include "kvrate/reports/text_format.h"
#include "passes/passes.h"

namespace kv::rate {

namespace {

constexpr size_t kWidth = 80;

std::string Mips(double mips) { return Fixed(mips, 1); }

std::string Percent(double fraction) { return Fixed(fraction * 100.0, 1) + "%"; }

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string SignedPercent(double value, double median) {
  const double percent = (value - median) * 100.0 / median;
  return std::string(percent >= 0 ? "+" : "") + Fixed(percent, 1) + "%";
}

std::string IntervalLine(const Summary& s) {
  std::string line = "  95% interval of the median: ";
  if (!s.interval) {
    return line + "too few ratings for one (" + std::to_string(s.count) + "; it takes " +
           std::to_string(kFewestForInterval) + ")\n";
  }
  const MedianInterval& i = *s.interval;
  line += Mips(i.low) + " to " + Mips(i.high);
  if (s.median > 0)
    line += " (" + SignedPercent(i.low, s.median) + " " + SignedPercent(i.high, s.median) + ")";
  line += "\n    the ratings ranked " + std::to_string(i.lowRank) + " and " +
          std::to_string(i.highRank) + " by size, coverage " + Percent(i.confidence) + "\n";
  return line;
}

std::string StabilityLine(const Stability& st, int count) {
  std::string line = "  stable within +-" + Shortest(st.targetPercent) + "%: ";
  line += st.reached ? "reached" : "not reached";
  if (st.halfWidthPercent)
    line += ", +-" + Fixed(*st.halfWidthPercent, 1) + "% after " + std::to_string(count) +
            (count == 1 ? " rating" : " ratings");
  else
    line += ", no interval after " + std::to_string(count) + (count == 1 ? " rating" : " ratings");
  return line + "\n";
}

std::string OutlierLine(const Summary& s) {
  if (s.mad <= 0.0) return "  outliers: not judged, the median absolute deviation (MAD) is 0\n";
  std::string flagged;
  for (size_t i = 0; i < s.outliers.size(); ++i) {
    if (!s.outliers[i]) continue;
    flagged += (flagged.empty() ? "" : ", ") + std::to_string(i + 1);
  }
  return "  outliers, more than 3 MADs (MAD " + Mips(s.mad) +
         ") from the median: " + (flagged.empty() ? "none" : "rating " + flagged) + "\n";
}

// The table of ratings: one row per rating, and with copies one row per copy under it.
std::string RatingTable(const TestRecord& t, const Summary& s) {
  bool copies = false, pinned = false;
  for (const Rating& r : t.ratings) {
    if (r.copies.size() > 1) copies = true;
    for (const CopyPass& c : r.copies)
      if (c.processor) pinned = true;
  }
  const auto row = [&](const std::string& rating, const std::string& copy, const std::string& cpu,
                       const std::string& mips, const std::string& rate, const std::string& loops,
                       const std::string& seconds, const std::string& note) {
    std::string line = "  " + Padded(rating, 6);
    if (copies) line += "  " + Padded(copy, 4);
    if (pinned) line += "  " + Padded(cpu, 3);
    line += "  " + Padded(mips, 10) + "  " + Padded(rate, 13) + "  " + Padded(loops, 11) + "  " +
            Padded(seconds, 7);
    if (!note.empty()) line += "  " + note;
    return WithoutTrailingBlanks(line) + "\n";
  };
  std::string text = row("rating", "copy", "cpu", "MIPS", "Dhrystones/s", "loops", "seconds", "");
  std::string warnings;
  for (size_t i = 0; i < t.ratings.size(); ++i) {
    const Rating& r = t.ratings[i];
    const std::string note = s.outliers[i] ? "outlier" : "";
    const std::string number = std::to_string(i + 1);
    const auto passRow = [&](const CopyPass& c, const std::string& ratingCell,
                             const std::string& copyCell, const std::string& rowNote) {
      std::string line = row(ratingCell, copyCell, c.processor ? std::to_string(*c.processor) : "",
                             Mips(c.mips), Fixed(c.dhrystonesPerSecond, 1), std::to_string(c.loops),
                             Fixed(c.seconds, 3), rowNote);
      if (!c.warning.empty())
        line +=
            Wrapped("          " + c.program + " warned: ", Printable(c.warning), kWidth) + "\n";
      return line;
    };
    if (r.copies.size() == 1 && !copies) {
      text += passRow(r.copies.front(), number, "", note);
      continue;
    }
    text += row(number, "sum", "", Mips(r.mips), "", "", "", note);
    for (const CopyPass& c : r.copies) text += passRow(c, "", std::to_string(c.copy), "");
  }
  return text;
}

// The line that says a test pass was held to the most loops the test programs take, or "".
std::string CappedLine(const TestRecord& t, const RunOptions& options) {
  for (const Rating& r : t.ratings)
    for (const CopyPass& c : r.copies) {
      if (static_cast<double>(c.loops) < passes::kMostLoops) continue;
      std::string line = "the test pass is held to " + std::to_string(c.loops) +
                         " loops, the most the test programs take";
      if (options.seconds)
        line += ", and lasts less than the " + Shortest(*options.seconds) + " s asked";
      return Wrapped("  ", line, kWidth) + "\n";
    }
  return "";
}

std::string TestBlock(const TestRecord& t, const RunOptions& options) {
  std::string name = TestName(t.test);
  if (t.missing)
    return Wrapped(name + "  missing: ", Printable(Explain(t.test, *t.missing)), kWidth) + "\n";
  const Summary* summary = SummaryOf(t);
  if (summary == nullptr) return name + "  no ratings\n";
  const Summary& s = *summary;
  std::string head = name + "  " + Mips(s.median) + " MIPS, ";
  head += s.count == 1 ? "1 rating" : "the median of " + std::to_string(s.count) + " ratings";
  head += " of " + t.program;
  const size_t copies = t.ratings.front().copies.size();
  if (copies > 1) head += ", each the sum of " + std::to_string(copies) + " copies";
  std::string text = Wrapped("", head, kWidth) + "\n";
  text += "  minimum " + Mips(s.minimum) + "  maximum " + Mips(s.maximum) + "  mean " +
          Mips(s.mean) + "  CV " +
          (s.variation ? Percent(*s.variation) : std::string("none with one rating")) + "\n";
  text += IntervalLine(s);
  if (t.stability) text += StabilityLine(*t.stability, s.count);
  text += OutlierLine(s);
  text += RatingTable(t, s);
  text += CappedLine(t, options);
  return text;
}

std::string HostLine(const std::string& label, const std::string& value) {
  std::string prefix = "  " + label;
  prefix.resize(17, ' ');
  return Wrapped(prefix, value.empty() ? "not given by the system" : Printable(value), kWidth) +
         "\n";
}

std::string HostBlock(const RunRecord& run) {
  const HostFacts& h = run.host;
  std::string text = "Host\n";
  text += HostLine("host name", h.hostName);
  text += HostLine("processor", h.processorModel);
  text += HostLine("CPU class", std::to_string(run.cpuClass) + " (" + run.cpuName + ")");
  std::string processors =
      h.onlineProcessors > 0 ? std::to_string(h.onlineProcessors) + " online" : "";
  if (!h.usableProcessors.empty()) {
    processors += (processors.empty() ? "" : ", ") + std::to_string(h.usableProcessors.size()) +
                  " usable by kvrate (" + ProcessorList(h.usableProcessors) + ")";
  }
  text += HostLine("processors", processors);
  std::string frequency;
  if (h.frequencyMhz) frequency = Fixed(*h.frequencyMhz, 0) + " MHz";
  if (h.maxFrequencyMhz)
    frequency +=
        (frequency.empty() ? "at most " : " of at most ") + Fixed(*h.maxFrequencyMhz, 0) + " MHz";
  if (!frequency.empty() && h.describedProcessor)
    frequency += " on processor " + std::to_string(*h.describedProcessor);
  text += HostLine("frequency", frequency);
  text += HostLine("governor", h.governor);
  const KernelNames& k = h.kernel;
  std::string kernel = k.name;
  for (const std::string* part : {&k.release, &k.version, &k.machine})
    if (!part->empty()) kernel += (kernel.empty() ? "" : " ") + *part;
  text += HostLine("kernel", kernel);
  text += HostLine("load average",
                   h.loadBefore
                       ? Fixed(h.loadBefore->one, 2) + " " + Fixed(h.loadBefore->five, 2) + " " +
                             Fixed(h.loadBefore->fifteen, 2) + " (1, 5, 15 min) before the run"
                       : "");
  const Hypervisor& v = h.hypervisor;
  std::string signs;
  if (v.cpuFlag) signs = "the processor's hypervisor flag";
  if (!v.type.empty()) signs += (signs.empty() ? "" : "; ") + ("/sys/hypervisor " + v.type);
  const std::string dmi =
      v.dmiVendor + (v.dmiVendor.empty() || v.dmiProduct.empty() ? "" : " ") + v.dmiProduct;
  if (!dmi.empty()) signs += (signs.empty() ? "" : "; ") + ("firmware " + dmi);
  text += HostLine("hypervisor", std::string(v.detected ? "yes" : "none seen") +
                                     (signs.empty() ? "" : " (" + signs + ")"));
  text += HostLine("kvrate", run.build.version);
  text += HostLine("compiler", run.build.compiler);
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    if (t->program.empty() || t->missing) continue;
    for (const ProgramBuild& p : run.build.programs)
      if (p.program == t->program) text += HostLine(p.program, p.flags);
  }
  const std::string options = OptionsText(run.options);
  text += HostLine("options", options.empty() ? "none" : options);
  text += HostLine("test pass", PassLengthText(run.options));
  return text;
}

}  // namespace

std::string TextReport(const RunRecord& run, bool charts) {
  std::string text = "kvrate " + run.build.version + ", run of " + run.started + ", " +
                     Fixed(run.wallSeconds, 1) + " s\n";
  text += "Ratings in MIPS: Dhrystones per second / 1757\n\n";
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    text += TestBlock(*t, run.options) + "\n";
    if (const std::string chart = charts ? RatingChart(*t) : ""; !chart.empty())
      text += chart + "\n";
  }
  text += HostBlock(run) + "\n";
  return text + FinalLine(run) + "\n";
}

std::string FinalLine(const RunRecord& run) {
  std::string line;
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    std::string part;
    if (t->missing && t->missing->why == Absence::kNotAsked) continue;
    if (const Summary* s = SummaryOf(*t))
      part = std::string(TestName(t->test)) + " " + Mips(s->median) + " MIPS";
    else
      part = std::string(TestName(t->test)) + " missing";
    line += (line.empty() ? "" : ", ") + part;
  }
  return line;
}

}  // namespace kv::rate
