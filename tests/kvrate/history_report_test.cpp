// The history as kvrate history shows it: the table and the charts of three fixed runs, read
// as their fixtures, and the JSON document read back.
#include "kvrate/history/history_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kvrate/reports/json_record.h"
#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;

// The sample run; three ratings of VELO*16 on another host whose 32-bit program could not
// start; and the sample host again, VELO*16 slower with a tight spread.
std::vector<StoredRun> ThreeRuns() {
  RunRecord second = SampleRun();
  second.started = "2024-05-02T12:00:00Z";
  second.host.hostName = second.host.kernel.nodeName = "bench8";
  second.options.repeat = 3;
  second.options.pin = PinMode::kNone;
  second.velo16 = Ratings(TestId::kVelo16, "kv1.exe", {17100.0f, 17250.5f, 17190.0f});
  second.velo32 = Blank(TestId::kVelo32);
  second.velo32.missing = Missing{Absence::kCannotStart, "exec format error"};
  Conclude(second.velo16, std::nullopt);
  RunRecord third = SampleRun();
  third.started = "2024-05-03T12:00:00Z";
  third.velo16 = Ratings(TestId::kVelo16, "kv1.exe",
                         {16500.0f, 16550.0f, 16610.0f, 16580.0f, 16520.0f, 16700.0f}, 2);
  Conclude(third.velo16, std::nullopt);
  return {{1, SampleRun()}, {2, second}, {3, third}};
}

TEST(HistoryReport, TableOfThreeRunsReadsAsItsFixture) {
  EXPECT_EQ(HistoryTable(ThreeRuns()), ReadFixture("history_table.txt"));
  EXPECT_EQ(HistoryTable({}), "No runs recorded.\n");
}

TEST(HistoryReport, ChartsOfThreeRunsReadAsTheirFixture) {
  const std::string charts = HistoryCharts(ThreeRuns());
  EXPECT_EQ(charts, ReadFixture("history_charts.txt"));
  for (const std::string& line : Lines(charts)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(HistoryReport, ChartLeavesOutATestNoRunRated) {
  std::vector<StoredRun> runs = ThreeRuns();
  runs.erase(runs.begin() + 2);
  runs.erase(runs.begin());  // the run without VELO*32 alone
  EXPECT_EQ(HistoryChart(runs, TestId::kVelo32), "");
  const std::vector<std::string> lines = Lines(HistoryCharts(runs));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("VELO*16 median", 0), 0u);
  // One run stands in the middle, its median the whole scale, with its id and date under it.
  EXPECT_EQ(lines[5], "  17190.0 |                                  o");
  EXPECT_EQ(lines.back(), "           #2 2024-05-02");
}

TEST(HistoryReport, JsonDocumentHoldsEveryRecordAsKvrateWroteIt) {
  const std::vector<StoredRun> runs = ThreeRuns();
  const nlohmann::json document = nlohmann::json::parse(HistoryJson(runs));
  EXPECT_EQ(document["schema"], kSchema);
  EXPECT_EQ(document["program"], "kvrate");
  EXPECT_EQ(document["history_layout"], kHistorySchema);
  ASSERT_EQ(document["runs"].size(), 3u);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(document["runs"][i]["id"], runs[i].id);
    EXPECT_EQ(ReadJsonRecord(document["runs"][i]["record"].dump()), runs[i].run);
  }
  EXPECT_EQ(nlohmann::json::parse(HistoryJson({}))["runs"], nlohmann::json::array());
}

}  // namespace
