// The table, the charts and the JSON document of the history's runs.
#include "kvrate/history/history_report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "kvrate/reports/chart.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/text_canvas.h"
#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

// Turns stored runs into a text table, a character chart for each test and a JSON document. The
// table and the charts both rest on SummaryOf, so a test without a summary is "-" in the table and
// has no point in the chart. HistoryTable makes its cells before it writes a line, since the
// column widths come from them, and HistoryChart finds its scale over the points before it draws.
// The functions share no state and keep the runs in the order given.
const TestRecord& TestOf(const RunRecord& run, TestId test) {
  return test == TestId::kVelo16 ? run.velo16 : run.velo32;
}

struct Column {
  std::string header;
  bool right;  // numbers align right
};

// A test without a summary still yields a cell, so that each row keeps its full number of columns.
std::string Median(const TestRecord& t) {
  const Summary* s = SummaryOf(t);
  return s != nullptr ? Fixed(s->median, 1) : "-";
}

// The variation is held as a fraction and shown in percent: 0.012 becomes "1.2%". It can be absent
// even where there is a summary, hence the second check.
std::string Variation(const TestRecord& t) {
  const Summary* s = SummaryOf(t);
  return s != nullptr && s->variation ? Fixed(*s->variation * 100.0, 1) + "%" : "-";
}

// The height of a chart in rows, and the columns its scale labels take.
constexpr int kHistoryChartRows = 10;
constexpr size_t kLabelWidth = 10;

}  // namespace

std::string HistoryTable(std::span<const StoredRun> runs) {
  if (runs.empty()) return "No runs recorded.\n";
  // The order here must be that of the cells pushed for each run below, because widths and
  // alignment are looked up by position.
  const std::vector<Column> columns = {{"id", true},      {"started", false}, {"host", false},
                                       {"VELO*16", true}, {"cv", true},       {"VELO*32", true},
                                       {"cv", true},      {"ratings", true},  {"options", false},
                                       {"labels", false}};
  std::vector<std::vector<std::string>> rows;
  for (const StoredRun& s : runs) {
    const RunRecord& r = s.run;
    rows.push_back(
        {std::to_string(s.id), Printable(r.started), Printable(r.host.hostName), Median(r.velo16),
         Variation(r.velo16), Median(r.velo32), Variation(r.velo32),
         std::to_string(r.velo16.ratings.size()) + "/" + std::to_string(r.velo32.ratings.size()),
         OptionsText(r.options), LabelsText(r.labels)});
  }
  std::vector<size_t> widths;
  for (const Column& c : columns) widths.push_back(c.header.size());
  // Each width ends as the largest of its header and cells, which the padding in line relies on.
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());

  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < cells.size(); ++i) {
      // The sizes are unsigned, so a cell wider than its column would wrap to a huge pad; the
      // widths above rule that out. A width of 5 and the cell "123" give two blanks.
      const std::string pad(widths[i] - cells[i].size(), ' ');
      if (i > 0) text += "  ";
      text += columns[i].right ? pad + cells[i] : cells[i] + pad;
    }
    return WithoutTrailingBlanks(text) + "\n";
  };
  std::vector<std::string> header;
  for (const Column& c : columns) header.push_back(c.header);
  std::string text = line(header);
  for (const auto& row : rows) text += line(row);
  return text;
}

