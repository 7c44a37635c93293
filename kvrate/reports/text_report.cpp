// The plain-text report: the tests, their ratings and passes, and the host.
#include "kvrate/reports/text_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kvrate/reports/chart.h"
#include "kvrate/reports/text_format.h"
#include "kvrate/statistics/disturbance.h"
#include "passes/passes.h"

namespace kv::rate {

namespace {

// The width that running text is wrapped to through Wrapped; table rows are not wrapped and take
// the width of their columns.
constexpr size_t kWidth = 80;

std::string Mips(double mips) { return Fixed(mips, 1); }

std::string Percent(double fraction) { return Fixed(fraction * 100.0, 1) + "%"; }

// Aligns to the right. A text wider than its column is kept whole, so a large figure pushes the
// row out of line instead of losing digits.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The difference from the median in percent of the median: 95 against 100 gives "-5.0%". The plus
// sign is added here, while the minus comes from Fixed. The median must not be 0, which
// IntervalLine checks before calling.
std::string SignedPercent(double value, double median) {
  const double percent = (value - median) * 100.0 / median;
  return std::string(percent >= 0 ? "+" : "") + Fixed(percent, 1) + "%";
}

std::string RatingsCount(int count) {
  return std::to_string(count) + (count == 1 ? " rating" : " ratings");
}

// What a run's interval cannot show: how far the medians of this host's runs lie apart, from
// its earlier runs in the history.
std::string EarlierRunsText(const TestRecord& t, double median) {
  // A first run, or one without a usable history, still gets a sentence, because IntervalLine
  // places this text at the end of its own.
  if (!t.earlierRuns) return "no earlier run of this host in the history shows that spread";
  const EarlierRuns& e = *t.earlierRuns;
  // Three wordings share one ending, the centre appended below: one earlier run, several with a
  // known spread, and several without. The spread is a fraction and is multiplied by 100 here, so
  // 0.012 reads "spread 1.2%".
  std::string text = e.runs == 1 ? "this host's one earlier run with passes of this length had "
                                   "the median "
                                 : "the medians of this host's " + std::to_string(e.runs) +
                                       " earlier runs with passes of this length " +
                                       (e.spread ? "spread " + Fixed(*e.spread * 100.0, 1) +
                                                       "% between runs, geometric mean "
                                                 : std::string("had the geometric mean "));
  text += Mips(e.center);
  // Both values must be above 0 before they are compared as a ratio. The words below and above
  // place the earlier centre in relation to this run: with a median of 110 and a centre of 100 the
  // text says "below".
  if (median > 0 && e.center > 0)
    text += ", " + Fixed(std::fabs(median / e.center - 1.0) * 100.0, 1) + "% " +
            (median >= e.center ? "below" : "above") + " this run's";
  return text;
}

// The interval of the median: the fixed 95% one, or with --until-stable the one its stop was
// judged by, whose level keeps the coverage of the whole procedure at 95%.
std::string IntervalLine(const TestRecord& t, const Summary& s) {
  const std::optional<Stability>& st = t.stability;
  // Stability can be present without being sequential, and then the fixed interval from the
  // summary is the one shown.
  const bool sequential = st && st->sequential;
  const std::optional<MedianInterval>& interval = sequential ? st->interval : s.interval;
  std::string line = "  95% interval of the median: ";
  // The two kinds lack an interval for different reasons: the sequential one has not got enough
  // ratings for the level of its looks, the fixed one has fewer than its own minimum, which the
  // line names.
  if (!interval) {
    if (sequential) return line + "none yet at the looks' level (" + RatingsCount(s.count) + ")\n";
    return line + "too few ratings for one (" + std::to_string(s.count) + "; it takes " +
           std::to_string(kFewestForInterval) + ")\n";
  }
  const MedianInterval& i = *interval;
  line += Mips(i.low) + " to " + Mips(i.high);
  // Without a positive median the percentages are left out, because SignedPercent divides by it;
  // the bounds in MIPS still stand.
  if (s.median > 0)
    line += " (" + SignedPercent(i.low, s.median) + " " + SignedPercent(i.high, s.median) + ")";
  line += "\n";
  // The fixed interval ends here with its ranks and coverage. What follows may dereference st,
  // since sequential is true only when st holds a value.
  if (!sequential)
    return line + "    the ratings ranked " + std::to_string(i.lowRank) + " and " +
           std::to_string(i.highRank) + " by size, coverage " + CoveragePercent(i.confidence) +
           "\n";
  // With a single look there is no repeated testing to account for, so the remark about 95% in all
  // is made only for another number of looks.
  const std::string looks = st->looks == 1 ? "at the one look planned"
                                           : "at each of the " + std::to_string(st->looks) +
                                                 " looks planned, 95% in all however early it "
                                                 "stops";
  return line +
         Wrapped("    ",
                 "the ratings ranked " + std::to_string(i.lowRank) + " and " +
                     std::to_string(i.highRank) + " by size, coverage " +
                     CoveragePercent(i.confidence) + " " + looks +
                     ", of the median of this run's passes under this run's conditions, not of "
                     "a later run's: " +
                     EarlierRunsText(t, s.median),
                 kWidth) +
         "\n";
}

std::string StabilityLine(const Stability& st, int count) {
  // targetPercent and halfWidthPercent are already percentages and are not multiplied by 100,
  // unlike the fractions given to Percent. The target goes through Shortest, so that 2 reads
  // "+-2%" and 0.5 reads "+-0.5%".
  std::string line = "  stable within +-" + Shortest(st.targetPercent) + "%: ";
  // The verdict is read from the record and not worked out again from the half width, so the two
  // parts of the line are independent here.
  line += st.reached ? "reached" : "not reached";
  if (st.halfWidthPercent)
    line += ", +-" + Fixed(*st.halfWidthPercent, 1) + "% after " + RatingsCount(count);
  else
    line += ", no interval after " + RatingsCount(count);
  return line + "\n";
}

// Whether the ratings' passes were judged at all, and how many were disturbed.
std::string DisturbedLine(const TestRecord& t) {
  // One rating with conditions, or one copy with usage, is enough to count as judged. With
  // neither, the line is left out, so that the report does not claim "none" for passes that nobody
  // observed.
  bool judged = false;
  for (const Rating& r : t.ratings) {
    if (r.conditions) judged = true;
    for (const CopyPass& c : r.copies)
      if (c.usage) judged = true;
  }
  if (!judged) return "";
  const int disturbed = DisturbedCount(t);
  if (disturbed == 0) return "  disturbed passes: none\n";
  // The count is set against all ratings of the test, not just those with recorded conditions.
  return "  disturbed passes: " + std::to_string(disturbed) + " of " +
         std::to_string(t.ratings.size()) + ", marked below and kept in every figure\n";
}

std::string OutlierLine(const Summary& s) {
  // A MAD of 0 means at least half of the ratings equal the median; 3 MADs would then be 0 too and
  // any other value would be flagged, so no judgement is printed.
  if (s.mad <= 0.0) return "  outliers: not judged, the median absolute deviation (MAD) is 0\n";
  std::string flagged;
  // The flags run parallel to the ratings, and the numbers are printed from 1 to match the rating
  // column: flags at 0 and 3 give "rating 1, 4".
  for (size_t i = 0; i < s.outliers.size(); ++i) {
    if (!s.outliers[i]) continue;
    flagged += (flagged.empty() ? "" : ", ") + std::to_string(i + 1);
  }
  return "  outliers, more than 3 MADs (MAD " + Mips(s.mad) +
         ") from the median: " + (flagged.empty() ? "none" : "rating " + flagged) + "\n";
}

// The table of ratings: one row per rating, and with copies one row per copy under it.
std::string RatingTable(const TestRecord& t, const Summary& s) {
  // Both flags are settled over all ratings before the first row is written, because the row
  // lambda reads them to decide on its columns. Were they found on the way, the heading and the
  // rows could differ in layout.
  bool copies = false, pinned = false;
  for (const Rating& r : t.ratings) {
    if (r.copies.size() > 1) copies = true;
    for (const CopyPass& c : r.copies)
      if (c.processor) pinned = true;
  }
  // Builds the heading and the data rows alike, which keeps them aligned. The copy and cpu cells
  // are dropped when their column is absent, whatever the caller passes for them.
  const auto row = [&](const std::string& rating, const std::string& copy, const std::string& cpu,
                       const std::string& mips, const std::string& rate, const std::string& loops,
                       const std::string& seconds, const std::string& note) {
    std::string line = "  " + Padded(rating, 6);
    if (copies) line += "  " + Padded(copy, 4);
    if (pinned) line += "  " + Padded(cpu, 3);
    line += "  " + Padded(mips, 10) + "  " + Padded(rate, 13) + "  " + Padded(loops, 11) + "  " +
            Padded(seconds, 7);
    if (!note.empty()) line += "  " + note;
    // The sum row leaves its last cells empty and Padded fills them with blanks, which are taken
    // off here.
    return WithoutTrailingBlanks(line) + "\n";
  };
  std::string text = row("rating", "copy", "cpu", "MIPS", "Dhrystones/s", "loops", "seconds", "");
  std::string warnings;
  for (size_t i = 0; i < t.ratings.size(); ++i) {
    const Rating& r = t.ratings[i];
    // Needs one outlier flag for each rating, in the same order. A rating that is both reads
    // "outlier, disturbed".
    std::string note = s.outliers[i] ? "outlier" : "";
    if (!r.disturbances.empty()) note += note.empty() ? "disturbed" : ", disturbed";
    const std::string number = std::to_string(i + 1);
    // Writes one copy's row and, if the program warned, the warning wrapped beneath it. The caller
    // chooses the rating and copy cells, so the same lambda serves a lone pass and a copy below a
    // sum.
    const auto passRow = [&](const CopyPass& c, const std::string& ratingCell,
                             const std::string& copyCell, const std::string& rowNote) {
      std::string line = row(ratingCell, copyCell, c.processor ? std::to_string(*c.processor) : "",
                             Mips(c.mips), Fixed(c.dhrystonesPerSecond, 1), std::to_string(c.loops),
                             Fixed(c.seconds, 3), rowNote);
      // The warning is the program's own text, so it goes through Printable before it reaches the
      // terminal.
      if (!c.warning.empty())
        line +=
            Wrapped("          " + c.program + " warned: ", Printable(c.warning), kWidth) + "\n";
      return line;
    };
    // A rating of one copy takes a single row only when no rating in the table has several.
    // Otherwise it too gets a sum row with its copy below, so that the copy column means the same
    // throughout.
    if (r.copies.size() == 1 && !copies) {
      text += passRow(r.copies.front(), number, "", note);
      continue;
    }
    // The note stands on the sum row because outliers and disturbances belong to the rating; the
    // copy rows below are given an empty note.
    text += row(number, "sum", "", Mips(r.mips), "", "", "", note);
    for (const CopyPass& c : r.copies) text += passRow(c, "", std::to_string(c.copy), "");
  }
  return text;
}

std::string Seconds(double seconds) { return Fixed(seconds, 3); }

// A value as format writes it, "-" for none.
template <class Value, class Format>
std::string OrDash(const std::optional<Value>& value, Format format) {
  return value ? format(*value) : std::string("-");
}

// The usage columns of a copy's pass: processors, user and system seconds, share, switches
// and migrations.
std::vector<std::string> UsageCells(const CopyPass& p) {
  // Six dashes for the six cells returned below. The numbers must agree, since UsageTable appends
  // the machine's columns straight after these.
  if (!p.usage) return {"-", "-", "-", "-", "-", "-"};
  const pc::ChildUsage& u = *p.usage;
  const auto number = [](auto v) { return std::to_string(v); };
  std::string cpu = OrDash(u.processorAtStart, number);
  // The second processor is added only when it differs: "3" for a pass that began and ended there,
  // "3>5" for one that moved. The optionals are compared as such, so an unknown end after a known
  // start reads "3>-".
  if (u.processorAtEnd != u.processorAtStart) cpu += ">" + OrDash(u.processorAtEnd, number);
  return {cpu,
          Seconds(u.userSeconds),
          Seconds(u.systemSeconds),
          OrDash(ProcessorShare(p), [](double v) { return Percent(v); }),
          std::to_string(u.voluntarySwitches) + "/" + std::to_string(u.involuntarySwitches),
          OrDash(u.migrations, number)};
}

// The columns of the machine over a pass: steal, the others' busy processors, the load.
std::vector<std::string> ConditionCells(const PassConditions& m) {
  // stealPercent is a percentage already and just gets its sign, whereas the processor share above
  // is a fraction that Percent multiplies by 100.
  return {OrDash(m.stealPercent, [](double v) { return Fixed(v, 1) + "%"; }),
          OrDash(m.othersBusy, [](double v) { return Fixed(v, 2); }),
          OrDash(m.loadAtStart, [](double v) { return Fixed(v, 2); })};
}

// The reasons of each disturbed rating, a line each.
std::string DisturbedLines(const TestRecord& t, int usable) {
  std::string text;
  for (size_t i = 0; i < t.ratings.size(); ++i) {
    const Rating& r = t.ratings[i];
    // Ratings without a disturbance are passed over but still counted, so the number printed is
    // the rating's place in the table.
    if (r.disturbances.empty()) continue;
    std::string reasons;
    // Several reasons are joined with "; " into one wrapped text. The number of usable processors
    // and the number of copies are handed on to DisturbanceText for its wording.
    for (const Disturbance& d : r.disturbances)
      reasons += (reasons.empty() ? "" : "; ") +
                 DisturbanceText(d, usable, static_cast<int>(r.copies.size()));
    text += Wrapped("  rating " + std::to_string(i + 1) + " disturbed: ", reasons, kWidth) + "\n";
  }
  return text;
}

// The passes as the system saw them: each copy's processor time, share, switches and
// processors, and the machine over the pass; then the reasons of each disturbed pass.
std::string UsageTable(const TestRecord& t, int usable) {
  bool any = false, copies = false;
  for (const Rating& r : t.ratings) {
    if (r.copies.size() > 1) copies = true;
    if (r.conditions) any = true;
    for (const CopyPass& c : r.copies)
      if (c.usage) any = true;
  }
  // The condition is the one DisturbedLine uses for judged, so the table and that line appear or
  // vanish together; the reasons of disturbed ratings go with the table.
  if (!any) return "";
  const auto row = [](const std::vector<std::string>& cells) {
    // One width for the label, six for UsageCells and three for ConditionCells. The loop is
    // bounded by the cells and not by this array, so a new column needs a width here, or the index
    // runs past the end. Rows with fewer cells are fine.
    constexpr size_t kWidths[] = {6, 5, 6, 5, 6, 7, 4, 5, 6, 5};
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) line += "  " + Padded(cells[i], kWidths[i]);
    return WithoutTrailingBlanks(line) + "\n";
  };
  std::string text =
      Wrapped("  ",
              "each pass as the system saw it: its processor at the start and end (>), user "
              "and system seconds, share of a processor, voluntary/involuntary switches, "
              "migrations; over the pass steal, the other processors' busy ones, and the load "
              "average at its start",
              kWidth) +
      "\n" +
      row({copies ? "pass" : "rating", "cpu", "user s", "sys s", "share", "vol/inv", "migr",
           "steal", "others", "load"});
  for (size_t i = 0; i < t.ratings.size(); ++i) {
    const Rating& r = t.ratings[i];
    for (size_t c = 0; c < r.copies.size(); ++c) {
      const CopyPass& p = r.copies[c];
      // With copies the label joins rating and copy, so copy 1 of rating 2 reads "2 c1" and fits
      // the six columns set for it.
      std::vector<std::string> cells{copies ? std::to_string(i + 1) + " c" + std::to_string(p.copy)
                                            : std::to_string(i + 1)};
      // The vector returned is a temporary that the loop keeps alive to its end, so its strings
      // can be moved out rather than copied.
      for (std::string& cell : UsageCells(p)) cells.push_back(std::move(cell));
      // Conditions are held once per rating and cover all its copies, so they stand on the first
      // copy's row; the rows of the other copies end after the migrations.
      if (c == 0 && r.conditions)
        for (std::string& cell : ConditionCells(*r.conditions)) cells.push_back(std::move(cell));
      text += row(cells);
    }
  }
  return text + DisturbedLines(t, usable);
}

// The line that says a test pass was held to the most loops the test programs take, or "".
std::string CappedLine(const TestRecord& t, const RunOptions& options) {
  for (const Rating& r : t.ratings)
    for (const CopyPass& c : r.copies) {
      // loops is compared as a double with the limit. The first pass that reaches it settles the
      // matter, and the return below gives one line for the whole test, however many passes were
      // held.
      if (static_cast<double>(c.loops) < passes::kMostLoops) continue;
      std::string line = "the test pass is held to " + std::to_string(c.loops) +
                         " loops, the most the test programs take";
      // Only a length asked for with --seconds can be fallen short of in this sense, so without it
      // the line stops at the loop count.
      if (options.seconds)
        line += ", and lasts less than the " + Shortest(*options.seconds) + " s asked";
      return Wrapped("  ", line, kWidth) + "\n";
    }
  return "";
}

std::string TestBlock(const TestRecord& t, const RunOptions& options, int usable) {
  std::string name = TestName(t.test);
  // A missing test is reported with its explanation before anything looks at ratings. This exit
  // and the one for an absent summary must stay ahead of the figures below.
  if (t.missing)
    return Wrapped(name + "  missing: ", Printable(Explain(t.test, *t.missing)), kWidth) + "\n";
  const Summary* summary = SummaryOf(t);
  if (summary == nullptr) return name + "  no ratings\n";
  const Summary& s = *summary;
  std::string head = name + "  " + Mips(s.median) + " MIPS, ";
  head += s.count == 1 ? "1 rating" : "the median of " + std::to_string(s.count) + " ratings";
  head += " of " + t.program;
  // front() needs at least one rating, which is why the exit for no ratings comes earlier. The
  // copy count of the first rating is taken to hold for them all.
  const size_t copies = t.ratings.front().copies.size();
  if (copies > 1) head += ", each the sum of " + std::to_string(copies) + " copies";
  std::string text = Wrapped("", head, kWidth) + "\n";
  // These figures come from the summary as it stands. The coefficient of variation is optional,
  // and its absence is put into words instead of a number.
  text += "  minimum " + Mips(s.minimum) + "  maximum " + Mips(s.maximum) + "  mean " +
          Mips(s.mean) + "  CV " +
          (s.variation ? Percent(*s.variation) : std::string("none with one rating")) + "\n";
  // From here the order is that of the printed block: interval, stability, outliers, disturbances,
  // tables, cap. The helpers that have nothing to say return an empty string, so they leave no
  // blank line.
  text += IntervalLine(t, s);
  if (t.stability) text += StabilityLine(*t.stability, s.count);
  text += OutlierLine(s);
  text += DisturbedLine(t);
  text += RatingTable(t, s);
  text += UsageTable(t, usable);
  text += CappedLine(t, options);
  return text;
}

// How long the test passes lasted as their programs timed them, "0.75 to 0.82 s"; "" without
// passes.
std::string PassesLasted(const RunRecord& run) {
  std::optional<double> low, high;
  for (const TestRecord* t : {&run.velo16, &run.velo32})
    for (const Rating& r : t->ratings)
      for (const CopyPass& c : r.copies) {
        // value_or lets the first pass set both ends, so no starting value is needed. The two are
        // set together, which is why testing low alone is enough afterwards.
        low = std::min(low.value_or(c.seconds), c.seconds);
        high = std::max(high.value_or(c.seconds), c.seconds);
      }
  if (!low) return "";
  const std::string from = Fixed(*low, 2), to = Fixed(*high, 2);
  // The rounded texts are compared, not the numbers: 0.751 and 0.754 both print as 0.75 and give
  // "0.75 s" instead of "0.75 to 0.75 s".
  return from == to ? from + " s" : from + " to " + to + " s";
}

// The other runs of kvrate and kvlite beside this one: at its start, beside its passes, and the
// processors it shared with them; "" where the record does not say.
std::string OtherRunsText(const RunRecord& run) {
  if (!run.beside) return "";
  std::string text;
  for (const auto& [program, count] : run.beside->atStart)
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " of " + program;
  // An empty list in a record that exists means none were found, which is said outright; an absent
  // record has already returned "" above.
  text = text.empty() ? "none at the start" : text + " at the start";
  int passes = 0, beside = 0, most = 0;
  for (const TestRecord* t : {&run.velo16, &run.velo32})
    for (const Rating& r : t->ratings) {
      // Passes without a count of other runs are left out of both totals, so "of its" refers to
      // the passes where the count is known. If there are none, the clause is dropped instead of
      // reading "none".
      if (!r.conditions || !r.conditions->otherRuns) continue;
      ++passes;
      if (*r.conditions->otherRuns > 0) ++beside;
      // The largest number seen beside a single pass, not a sum: counts of 0, 2 and 1 give "beside
      // 2 of its 3 passes (at most 2 at once)".
      most = std::max(most, *r.conditions->otherRuns);
    }
  if (passes > 0)
    text += beside == 0
                ? "; beside none of its passes"
                : "; beside " + std::to_string(beside) + " of its " + std::to_string(passes) +
                      " passes (at most " + std::to_string(most) + " at once)";
  const std::vector<int>& shared = run.beside->sharedProcessors;
  if (!shared.empty())
    text += std::string("; ") + (shared.size() == 1 ? "processor " : "processors ") +
            ProcessorList(shared) + " taken by another run as well, none being free";
  return text;
}

std::string HostLine(const std::string& label, const std::string& value) {
  std::string prefix = "  " + label;
  // resize pads and also cuts, so values start in the same column whatever the label; with the two
  // leading blanks, 15 characters of a label are kept. Wrapped indents further lines by the same
  // 17.
  prefix.resize(17, ' ');
  // Callers pass "" for an unknown fact and rely on the wording here. A line that should read
  // otherwise, or not appear, has to be handled before the call.
  return Wrapped(prefix, value.empty() ? "not given by the system" : Printable(value), kWidth) +
         "\n";
}

std::string HostBlock(const RunRecord& run) {
  const HostFacts& h = run.host;
  std::string text = "Host\n";
  text += HostLine("host name", h.hostName);
  text += HostLine("processor", h.processorModel);
  text += HostLine("CPU class", std::to_string(run.cpuClass) + " (" + run.cpuName + ")");
  // A count of 0 or less is taken as unknown. With both facts present the value reads like "8
  // online, 4 usable by kvrate (0-3)"; with neither it stays empty for HostLine to explain.
  std::string processors =
      h.onlineProcessors > 0 ? std::to_string(h.onlineProcessors) + " online" : "";
  if (!h.usableProcessors.empty()) {
    processors += (processors.empty() ? "" : ", ") + std::to_string(h.usableProcessors.size()) +
                  " usable by kvrate (" + ProcessorList(h.usableProcessors) + ")";
  }
  text += HostLine("processors", processors);
  // Either figure can be missing: both give "2400 MHz of at most 3600 MHz", the maximum alone "at
  // most 3600 MHz".
  std::string frequency;
  if (h.frequencyMhz) frequency = Fixed(*h.frequencyMhz, 0) + " MHz";
  if (h.maxFrequencyMhz)
    frequency +=
        (frequency.empty() ? "at most " : " of at most ") + Fixed(*h.maxFrequencyMhz, 0) + " MHz";
  // The processor is named only behind a figure. Added to an empty text it would hide that the
  // system gave no frequency.
  if (!frequency.empty() && h.describedProcessor)
    frequency += " on processor " + std::to_string(*h.describedProcessor);
  text += HostLine("frequency", frequency);
  text += HostLine("governor", h.governor);
  const KernelNames& k = h.kernel;
  std::string kernel = k.name;
  // Joins the parts that are present with single blanks, so an absent one leaves no gap in the
  // line.
  for (const std::string* part : {&k.release, &k.version, &k.machine})
    if (!part->empty()) kernel += (kernel.empty() ? "" : " ") + *part;
  text += HostLine("kernel", kernel);
  // The line is skipped when there is nothing to tell, because HostLine would turn the empty text
  // into "not given by the system".
  if (const std::string others = OtherRunsText(run); !others.empty())
    text += HostLine("other runs", others);
  text += HostLine("load average",
                   h.loadBefore
                       ? Fixed(h.loadBefore->one, 2) + " " + Fixed(h.loadBefore->five, 2) + " " +
                             Fixed(h.loadBefore->fifteen, 2) + " (1, 5, 15 min) before the run"
                       : "");
  const Hypervisor& v = h.hypervisor;
  // Collects the evidence, joined by "; ", apart from the verdict: detected alone decides between
  // "yes" and "none seen", and the signs follow in brackets whichever it is.
  std::string signs;
  if (v.cpuFlag) signs = "the processor's hypervisor flag";
  if (!v.type.empty()) signs += (signs.empty() ? "" : "; ") + ("/sys/hypervisor " + v.type);
  const std::string dmi =
      v.dmiVendor + (v.dmiVendor.empty() || v.dmiProduct.empty() ? "" : " ") + v.dmiProduct;
  if (!dmi.empty()) signs += (signs.empty() ? "" : "; ") + ("firmware " + dmi);
  text += HostLine("hypervisor", std::string(v.detected ? "yes" : "none seen") +
                                     (signs.empty() ? "" : " (" + signs + ")"));
  if (!h.emulatedOn.empty()) {
    text += HostLine("emulation", "yes: " + run.build.architecture + " programs on an " +
                                      h.emulatedOn + " kernel, through an emulator");
  }
  text += HostLine("kvrate", run.build.version);
  text += HostLine("compiler", run.build.compiler);
  if (!run.build.architecture.empty()) text += HostLine("architecture", run.build.architecture);
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    // The build flags are listed for the programs that produced ratings here, so a test that is
    // missing or names no program adds no line.
    if (t->program.empty() || t->missing) continue;
    for (const ProgramBuild& p : run.build.programs)
      if (p.program == t->program) text += HostLine(p.program, p.flags);
  }
  const std::string options = OptionsText(run.options);
  // An empty options text means the defaults, so it is replaced by "none" before HostLine could
  // report it as unknown.
  text += HostLine("options", options.empty() ? "none" : options);
  const std::string note = ShortPassNote(run.options);
  text += HostLine("test pass", PassLengthText(run.options) + (note.empty() ? "" : "; " + note));
  // What the passes lasted, which a machine that changed speed after the calibration makes
  // other than asked.
  if (const std::string lasted = PassesLasted(run); !lasted.empty())
    text += HostLine("passes lasted", lasted);
  return text;
}

}  // namespace

