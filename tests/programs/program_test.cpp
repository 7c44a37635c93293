// Program tests: kv1.exe, kv2.exe and kv34.exe run in scratch directories, started as the front
// end starts them, and what they print, write and return, also beside a busy loop on their
// processor; their broken copies, which the work check must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/programs/program_probe.h"

namespace kv {
namespace {

using probe::kResultFile;

struct Program {
  const char* file;
  const char* refusal;
  bool skipsAllWhiteSpace;  // kv34.exe skips codes 9 to 13 too
  bool reportsFailedWrite;  // kv34.exe prints two lines when the record cannot be written
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.file; }

const Program kPrograms[] = {
    {"kv1.exe", " KV1.EXE can not run in stand-alone mode,\r\n It must be invoked by Kirvello.\r\n",
     false, false},
    {"kv2.exe", " KV2.EXE can not run in stand-alone mode,\r\n It must be invoked by Kirvello.\r\n",
     false, false},
    {"kv34.exe",
     " KV3.EXE can not run in stand-alone mode,\r\n It must be invoked by Kirvello.\r\n", true,
     true},
};

// A count that would take minutes: a program that ends at once has measured nothing.
constexpr char kEndlessCount[] = "2000000000";

const std::regex kRecordForm(R"((0|[1-9][0-9]*)\.[0-9]{6})");
const std::regex kShortPassWarning(
    R"(KV[123]\.EXE: warning: the pass lasted [0-9]+\.[0-9]{3} s \([0-9]+\.[0-9]{2} timer ticks\), )"
    R"(under 0\.25 s: its rate is unreliable\n)");
const std::regex kUnderOneTick(
    R"(KV[123]\.EXE: the net time of -?[0-9]+\.[0-9]{6} s is under one timer tick; )"
    R"(no rate measured\n)");

const std::regex kNoRateMeasured(
    R"(KV[123]\.EXE: (the net time of -?[0-9]+\.[0-9]{6} s is under one timer tick|)"
    R"(no whole tick of the clock could be counted); no rate measured\n)");

// What a pass of `count` loops may leave, whatever the machine measured: status 0 and a rate
// in the form the programs write, with the warning of a pass too short to trust exactly when
// its time (count / rate) is under 0.25 s; or, for a pass that the program timed under one
// tick (as a loaded machine may make a short one, or a count sized while it was loaded),
// status 2, an empty record and the reason. Near 0.25 s the rounding of the record may put
// the program's own net time on either side.
void ExpectAnyMeasuredPass(const probe::RunResult& r, const std::optional<std::string>& record,
                           double count) {
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(record.has_value()) << r.err;
  if (r.status == 2 && record->empty()) {
    EXPECT_TRUE(std::regex_match(r.err, kNoRateMeasured)) << r.err;
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(std::regex_match(*record, kRecordForm)) << *record;
  const double rate = std::atof(record->c_str());
  ASSERT_GT(rate, 0) << *record;
  const double seconds = count / rate;
  if (seconds < 0.249) {
    EXPECT_TRUE(std::regex_match(r.err, kShortPassWarning)) << seconds << " s: " << r.err;
  } else if (seconds > 0.251) {
    EXPECT_EQ(r.err, "") << seconds << " s";
  }
}

class ProgramTest : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    path_ = std::string(KV_BIN_DIR) + "/" + GetParam().file;
    if (const auto why = probe::CannotStart(path_)) GTEST_SKIP() << *why;
  }

