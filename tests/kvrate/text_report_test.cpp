// The plain-text report and its final line on fixed runs.
#include "kvrate/reports/text_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kvrate/reports/text_format.h"
#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;

// Compares whole lines, so a column shifted by one space fails the test as surely as a wrong
// figure.
bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 can match only at the line's start. It serves where a sentence wraps or
// where only the opening of a line is fixed.
bool HasLineStarting(const std::string& text, const std::string& start) {
  for (const std::string& line : Lines(text))
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// size() counts bytes, so a character of several bytes would count more than one column. The check
// does not stop at the first long line: each one is printed.
void ExpectWithinEightyColumns(const std::string& text) {
  for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 80u) << line;
}

// The whole report must equal the fixture byte for byte, so a deliberate change of wording or
// spacing needs the fixture changed with it.
TEST(TextReport, SampleRunReadsAsItsFixture) {
  const std::string report = TextReport(SampleRun());
  EXPECT_EQ(report, ReadFixture("report_sample.txt"));
  ExpectWithinEightyColumns(report);
}

TEST(TextReport, CopiesAreListedUnderTheirSum) {
  // The sample's ratings are cleared first, so the one rating of two copies stands alone. Conclude
  // comes after the ratings are in place, as the headline expected below is of the new rating.
  RunRecord run = SampleRun();
  run.options.copies = 2;
  run.velo16.ratings.clear();
  run.velo16.ratings.push_back(RatingOf(
      {Pass("kv1.exe", 8400.5f, 44000000, 1, 0), Pass("kv1.exe", 8350.25f, 44000000, 2, 1)}));
  Conclude(run.velo16, std::nullopt);
  const std::string report = TextReport(run);
  // 8400.5 + 8350.25 = 16750.75, shown with one decimal.
  EXPECT_TRUE(HasLine(report,
                      "VELO*16 16750.8 MIPS, 1 rating of kv1.exe, each the sum of 2 "
                      "copies"))
      << report;
  EXPECT_TRUE(HasLine(report,
                      "  rating  copy  cpu        MIPS   Dhrystones/s        loops  "
                      "seconds"))
      << report;
  EXPECT_TRUE(HasLine(report, "       1   sum          16750.8")) << report;
  // The columns agree with each other: 8400.5 MIPS times 1757 is 14759678.5 Dhrystones/s, and
  // 44000000 loops at that rate take 2.981 seconds.
  EXPECT_TRUE(HasLine(report,
                      "             1    0      8400.5     14759678.5     44000000    "
                      "2.981"))
      << report;
  // 8350.25 lies exactly between two decimals and goes to the even digit, 8350.2, while the sum
  // 16750.75 goes up to 16750.8. Rounding halves upward would break this row.
  EXPECT_TRUE(HasLine(report,
                      "             2    1      8350.2     14671389.2     44000000    "
                      "2.999"))
      << report;
  // The line repeats the options, not what was run: it says --repeat 6 though this record holds
  // one rating.
  EXPECT_TRUE(HasLine(report, "  options        --repeat 6 --pin auto --copies 2")) << report;
  ExpectWithinEightyColumns(report);
}

// Programs of another instruction set than the kernel's run under an emulator, and say so.
TEST(TextReport, AnEmulatedRunNamesTheArchitectureAndTheKernel) {
  RunRecord run = SampleRun();
  // The unchanged sample must not speak of emulation at all; the line appears only once emulatedOn
  // is set.
  EXPECT_EQ(TextReport(run).find("emulation"), std::string::npos);
  run.host.emulatedOn = "x86_64";
  run.build.architecture = "arm64";
  const std::string report = TextReport(run);
  EXPECT_TRUE(HasLine(report,
                      "  emulation      yes: arm64 programs on an x86_64 kernel, through "
                      "an emulator"))
      << report;
  EXPECT_TRUE(HasLine(report, "  architecture   arm64")) << report;
  ExpectWithinEightyColumns(report);
}

