// The runs of the history as kvrate history shows them: a table, a chart of the VELO*16 and
// VELO*32 medians over the runs for a terminal, and one JSON document (--json).
#pragma once

#include <span>
#include <string>

#include "kvrate/history/history.h"

namespace kv::rate {

// One line per run, oldest first, under a header: id, start, host, each test's median and
// coefficient of variation ("-" where it has none), the ratings of each test ("6/6") and
// the options. "No runs recorded." without runs.
std::string HistoryTable(std::span<const StoredRun> runs);

// The rows of the chart of one test: the scale's ends at the left, a column for each run
// that rated it, in the order recorded and spread over the width, with its median 'o' and the
// 95% interval of its median ':'; under the axis the first and the last run's id and date.
// "" when no run rated the test.
std::string HistoryChart(std::span<const StoredRun> runs, TestId test);

// Both tests' charts, for under the table when standard output is a terminal.
std::string HistoryCharts(std::span<const StoredRun> runs);

// {"schema": 1, "program": "kvrate", "history_layout": 2, "runs": [{"id": 1, "record":
// {...}}]}, each record the object kvrate --json writes.
std::string HistoryJson(std::span<const StoredRun> runs);

}  // namespace kv::rate
