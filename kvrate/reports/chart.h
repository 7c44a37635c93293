// The small chart of a test's ratings in plain characters, shown under the text report when
// standard output is a terminal.
#pragma once

#include <string>

#include "kvrate/record/run_record.h"

namespace kv::rate {

// The widest chart, in columns.
constexpr size_t kChartWidth = 80;
// The most marks stacked in one column; a column with more shows '+' on top.
constexpr int kChartHeight = 8;

// One mark per rating ('o', an outlier 'x') on a scale from the smallest to the largest
// rating, stacked where ratings share a column, above an axis that shows the median ('|')
// and the 95% interval of the median ('[' and ']'), with the scale's ends and the median
// written under it. "" for a test without ratings.
std::string RatingChart(const TestRecord& test);

// Whether the chart goes under the report: text output to a terminal.
bool ShowsChart(bool stdoutIsTerminal, bool textReport);

}  // namespace kv::rate