std::string TextReport(const RunRecord& run, bool charts) {
  std::string text = "kvrate " + run.build.version + ", run of " + run.started + ", " +
                     Fixed(run.wallSeconds, 1) + " s\n";
  text += "Ratings in MIPS: Dhrystones per second / 1757\n\n";
  // The size of the usable list, 0 when the host's list is empty; it travels through TestBlock and
  // UsageTable to the wording of the disturbances.
  const int usable = static_cast<int>(run.host.usableProcessors.size());
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    text += TestBlock(*t, run.options, usable) + "\n";
    // An empty chart, whether charts are off or RatingChart returned none, adds nothing, so there
    // is no stray blank line between the blocks.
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
    // A test that was not asked for is left out entirely, while one that was asked for but has no
    // summary is named as missing, so the line does not pass over a failure.
    if (t->missing && t->missing->why == Absence::kNotAsked) continue;
    if (const Summary* s = SummaryOf(*t))
      part = std::string(TestName(t->test)) + " " + Mips(s->median) + " MIPS";
    else
      part = std::string(TestName(t->test)) + " missing";
    line += (line.empty() ? "" : ", ") + part;
  }
  // Doubts follow the ratings after semicolons, while the tests are parted by commas, so a doubt
  // reads as a remark on the whole line.
  for (const std::string& doubt : Doubts(run)) line += "; " + doubt;
  return line;
}

}  // namespace kv::rate