  probe::RunResult Run(const std::vector<std::string>& arguments, double timeout = 120) {
    std::vector<std::string> argv = {path_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return probe::Run(argv, dir_.path(), timeout);
  }

  std::string ResultPath() const { return dir_.File(kResultFile); }
  std::optional<std::string> Record() const { return probe::ReadFile(ResultPath()); }

  // The names in the scratch directory.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A count whose pass lasts about `seconds` on this machine, from the rate of the first pass
  // long enough to trust; ten million loops where none was (a busy machine may leave a pass
  // without a rate: the next is ten times longer).
  std::string CountOf(double seconds) {
    for (long long count = 1000000; count <= 100000000; count *= 10) {
      const probe::RunResult r = Run({std::to_string(count)});
      const auto record = Record();
      if (r.status != 0 || !record) continue;
      if (r.err.empty()) {
        return std::to_string(static_cast<long long>(std::atof(record->c_str()) * seconds) + 1);
      }
    }
    return "10000000";
  }

  // A command line that runs this program with `arguments`, as root as the user nobody.
  std::optional<std::vector<std::string>> Unprivileged(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
      const auto setpriv = probe::FindOnPath("setpriv");
      if (!setpriv) return std::nullopt;
      argv = {*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    argv.push_back(path_);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  std::string path_;
  probe::ScratchDir dir_;
};

TEST_P(ProgramTest, RefusesAWrongCommandLineAndLeavesTheResultFile) {
  const std::string earlier = "12.345678 from an earlier run";
  const std::vector<std::vector<std::string>> commandLines = {
      {}, {"100", "200"}, {"-5"}, {" -1x"}, {"2147483648"}};
  for (const auto& arguments : commandLines) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    probe::WriteFile(ResultPath(), earlier);
    const probe::RunResult r = Run(arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, GetParam().refusal);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Record(), earlier);
  }
}

TEST_P(ProgramTest, ConvertsTheRunCount) {
  // A count of half a second, well over one tick on a far faster machine too.
  const std::string count = CountOf(0.5);
  const bool all = GetParam().skipsAllWhiteSpace;
  const struct {
    std::string argument;
    bool zero;  // the count is 0: the record is 0.000000
  } cases[] = {
      {"0", true},
      {"-0", true},
      {"abc", true},
      {"", true},
      {"4294967296", true},  // 2^32 wraps around to 0
      {" \t" + count + "x", false},
      {"+" + count, false},
      {count + ".9e9", false},
      {std::to_string(4294967296LL + std::stoll(count)), false},  // 2^32 + the count
      {"\v" + count, !all},
      {"\f\r\n" + count, !all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argument));
    const probe::RunResult r = Run({c.argument});
    if (c.zero) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out + r.err, "");
      EXPECT_EQ(Record(), "0.000000");
    } else {
      ExpectAnyMeasuredPass(r, Record(), std::stod(count));
    }
  }
}

// A pass long enough to trust (as this machine ran it), over an older and longer file: one
// record, nothing printed but what any measured pass may print.
TEST_P(ProgramTest, WritesOneRecordAndNothingElse) {
  const std::string count = CountOf(0.5);
  probe::WriteFile(ResultPath(), std::string(300, '9') + "\r\n\x1a");
  const probe::RunResult r = Run({count});
  const auto record = Record();
  ExpectAnyMeasuredPass(r, record, std::stod(count));
  if (r.status != 0) return;
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(std::regex_match(*record, kRecordForm)) << *record;  // no line end, no blank
  struct stat st;
  ASSERT_EQ(stat(ResultPath().c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), record->size());
  EXPECT_GE(record->size(), 8u);
  EXPECT_EQ(Files(), std::vector<std::string>{kResultFile});
}

// A pass of a few ticks still writes its record, and says that it is unreliable when the
// program timed it under 0.25 s (its count over its rate); no iterations make an exact rate of
// zero without a word.
TEST_P(ProgramTest, WarnsOfAPassTooShortToTrust) {
  const std::string count = CountOf(0.15);
  const probe::RunResult r = Run({count});
  ExpectAnyMeasuredPass(r, Record(), std::stod(count));

  const probe::RunResult none = Run({"0"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out + none.err, "");
  EXPECT_EQ(Record(), "0.000000");
}

// A pass under one timer tick measures no rate: status 2, a line that says so, and an empty
// result file, over an earlier record. The work check comes before the rate, so such a pass has
// passed it: it accepts a correct run of any count, in the 16-bit builds also where the element
// that counts the iterations wraps around.
TEST_P(ProgramTest, TheWorkCheckAcceptsEveryCountAndAPassUnderATickHasNoRate) {
  for (const char* count : {"1", "65535", "65536", "70000"}) {
    SCOPED_TRACE(count);
    probe::WriteFile(ResultPath(), "1.000000");
    const probe::RunResult r = Run({count});
    ExpectAnyMeasuredPass(r, Record(), std::atof(count));
    EXPECT_EQ(Files(), std::vector<std::string>{kResultFile});
  }
}

// A busy loop on the program's processor takes its share of every tick, and the program may
// miss an edge while it counts: every pass of about 1 s writes a rate in its form or, with the
// processor busier still (the machine's other work shares it too), says that it measured
// none, and never anything else. How often each happens is a figure of the machine, not a
// verdict of the test: the count of passes without a rate is recorded as a property, and
// bench_testprog counts them over 20 passes of each program.
TEST_P(ProgramTest, MeasuresARateBesideABusyLoopOnItsProcessor) {
  // Each program on a processor of its own where there are several, so that the three tests,
  // which ctest may run at once, do not crowd onto one.
  int program = 0;
  for (int i = 0; i < static_cast<int>(std::size(kPrograms)); ++i)
    if (std::string(kPrograms[i].file) == GetParam().file) program = i;
  const probe::PinnedTo pinned(probe::LastAllowedProcessor(program));
  probe::BusyLoop busy;
  const std::string count = CountOf(1);
  int withoutARate = 0;
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE(run);
    std::filesystem::remove(ResultPath());
    const probe::RunResult r = Run({count});
    ExpectAnyMeasuredPass(r, Record(), std::stod(count));
    withoutARate += r.status != 0;
  }
  RecordProperty("passes_without_a_rate", withoutARate);
  EXPECT_GT(busy.End(), 0) << "the busy loop did not run";
}

