// The chart of a test's ratings.
#include "kvrate/reports/chart.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kvrate/reports/text_canvas.h"
#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

constexpr size_t kIndent = 2;
// 80 columns less an indent of 2 at either side leave 76, numbered 0 to 75.
constexpr size_t kScale = kChartWidth - 2 * kIndent;

}  // namespace

std::string RatingChart(const TestRecord& test) {
  const Summary* summary = SummaryOf(test);
  if (summary == nullptr) return "";
  const Summary& s = *summary;
  const double span = s.maximum - s.minimum;
  // Maps a value to a column from 0 to 75. With ratings from 100 to 200, 150 lies at 0.5 * 75 =
  // 37.5 and rounds to column 38. Equal ratings have no span to divide by and all go to the
  // middle. The value must not lie below the minimum, since the result is unsigned.
  const auto column = [&](double value) -> size_t {
    if (span <= 0.0) return kScale / 2;
    return static_cast<size_t>(std::lround((value - s.minimum) / span * (kScale - 1)));
  };

  // Each column's marks from the axis upwards: ratings first, outliers above them.
  std::vector<std::string> marks(kScale);
  for (size_t i = 0; i < test.ratings.size(); ++i)
    if (!s.outliers[i]) marks[column(test.ratings[i].mips)] += 'o';
  for (size_t i = 0; i < test.ratings.size(); ++i)
    if (s.outliers[i]) marks[column(test.ratings[i].mips)] += 'x';
  size_t height = 0;
  for (const std::string& m : marks) height = std::max(height, m.size());
  height = std::min<size_t>(height, kChartHeight);

  std::string text = std::string(TestName(test.test)) + " in MIPS: o rating, x outlier, | median";
  text += s.interval ? ", [ ] 95% interval of the median\n" : ", too few ratings for an interval\n";
  // The marks' rows from the top down, then the axis and the labels under it.
  TextCanvas canvas(height + 2, kIndent + kScale);
  // Levels count from 1 at the axis, so level 1 lands in the row just above it and the highest
  // level in row 0. Stopping at 1 also keeps the unsigned counter from passing below zero.
  for (size_t level = height; level >= 1; --level) {
    for (size_t c = 0; c < kScale; ++c) {
      const std::string& m = marks[c];
      if (m.size() < level) continue;
      // A column of ten marks shows seven of them and a '+' in the eighth row, in place of the
      // mark there; a column of exactly eight shows them all.
      const bool cut = level == static_cast<size_t>(kChartHeight) && m.size() > level;
      canvas.Put(height - level, kIndent + c, cut ? '+' : m[level - 1]);
    }
  }

  const size_t axis = height, labels = height + 1;
  canvas.Write(axis, kIndent, std::string(kScale, '-'));
  if (s.interval) {
    canvas.Put(axis, kIndent + column(s.interval->low), '[');
    canvas.Put(axis, kIndent + column(s.interval->high), ']');
  }
  // Put last so that the median wins over a bracket in the same column.
  canvas.Put(axis, kIndent + column(s.median), '|');

  // The scale's ends under its ends, the median under its mark where it does not overlap.
  const std::string low = Fixed(s.minimum, 1), high = Fixed(s.maximum, 1);
  const std::string median = Fixed(s.median, 1);
  if (span <= 0.0) {
    canvas.Write(labels, kIndent + kScale / 2 - median.size() / 2, median);
  } else {
    canvas.Write(labels, kIndent, low);
    const size_t highAt = kIndent + kScale - high.size();
    canvas.Write(labels, highAt, high);
    const size_t mid = kIndent + column(s.median);
    const size_t medianAt = mid >= median.size() / 2 ? mid - median.size() / 2 : 0;
    // The strict comparisons keep at least one blank on either side: a low label "100.0" fills
    // columns 2 to 6, so the median may start at column 8 at the earliest.
    if (medianAt > kIndent + low.size() && medianAt + median.size() < highAt)
      canvas.Write(labels, medianAt, median);
  }
  return text + canvas.Text();
}

bool ShowsChart(bool stdoutIsTerminal, bool textReport) { return stdoutIsTerminal && textReport; }

}  // namespace kv::rate
