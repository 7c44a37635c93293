// The metrics file: the text of fixed runs as the collector is to read it, the escaping of
// label values, and the file replaced by rename, never written in place.
#include "kvrate/reports/prom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kvrate/reports/json_record.h"
#include "kvrate/reports/replace_file.h"
#include "tests/kvrate/sample_run.h"
#include "tests/programs/program_probe.h"

namespace {

using namespace kvrate_test;
using kv::probe::ScratchDir;

// Bare file names, sorted because a directory iterator gives them in no specified order.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The whole text is compared, so a change to the order, wording or number format of a metric needs
// the fixture changed with it.
TEST(Prom, SampleRunReadsAsItsFixture) {
  EXPECT_EQ(PromText(SampleRun()), ReadFixture("prom_sample.prom"));
}

TEST(Prom, ATestWithoutRatingsGivesItsCountAloneAndOneRatingNoSpread) {
  RunRecord run = SampleRun();
  run.velo32 = Blank(TestId::kVelo32);
  run.velo32.missing = Missing{Absence::kNotAsked, ""};
  // As a double this float is 16822.400390625; the expected 16822.4 below holds only if ratings
  // are written with the digits of their single precision.
  run.velo16 = Ratings(TestId::kVelo16, "kv1.exe", {16822.4f});
  Conclude(run.velo16, std::nullopt);
  const std::vector<std::string> lines = Lines(PromText(run));
  std::vector<std::string> samples;
  for (const std::string& line : lines)
    if (line.rfind("kirvello_velo", 0) == 0) samples.push_back(line);
  EXPECT_EQ(samples, (std::vector<std::string>{
                         "kirvello_velo16_mips 16822.4", "kirvello_velo16_min_mips 16822.4",
                         "kirvello_velo16_max_mips 16822.4", "kirvello_velo16_ratings 1",
                         "kirvello_velo16_disturbed_passes 0", "kirvello_velo32_ratings 0",
                         "kirvello_velo32_disturbed_passes 0"}));
}

TEST(Prom, DisturbedPassesAreCountedAndTheHostIsAnInfoMetric) {
  const std::string text = PromText(SampleRunWithUsage());
  // The leading newline ties the match to the start of a line, and the trailing one keeps a count
  // such as 10 from passing as 1.
  EXPECT_NE(text.find("\nkirvello_velo16_disturbed_passes 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkirvello_velo32_disturbed_passes 1\n"), std::string::npos) << text;
  RunRecord run = SampleRun();
  run.host.processorModel = "AMD \"EPYC\"";
  EXPECT_NE(PromText(run).find("\nkirvello_host_info{cpu_model=\"AMD \\\"EPYC\\\"\",kernel=\""
                               "6.1.0-18-amd64\",version=\"1.00.12\"} 1\n"),
            std::string::npos)
      << PromText(run);
}

TEST(Prom, LabelValuesAreEscapedAndABadStartIsRefused) {
  EXPECT_EQ(PromLabelValue("1.00.12"), "1.00.12");
  // Backslash, quote and newline each become two characters, so these 7 characters give 10. A raw
  // quote would end the value early and a raw newline would split the sample line.
  EXPECT_EQ(PromLabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  RunRecord run = SampleRun();
  run.build.version = "1.0 \"beta\"";
  EXPECT_NE(PromText(run).find("kirvello_build_info{version=\"1.0 \\\"beta\\\"\"} 1\n"),
            std::string::npos);
  // The start is kept as text and must convert to seconds for the timestamp metric; text that does
  // not is an error, not a metric left out.
  run.started = "yesterday";
  EXPECT_THROW(PromText(run), RecordError);
}

TEST(Prom, FileIsReplacedByRenameAndReadableByTheCollector) {
  ScratchDir dir;
  const std::string path = dir.File("kirvello.prom");
  kv::probe::WriteFile(path, "# the metrics of an earlier run\n");
  // Opened before the replacement, this descriptor stays on the old file after a rename, while
  // writing in place would change what it reads.
  const int earlier = open(path.c_str(), O_RDONLY);
  ASSERT_GE(earlier, 0);

  WritePromFile(path, SampleRun());
  EXPECT_EQ(kv::probe::ReadFile(path), PromText(SampleRun()));
  // A reader that had the earlier file open still reads it whole: it was not written over.
  char text[64] = {};
  // One byte less than the zeroed buffer is read, so the text stays terminated for the string
  // comparison.
  EXPECT_GT(read(earlier, text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "# the metrics of an earlier run\n");
  close(earlier);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits. Read permission for others matters because a collector may
  // run under another account than the writer.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"kirvello.prom"}) << "no temporary";
}

TEST(Prom, AFileThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  ScratchDir dir;
  // Gives the error's message, or "written" when nothing was thrown, so an unexpected success
  // shows up as a plain mismatch of strings.
  const auto refusal = [](const std::string& path) -> std::string {
    try {
      WritePromFile(path, SampleRun());
    } catch (const FileError& e) {
      return e.what();
    }
    return "written";
  };
  EXPECT_EQ(refusal(dir.File("none/kirvello.prom")), "cannot write the metrics file " +
                                                         dir.File("none/kirvello.prom") +
                                                         ": No such file or directory");
  // A folder now holds the target name, so the parent folder can be written to and it is the
  // replacement itself that fails.
  std::filesystem::create_directory(dir.File("kirvello.prom"));
  EXPECT_EQ(refusal(dir.File("kirvello.prom")),
            "cannot write the metrics file " + dir.File("kirvello.prom") + ": Is a directory");
  // The one entry is the folder made above: neither failure left a temporary file behind.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"kirvello.prom"});
}

}  // namespace