TEST(TextReport, MissingVelo32SaysWhy) {
  RunRecord run = SampleRun();
  // Blank replaces the whole record, so none of the sample's VELO*32 ratings is left beside the
  // reason for its absence.
  run.velo32 = Blank(TestId::kVelo32);
  run.velo32.program = "kv34.exe";
  run.velo32.missing = Missing{Absence::kCannotStart, "exec format error"};
  const std::string report = TextReport(run);
  // Searched as text with its line break, because the sentence wraps: with "error" the first line
  // would have 81 columns, one too many.
  EXPECT_NE(report.find("VELO*32  missing: the 32-bit program cannot start on this host: exec "
                        "format\n                  error\n"),
            std::string::npos)
      << report;
  // The final line keeps the word "missing" but not the reason, which stands only in the report.
  EXPECT_EQ(FinalLine(run), "VELO*16 16851.5 MIPS, VELO*32 missing");
  // The flags of a program that did not run are not shown.
  EXPECT_EQ(report.find("  kv34.exe  "), std::string::npos) << report;
}

TEST(TextReport, OneRatingHasTooFewForAnIntervalAndNoSpread) {
  RunRecord run = SampleRun();
  run.options.repeat = 1;
  run.velo16 = Ratings(TestId::kVelo16, "kv1.exe", {16822.4f});
  Conclude(run.velo16, std::nullopt);
  const std::string report = TextReport(run);
  EXPECT_TRUE(HasLine(report, "VELO*16 16822.4 MIPS, 1 rating of kv1.exe")) << report;
  // One rating has no sample variance, whose divisor n - 1 would be 0, so the report gives words
  // in place of a CV. Minimum, maximum and mean are all the rating itself.
  EXPECT_TRUE(HasLine(report,
                      "  minimum 16822.4  maximum 16822.4  mean 16822.4  CV none with "
                      "one rating"))
      << report;
  EXPECT_TRUE(HasLine(report,
                      "  95% interval of the median: too few ratings for one (1; it "
                      "takes 6)"))
      << report;
  EXPECT_TRUE(HasLine(report, "  outliers: not judged, the median absolute deviation (MAD) is 0"))
      << report;
}

struct StabilityCase {
  // Becomes the test's name suffix, so it must be unique and hold only characters that GoogleTest
  // allows in names.
  const char* name;
  std::vector<float> mips;
  // In the order made; their number decides whether there is an interval at all.
  double target;
  // The most ratings the run may make. It sets how many looks are planned, and so how much each
  // interval must cover.
  int most;
  // Must equal a whole line of the report, while interval below need only begin one.
  const char* line;
  const char* interval;  // the interval's second line, or its first when there is none
};

class StabilityLines : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(StabilityLines, SayWhetherTheTargetWasReached) {
  const StabilityCase& c = GetParam();
  // Target and limit go both into the options and to Conclude, so the record's options and its
  // verdict speak of the same run. With a limit of 20 the level is 99%: six ratings cover 1 - 2/64
  // = 96.9% and seven 98.4%, too little, and eight are the first to do, with 1 - 2/256 = 99.2%.
  RunRecord run = SampleRun();
  run.options.untilStable = c.target;
  run.options.maxRepeat = c.most;
  run.velo16 = Ratings(TestId::kVelo16, "kv1.exe", c.mips);
  Conclude(run.velo16, c.target, c.most);
  const std::string report = TextReport(run);
  EXPECT_TRUE(HasLine(report, c.line)) << report;
  EXPECT_TRUE(HasLineStarting(report, c.interval)) << report;
}

