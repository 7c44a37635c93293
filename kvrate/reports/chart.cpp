// The chart of a test's ratings.
#include "kvrate/reports/chart.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

constexpr size_t kIndent = 2;
constexpr size_t kScale = kChartWidth - 2 * kIndent;

}  // namespace

std::string RatingChart(const TestRecord& test) {
  const Summary* summary = SummaryOf(test);
  if (summary == nullptr) return "";
  const Summary& s = *summary;
  const double span = s.maximum - s.minimum;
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
  for (size_t level = height; level >= 1; --level) {
    std::string row(kIndent + kScale, ' ');
    for (size_t c = 0; c < kScale; ++c) {
      const std::string& m = marks[c];
      if (m.size() < level) continue;
      const bool cut = level == static_cast<size_t>(kChartHeight) && m.size() > level;
      row[kIndent + c] = cut ? '+' : m[level - 1];
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    text += row + "\n";
  }

  std::string axis(kScale, '-');
  if (s.interval) {
    axis[column(s.interval->low)] = '[';
    axis[column(s.interval->high)] = ']';
  }
  axis[column(s.median)] = '|';
  text += std::string(kIndent, ' ') + axis + "\n";

  // The scale's ends under its ends, the median under its mark where it does not overlap.
  std::string labels(kIndent + kScale, ' ');
  const auto place = [&](const std::string& label, size_t at) {
    labels.replace(at, label.size(), label);
  };
  const std::string low = Fixed(s.minimum, 1), high = Fixed(s.maximum, 1);
  const std::string median = Fixed(s.median, 1);
  if (span <= 0.0) {
    place(median, kIndent + kScale / 2 - median.size() / 2);
  } else {
    place(low, kIndent);
    const size_t highAt = kIndent + kScale - high.size();
    place(high, highAt);
    const size_t mid = kIndent + column(s.median);
    const size_t medianAt = mid >= median.size() / 2 ? mid - median.size() / 2 : 0;
    if (medianAt > kIndent + low.size() && medianAt + median.size() < highAt)
      place(median, medianAt);
  }
  while (!labels.empty() && labels.back() == ' ') labels.pop_back();
  return text + labels + "\n";
}

bool ShowsChart(bool stdoutIsTerminal, bool textReport) { return stdoutIsTerminal && textReport; }

}  // namespace kv::rate
