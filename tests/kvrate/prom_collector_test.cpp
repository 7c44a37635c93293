// The metrics file read by the real collector: Debian's prometheus-node-exporter reads the
// scratch folder that the file is written into.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "kvrate/reports/prom.h"
#include "tests/kvrate/node_exporter.h"
#include "tests/kvrate/sample_run.h"
#include "tests/programs/program_probe.h"

namespace {

using namespace kvrate_test;
using kv::probe::ScratchDir;

// Scrapes the same running exporter twice, before and after the metrics file is written, so that
// the ratings in the second scrape can only come from that file.
TEST(PromCollector, NodeExporterReadsTheRatingsWithoutAnError) {
  const std::optional<std::string> program = NodeExporterProgram();
  if (!program)
    GTEST_SKIP() << "prometheus-node-exporter is neither unpacked by make test nor installed: "
                    "the metrics file is not read by the real collector here";
  // The log goes to a folder of its own, outside the one the exporter reads. Both folders are
  // declared before the exporter and so outlive it.
  ScratchDir dir, textfiles;
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  Exporter exporter(*program, port, textfiles.path(), dir.File("exporter.log"));
  ASSERT_TRUE(exporter.Started());
  const std::optional<std::string> before = FirstScrape(exporter, port);
  ASSERT_TRUE(before.has_value()) << "the exporter did not answer: "
                                  << kv::probe::ReadFile(dir.File("exporter.log")).value_or("");
  EXPECT_EQ(Samples(*before).count("kirvello_velo16_mips"), 0u);

  const RunRecord run = SampleRun();
  WritePromFile(textfiles.File("kirvello.prom"), run);
  const std::optional<std::string> metrics = Get(port, "/metrics");
  ASSERT_TRUE(metrics.has_value());
  const std::map<std::string, std::string> samples = Samples(*metrics);
  // A missing name fails the test but does not end it: the -1.0 equals none of the values expected
  // below, and the other metrics are still checked.
  const auto number = [&](const std::string& name) -> double {
    const auto found = samples.find(name);
    if (found == samples.end()) {
      ADD_FAILURE() << name << " is not in the scrape";
      return -1.0;
    }
    return std::stod(found->second);
  };
  EXPECT_EQ(number("node_textfile_scrape_error"), 0.0) << *metrics;
  // Compared without a tolerance: the median must come through the file and the scrape as the same
  // double.
  EXPECT_EQ(number("kirvello_velo16_mips"), run.velo16.summary->median);
  EXPECT_EQ(number("kirvello_velo32_mips"), run.velo32.summary->median);
  EXPECT_EQ(number("kirvello_velo16_cv_ratio"), *run.velo16.summary->variation);
  // The ends of the interval are ratings, single precision, written as their float reads.
  EXPECT_EQ(static_cast<float>(number("kirvello_velo32_interval_low_mips")),
            static_cast<float>(run.velo32.summary->interval->low));
  EXPECT_EQ(number("kirvello_velo16_ratings"), 6.0);
  // The sample's start in Unix seconds: 19844 days x 86400 + 12 x 3600.
  EXPECT_EQ(number("kirvello_run_timestamp_seconds"), 1714564800.0);
  // The label is part of the key, so a different version in the sample's build would not be found.
  EXPECT_EQ(number("kirvello_build_info{version=\"1.00.12\"}"), 1.0);
  EXPECT_NE(metrics->find("# HELP kirvello_velo16_mips The median in MIPS of the VELO*16 "
                          "ratings of the last kvrate run.\n# TYPE kirvello_velo16_mips gauge\n"),
            std::string::npos);
}

}  // namespace