namespace {

// A run's median and its 95% interval, as the history chart plots them.
struct ChartPoint {
  const StoredRun* run;
  double median, low, high;
};

std::vector<ChartPoint> ChartPoints(std::span<const StoredRun> runs, TestId test) {
  std::vector<ChartPoint> points;
  for (const StoredRun& s : runs) {
    const Summary* summary = SummaryOf(TestOf(s.run, test));
    if (summary == nullptr) continue;
    const double low = summary->interval ? summary->interval->low : summary->median;
    const double high = summary->interval ? summary->interval->high : summary->median;
    points.push_back({&s, summary->median, low, high});
  }
  return points;
}

// The value scale of the chart, from the lowest value plotted to the highest.
struct ChartScale {
  double bottom, top;
  // The row of a value counted from the bottom row.
  int RowOf(double value) const {
    if (top <= bottom) return kHistoryChartRows / 2;
    return static_cast<int>(
        std::lround((value - bottom) / (top - bottom) * (kHistoryChartRows - 1)));
  }
  // The canvas row of a value, counted from the top.
  size_t CellRow(double value) const { return kHistoryChartRows - 1 - RowOf(value); }
};

// The scale's labels, the value axis on their right, the time axis under the plot of the
// given width, and the first and last run under it.
void DrawChartAxes(TextCanvas& canvas, const ChartScale& scale, std::span<const ChartPoint> points,
                   size_t width) {
  const size_t plot = kLabelWidth + 1;
  const size_t axis = kHistoryChartRows, ends = kHistoryChartRows + 1;
  const auto label = [&](size_t row, const std::string& text) {
    canvas.Write(row, kLabelWidth - std::min(kLabelWidth, text.size() + 1), text);
  };
  // The scale's ends at its ends; when every value is one, that value at its row.
  if (scale.top <= scale.bottom) {
    label(scale.CellRow(scale.bottom), Fixed(scale.top, 1));
  } else {
    label(0, Fixed(scale.top, 1));
    label(kHistoryChartRows - 1, Fixed(scale.bottom, 1));
  }
  for (int r = 0; r < kHistoryChartRows; ++r) canvas.Put(r, kLabelWidth, '|');
  canvas.Put(axis, kLabelWidth, '+');
  canvas.Write(axis, plot, std::string(width, '-'));

  const auto runLabel = [](const StoredRun& s) {
    return std::string("#") + std::to_string(s.id) + " " + Printable(s.run.started.substr(0, 10));
  };
  const std::string first = runLabel(*points.front().run);
  canvas.Write(ends, plot, first);
  if (points.size() > 1) {
    const std::string last = runLabel(*points.back().run);
    if (first.size() + 1 + last.size() <= width)
      canvas.Write(ends, plot + width - last.size(), last);
  }
}

}  // namespace

std::string HistoryChart(std::span<const StoredRun> runs, TestId test) {
  const std::vector<ChartPoint> points = ChartPoints(runs, test);
  if (points.empty()) return "";
  ChartScale scale{points.front().low, points.front().high};
  for (const ChartPoint& p : points) {
    scale.bottom = std::min(scale.bottom, p.low);
    scale.top = std::max(scale.top, p.high);
  }
  const size_t width = kChartWidth - kLabelWidth - 2;
  // The runs spread over the width, a blank column kept free on either side.
  const auto columnOf = [&](size_t i) -> size_t {
    if (points.size() == 1) return width / 2;
    return 1 + static_cast<size_t>(
                   std::lround(static_cast<double>(i) * (width - 3) / (points.size() - 1)));
  };
  // The runs' intervals in their columns right of the scale's labels and axis.
  const size_t plot = kLabelWidth + 1;
  TextCanvas canvas(kHistoryChartRows + 2, plot + width);
  for (size_t i = 0; i < points.size(); ++i) {
    const size_t c = plot + columnOf(i);
    for (int r = scale.RowOf(points[i].low); r <= scale.RowOf(points[i].high); ++r) {
      const size_t row = kHistoryChartRows - 1 - r;
      if (canvas.At(row, c) == ' ') canvas.Put(row, c, ':');
    }
  }
  // The medians over every interval, so that a run's median is never hidden by another's bar.
  for (size_t i = 0; i < points.size(); ++i)
    canvas.Put(scale.CellRow(points[i].median), plot + columnOf(i), 'o');
  DrawChartAxes(canvas, scale, points, width);
  return std::string(TestName(test)) +
         " median in MIPS by run, oldest left: o median, : its 95% interval\n" + canvas.Text();
}

std::string HistoryCharts(std::span<const StoredRun> runs) {
  std::string text;
  for (TestId test : {TestId::kVelo16, TestId::kVelo32}) {
    const std::string chart = HistoryChart(runs, test);
    if (chart.empty()) continue;
    // The blank line only separates two charts, so a single chart has none before it.
    if (!text.empty()) text += "\n";
    text += chart;
  }
  return text;
}

std::string HistoryJson(std::span<const StoredRun> runs) {
  using Json = nlohmann::ordered_json;
  // Made an array at once, as a default value would be written as null, not [], when there are no
  // runs.
  Json list = Json::array();
  for (const StoredRun& s : runs)
    list.push_back({{"id", s.id}, {"record", Json::parse(JsonRecord(s.run))}});
  // The document's own schema; each record carries the schema it was written with.
  const Json document = {{"schema", kSchema},
                         {"program", "kvrate"},
                         {"history_layout", kHistorySchema},
                         {"runs", list}};
  // By default dump throws on text that is not valid UTF-8; with replace such bytes become the
  // replacement character and the document is still written.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kv::rate
