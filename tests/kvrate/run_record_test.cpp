// The run record's own rules: a rating is the sum of its copies, a concluded test carries the
// statistics of its ratings, and the text forms the reports share.
#include "kvrate/record/run_record.h"

#include <gtest/gtest.h>

#include "kvrate/reports/chart.h"
#include "kvrate/reports/csv_record.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/text_format.h"
#include "kvrate/reports/text_report.h"
#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;

TEST(RunRecord, RatingIsTheSumOfItsCopies) {
  // One copy: the copy's single-precision MIPS exactly, as kvlite would show it.
  EXPECT_EQ(RatingOf({Pass("kv1.exe", 16822.4f, 1000)}).mips, 16822.4f);
  // 8400.5 + 8350.25 = 16750.75, exact in single precision.
  const Rating two =
      RatingOf({Pass("kv1.exe", 8400.5f, 1000, 1), Pass("kv1.exe", 8350.25f, 1000, 2)});
  EXPECT_EQ(two.mips, 16750.75f);
  EXPECT_EQ(two.copies.size(), 2u);
}

TEST(RunRecord, ConcludeSummarizesTheRatingsAndJudgesStabilityOnlyWhenAsked) {
  TestRecord t = Ratings(TestId::kVelo16, "kv1.exe", {100, 101, 99, 100, 102, 98});
  Conclude(t, std::nullopt);
  ASSERT_TRUE(t.summary.has_value());
  EXPECT_EQ(t.summary->count, 6);
  EXPECT_FALSE(t.stability.has_value());
  // At most 6 ratings: one look, at 95%. Median 100, interval 98 to 102: +-2%.
  Conclude(t, 2.0, 6);
  ASSERT_TRUE(t.stability.has_value());
  EXPECT_TRUE(t.stability->reached);
  EXPECT_DOUBLE_EQ(*t.stability->halfWidthPercent, 2.0);
  EXPECT_EQ(t.stability->looks, 1);
  // At most 20: the looks are at 99% and 6 ratings have no interval at that level yet.
  Conclude(t, 2.0, 20);
  EXPECT_FALSE(t.stability->reached);
  EXPECT_FALSE(t.stability->halfWidthPercent);
  // A schema-1 record judged by the fixed 95% interval.
  Conclude(t, 2.0, 20, StabilityRule::kFixed);
  EXPECT_TRUE(t.stability->reached);
  EXPECT_FALSE(t.stability->sequential);
  // A test whose ratings are gone keeps no figures from before.
  t.ratings.clear();
  Conclude(t, 2.0);
  EXPECT_FALSE(t.summary.has_value());
  EXPECT_FALSE(t.stability.has_value());
}

TEST(RunRecord, ReportsRefuseRatingsAddedAfterTheSummary) {
  RunRecord run = SampleRun();
  run.velo16.ratings.push_back(RatingOf({Pass("kv1.exe", 1.0f, 1000)}));
  EXPECT_THROW(TextReport(run), std::logic_error);
  EXPECT_THROW(JsonRecord(run), std::logic_error);
  EXPECT_THROW(CsvRecord(run), std::logic_error);
  EXPECT_THROW(RatingChart(run.velo16), std::logic_error);
  Conclude(run.velo16, std::nullopt);
  EXPECT_EQ(SummaryOf(run.velo16)->count, 7);
}

TEST(RunRecord, EndsWithItsOwnStatusWhenThe32BitProgramCannotStart) {
  RunRecord run = SampleRun();
  EXPECT_EQ(StatusOf(run), ExitStatus::kRated);
  run.velo32 = Blank(TestId::kVelo32);
  run.velo32.missing = Missing{Absence::kNotAsked, ""};
  EXPECT_EQ(StatusOf(run), ExitStatus::kRated) << "--only 16 is no failure";
  run.velo32.missing = Missing{Absence::kCannotStart, "exec format error"};
  EXPECT_EQ(StatusOf(run), ExitStatus::kNo32Bit);
}

TEST(RunRecord, TimesAreWrittenInUtc) {
  EXPECT_EQ(UtcTime(0), "1970-01-01T00:00:00Z");
  // 2024-05-01 is day 19844 since 1970: 19844 x 86400 + 12 x 3600 = 1714564800.
  EXPECT_EQ(UtcTime(1714564800), "2024-05-01T12:00:00Z");
}

TEST(RunRecord, TimesReadBackOnlyInTheFormTheyAreWritten) {
  EXPECT_EQ(ParseUtcTime("2024-05-01T12:00:00Z"), 1714564800);
  EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
  for (const char* other : {"2024-04-31T12:00:00Z", "2024-05-01 12:00:00Z", "2024-05-01T12:00:00",
                            "2024-5-1T12:00:00Z", "2024-05-01T12:00:00Z ", ""})
    EXPECT_EQ(ParseUtcTime(other), std::nullopt) << other;
}

TEST(TextForms, ProcessorListsReadBackAsTheyAreWritten) {
  for (const char* list : {"0-3,6", "0", "1,3,5", "0-14", ""})
    EXPECT_EQ(ProcessorList(ParseProcessorList(list).value()), list);
}

TEST(TextForms, OptionsReadAsTheirCommandLine) {
  RunOptions o;
  EXPECT_EQ(OptionsText(o), "");
  o.untilStable = 2.5;
  o.maxRepeat = 30;
  o.pin = PinMode::kProcessor;
  o.pinProcessor = 3;
  o.only = OnlyTest::kVelo32;
  o.seconds = 0.5;
  EXPECT_EQ(OptionsText(o), "--until-stable 2.5 --max-repeat 30 --pin 3 --only 32 --seconds 0.5");
  EXPECT_EQ(PassLengthText(o), "0.5 s");
}

TEST(TextForms, WrappedLinesHangUnderTheirPrefix) {
  EXPECT_EQ(Wrapped("  label  ", "one two three four", 20),
            "  label  one two\n         three four");
  // A word longer than the line stands alone rather than being cut.
  EXPECT_EQ(Wrapped("x ", "abcdefghij k", 6), "x abcdefghij\n  k");
}

}  // namespace