// Six ratings 100, 101, 99, 100, 102, 98: median 100, interval 98 to 102, +-2%, at the one
// look of at most 6 ratings. Eight ratings of at most 20 are its first look, at 99%.
// clang-format off
INSTANTIATE_TEST_SUITE_P(TextReport, StabilityLines, ::testing::Values(
    StabilityCase{"Reached", {100, 101, 99, 100, 102, 98}, 2.0, 6,
                  "  stable within +-2%: reached, +-2.0% after 6 ratings",
                  "    the ratings ranked 1 and 6 by size, coverage 96.9% at the one look planned"},
    StabilityCase{"NotReached", {100, 101, 99, 100, 102, 98}, 1.5, 6,
                  "  stable within +-1.5%: not reached, +-2.0% after 6 ratings",
                  "  95% interval of the median: 98.0 to 102.0 (-2.0% +2.0%)"},
    StabilityCase{"FirstOfFiveLooks", {100, 101, 99, 100, 102, 98, 100, 100}, 2.0, 20,
                  "  stable within +-2%: reached, +-2.0% after 8 ratings",
                  "    the ratings ranked 1 and 8 by size, coverage 99.2% at each of the 5 looks"},
    StabilityCase{"NoIntervalYetAtTheLooksLevel", {100, 101, 99, 100, 102, 98}, 5.0, 20,
                  "  stable within +-5%: not reached, no interval after 6 ratings",
                  "  95% interval of the median: none yet at the looks' level (6 ratings)"},
    StabilityCase{"NoInterval", {100, 101, 99}, 5.0, 6,
                  "  stable within +-5%: not reached, no interval after 3 ratings",
                  "  95% interval of the median: none yet at the looks' level (3 ratings)"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(TextReport, CoverageKeepsWhatItFallsShortOfAHundredInSight) {
  // One decimal is enough until it would read as 100: 0.999999 needs four, 99.9999%, as three
  // would give 100.000%. Only a coverage of exactly 1 may show 100.0%.
  const std::pair<double, const char*> cases[] = {{0.96875, "96.9%"},     {0.9995, "99.95%"},
                                                  {0.99609375, "99.6%"},  {0.999999, "99.9999%"},
                                                  {0.99951172, "99.95%"}, {1.0, "100.0%"}};
  for (const auto& [coverage, text] : cases) EXPECT_EQ(CoveragePercent(coverage), text);
  // A level drops its trailing zeros, 95% and not 95.0%, unlike a coverage.
  EXPECT_EQ(LevelPercent(1.0 - 0.05 / 2), "97.5%");
  EXPECT_EQ(LevelPercent(0.95), "95%");
}

// --until-stable's interval is of this run's median; the history's earlier runs of the host
// show how far runs lie apart, and the report says which it has.
TEST(TextReport, UntilStableSaysItsIntervalIsOfThisRunAndGivesTheEarlierRuns) {
  RunRecord run = SampleRun();
  run.options.untilStable = 2.0;
  run.options.maxRepeat = 20;
  run.velo16 = Ratings(TestId::kVelo16, "kv1.exe", {100, 101, 99, 100, 102, 98, 100, 100});
  Conclude(run.velo16, 2.0, 20);
  std::string report = TextReport(run);
  // Line breaks become spaces before the squeezing, which joins spaces only. Break and indent then
  // shrink to one space, and the sentence is found wherever it wraps.
  std::replace(report.begin(), report.end(), '\n', ' ');
  const auto squeezed = [](std::string text) {
    std::string out;
    for (char c : text)
      if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
  };
  report = squeezed(report);
  EXPECT_NE(report.find("95% in all however early it stops, of the median of this run's passes "
                        "under this run's conditions, not of a later run's: no earlier run of "
                        "this host in the history shows that spread"),
            std::string::npos)
      << report;
  // Set without a second Conclude, as this changes only what the report says of other runs. The
  // spread is a fraction: 0.063 reads 6.3%.
  run.velo16.earlierRuns = EarlierRuns{5, 95.0, 0.063};
  report = TextReport(run);
  std::replace(report.begin(), report.end(), '\n', ' ');
  report = squeezed(report);
  EXPECT_NE(report.find("not of a later run's: the medians of this host's 5 earlier runs with "
                        "passes of this length spread 6.3% between runs, geometric mean 95.0, "
                        "5.3% below this run's"),
            std::string::npos)
      << report;
}

TEST(TextReport, EachPassIsShownAsTheSystemSawItWithTheDisturbedOnesMarked) {
  RunRecord run = SampleRunWithUsage();
  run.options.strict = true;
  const std::string report = TextReport(run);
  // Takes the lines before the VELO*32 headline. The loop below starts at index 3, so the first
  // three lines are not part of the fixture.
  std::vector<std::string> block;
  for (const std::string& line : Lines(report)) {
    if (line.rfind("VELO*32", 0) == 0) break;
    block.push_back(line);
  }
  std::string text;
  for (size_t i = 3; i < block.size(); ++i) text += block[i] + "\n";
  EXPECT_EQ(text, ReadFixture("report_usage_sample.txt"));
  // The report closes with the final line, which here also counts the disturbed passes.
  EXPECT_EQ(Lines(report).back(),
            "VELO*16 16851.5 MIPS, VELO*32 15021.6 MIPS; 2 of 12 passes disturbed");
  EXPECT_TRUE(HasLineStarting(report, "  rating 4 disturbed: load 9.50 besides kvrate's at its"))
      << report;
  ExpectWithinEightyColumns(report);
}

TEST(TextReport, ShortPassWarningFollowsItsPass) {
  RunRecord run = SampleRun();
  run.velo32.ratings[0].copies[0].warning = "the pass lasted 2 clock ticks; its rate is rough";
  const std::string report = TextReport(run);
  EXPECT_TRUE(HasLine(report,
                      "          kv34.exe warned: the pass lasted 2 clock ticks; its rate "
                      "is rough"))
      << report;
  const std::vector<std::string> lines = Lines(report);
  const auto warning = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("warned") != std::string::npos;
  });
  // Guards the warning[-1] below, which would read before the first line. Were no line to warn,
  // warning would be the end and [-1] the report's last line, which does not begin as rating 1
  // does.
  ASSERT_NE(warning, lines.begin());
  EXPECT_EQ(warning[-1].substr(0, 12), "       1    ") << "the warning follows rating 1";
}

TEST(TextReport, FactsTheSystemDoesNotGiveAreSaidToBeMissing) {
  RunRecord run = SampleRun();
  // Empties every fact, then gives back the host name alone.
  run.host = HostFacts{};
  run.host.hostName = "bench7";
  const std::string report = TextReport(run);
  for (const char* label :
       {"processor", "processors", "frequency", "governor", "kernel", "load average"}) {
    std::string line = std::string("  ") + label;
    // Values start at column 18: two spaces of indent and the label filled up to 15.
    line.resize(17, ' ');
    EXPECT_TRUE(HasLine(report, line + "not given by the system")) << label << "\n" << report;
  }
  // Seeing no sign of a hypervisor is an answer in itself, so this line does not say "not given".
  EXPECT_TRUE(HasLine(report, "  hypervisor     none seen")) << report;
}

TEST(TextReport, HypervisorLineNamesEverySign) {
  RunRecord run = SampleRun();
  run.host.hypervisor = {true, "xen", "Xen", "HVM domU", true};
  // The list of signs wraps, so this whole-line match covers its first line only, which ends at a
  // semicolon.
  EXPECT_TRUE(HasLine(TextReport(run),
                      "  hypervisor     yes (the processor's hypervisor flag; "
                      "/sys/hypervisor xen;"));
}

TEST(FinalLine, LeavesOutATestThatWasNotAskedFor) {
  RunRecord run = SampleRun();
  run.options.only = OnlyTest::kVelo16;
  run.velo32 = Blank(TestId::kVelo32);
  run.velo32.missing = Missing{Absence::kNotAsked, ""};
  // A test not asked for vanishes from the final line, where one that cannot start is called
  // missing; the report still names it and the option that left it out.
  EXPECT_EQ(FinalLine(run), "VELO*16 16851.5 MIPS");
  EXPECT_TRUE(HasLine(TextReport(run), "VELO*32  missing: not asked for (--only 16)"));
}

}  // namespace