// The copy built with one step of the workload broken: the check finds what the step left
// wrong, and no record is written.
TEST_P(ProgramTest, TheWorkCheckRefusesABrokenBuild) {
  const std::string broken = std::string(KV_BROKEN_DIR) + "/" + GetParam().file;
  const probe::RunResult r = probe::Run({broken, "1000"}, dir_.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(GetParam().refusal).substr(1, 7) +
                       ": the work check failed: the integer field of the record at PTRGLBNEXT "
                       "is 6, but a correct run of 1000 iterations leaves 18; no rate written\n");
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_P(ProgramTest, EndsAtOnceWhenTheResultFileIsADirectory) {
  ASSERT_EQ(mkdir(ResultPath().c_str(), 0755), 0);
  const probe::RunResult r = Run({kEndlessCount}, 30);
  EXPECT_FALSE(r.timedOut) << "it measured";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out + r.err, "");
  struct stat st;
  ASSERT_EQ(stat(ResultPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Files(), std::vector<std::string>{kResultFile});
}

// The record needs a new file in the current folder: where none can be made, nothing is
// measured. Root may write anywhere, so as root the program runs as the user nobody.
TEST_P(ProgramTest, EndsAtOnceWhenTheFolderTakesNoNewFile) {
  const std::string earlier = "1.000000";
  probe::WriteFile(ResultPath(), earlier);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const auto argv = Unprivileged({kEndlessCount});
  if (!argv) GTEST_SKIP() << "running as root, and setpriv is missing to run as nobody";
  const probe::RunResult r = probe::Run(*argv, dir_.path(), 30);
  chmod(dir_.path().c_str(), 0755);
  EXPECT_FALSE(r.timedOut) << "it measured";
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Record(), earlier);
  EXPECT_EQ(Files(), std::vector<std::string>{kResultFile});
}

// What lies at the result name is replaced, never opened: a read-only file, a link to another
// file, which keeps its content, and a link to a missing file, which stays missing.
TEST_P(ProgramTest, ReplacesWhatLiesAtTheResultName) {
  const std::string target = dir_.File("target");
  const std::string missing = dir_.File("missing");
  const std::string content = "the test's own file\n";
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a read-only file",
       [&] {
         probe::WriteFile(ResultPath(), "1.000000");
         chmod(ResultPath().c_str(), 0444);
       }},
      {"a link to a file", [&] { symlink(target.c_str(), ResultPath().c_str()); }},
      {"a link to a missing file", [&] { symlink(missing.c_str(), ResultPath().c_str()); }},
  };
  probe::WriteFile(target, content);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ResultPath());
    c.plant();
    const probe::RunResult r = Run({"0"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(ResultPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the result name is not a file of its own";
    EXPECT_EQ(Record(), "0.000000");
    EXPECT_EQ(probe::ReadFile(target), content);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(Files(), (std::vector<std::string>{kResultFile, "target"}));
  }
}

// A file-size limit fails the write of the record, whether it is one byte short of the record
// or zero: status 2, no record, no temporary file, and kv34.exe's two lines.
TEST_P(ProgramTest, ReportsAFailedWrite) {
  const auto prlimit = probe::FindOnPath("prlimit");
  if (!prlimit) GTEST_SKIP() << "prlimit is missing";
  const std::vector<std::vector<std::string>> commandLines = {
      {*prlimit, "--fsize=5", path_, "0"},
      {"sh", "-c", "ulimit -f 0 && exec \"$0\" 0", path_},
  };
  for (const auto& argv : commandLines) {
    SCOPED_TRACE(argv[1]);
    const probe::RunResult r = probe::Run(argv, dir_.path());
    EXPECT_EQ(r.status, 2) << "a status of -1 is the end by a signal";
    EXPECT_EQ(r.err, "");
    if (GetParam().reportsFailedWrite) {
      EXPECT_EQ(r.out, " Error writing to temp file \r\n Dhrystones per second = 0.000000\r\n");
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(TestPrograms, ProgramTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace kv
