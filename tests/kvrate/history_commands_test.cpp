// kvrate's history and comparisons as its main calls them, with the history and the JSON
// files in scratch folders: runs kept and listed, compared by id, by last and as files,
// --fail-below against baselines edited to be faster, equal and slower, and the files it
// cannot use, each with one line and its status.
#include "kvrate/history/history_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kvrate/history/history_report.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/prom.h"
#include "tests/kvrate/sample_run.h"
#include "tests/kvrate/sql_file.h"
#include "tests/programs/program_probe.h"

namespace {

using namespace kvrate_test;
using kv::probe::ScratchDir;
using Args = std::vector<std::string>;

// A start time of its own tells runs apart that otherwise hold the same ratings. KeepThree relies
// on this: its three records differ in nothing but the day.
RunRecord RunStarted(const std::string& started) {
  RunRecord run = SampleRun();
  run.started = started;
  return run;
}

// The record as kvrate --json wrote it, with every rating and pass made factor times faster,
// as an edited file would be.
std::string Scaled(const RunRecord& run, double factor) {
  // The edit is made on the written JSON rather than on the RunRecord, so what the program reads
  // back is a file that went through its own format. ordered_json keeps the keys in the order in
  // which JsonRecord wrote them. Fields the loops do not touch stay as they were.
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(JsonRecord(run));
  for (const char* test : {"velo16", "velo32"})
    for (auto& rating : record["tests"][test]["ratings"]) {
      // A rating is the sum of its copies, so it has to be built again from the scaled ones. Two
      // copies of 100 scaled by 1.2 become 120 each, and their rating 240.
      double sum = 0.0;
      for (auto& copy : rating["copies"]) {
        // As kvrate rates a pass: its rate / 1757 in single precision.
        const double rate = copy["dhrystones_per_second"].get<double>() * factor;
        // With a rate of 1757000 and a factor of 1.2, rate is 2108400 and mips 1200. The division
        // is done in double and rounded once, at the cast.
        const float mips = static_cast<float>(rate / 1757.0);
        copy["mips"] = mips;
        copy["dhrystones_per_second"] = rate;
        sum += mips;
      }
      // The copies are added up in double and the sum is rounded once at the end, so the rating
      // does not gather a rounding error from each addition.
      rating["mips"] = static_cast<float>(sum);
    }
  return record.dump(2);
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own scratch
// folder. db_ is just a path at first: the database appears when a run is kept or OpenHistory is
// called with kRecord, and several tests check that nothing else creates it.
class HistoryCommands : public ::testing::Test {
 protected:
  CommandLine Line(const Args& args) const {
    // The option goes after the caller's arguments, so that a command word such as "compare" or
    // "history" stays first. Tests that need a command line without --db call ParseCommandLine
    // themselves.
    Args all = args;
    all.insert(all.end(), {"--db", db_});
    return ParseCommandLine(all);
  }
  HistoryPlace Place(const CommandLine& line) const {
    // The place comes from --db in the line. The null data folder and the home that does not exist
    // keep a test away from the history of whoever runs it, should --db ever stop being honoured.
    return HistoryPlaceOf(line, nullptr, "/nonexistent");
  }
  // Records three runs, each a day after the one before.
  void KeepThree() {
    // In a history without runs these get the ids 1, 2 and 3, all on the host bench7, so "last"
    // means run 3. Tests that call this count on those ids.
    for (const char* day : {"2024-05-01", "2024-05-02", "2024-05-03"}) {
      const CommandLine line = Line({});
      std::ostringstream err;
      // An ASSERT needs a function that returns void, and when it fails it leaves KeepThree alone:
      // the calling test carries on. That is why the message carries err, the reason the run was
      // not kept.
      ASSERT_TRUE(
          KeepRun(line, RunStarted(std::string(day) + "T12:00:00Z"), Place(line), err).complete)
          << err.str();
    }
  }
  // Runs one compare command from its arguments to its status. Both strings are replaced and not
  // appended to, so a test can call this again and again with the same two variables.
  ExitStatus Compare(const Args& args, std::string& out, std::string& err) const {
    const CommandLine line = Line(args);
    std::ostringstream o, e;
    const ExitStatus status = CompareRuns(line, Place(line), o, e);
    out = o.str();
    err = e.str();
    return status;
  }

  // dir_ must stay declared before db_: members are initialized in the order of their declaration,
  // and db_ asks dir_ for its path.
  ScratchDir dir_;
  std::string db_ = dir_.File("history.db");
};

TEST_F(HistoryCommands, TheHistoryIsWhereTheOptionsAndTheEnvironmentSay) {
  // No --db here, so the place follows from the two values that stand in for the environment: the
  // data folder first, then the home folder.
  const CommandLine plain = ParseCommandLine(Args{});
  const HistoryPlace byDefault = HistoryPlaceOf(plain, "/data", "/home/ann");
  EXPECT_EQ(byDefault.path, "/data/kirvello/history.db");
  EXPECT_TRUE(byDefault.isDefault);
  // --db wins over both environment values, and the place no longer counts as the default one.
  EXPECT_EQ(HistoryPlaceOf(Line({}), "/data", "/home/ann").path, db_);
  EXPECT_FALSE(HistoryPlaceOf(Line({}), "/data", "/home/ann").isDefault);
  // An empty path means there is no history to use, and the field none says why. The same empty
  // path comes out below when neither a data folder nor a home folder is known.
  const HistoryPlace none = HistoryPlaceOf(ParseCommandLine(Args{"--no-history"}), "/data", "");
  EXPECT_EQ(none.path, "");
  EXPECT_EQ(none.none, "--no-history leaves the history out");
  EXPECT_EQ(HistoryPlaceOf(plain, nullptr, nullptr).path, "");
}

TEST_F(HistoryCommands, KeepingARunMakesTheDefaultFoldersForTheOwnerOnly) {
  const CommandLine line = ParseCommandLine(Args{});
  // The data folder does not exist yet, so KeepRun has to make two levels, data and data/kirvello,
  // before it can create the database.
  const HistoryPlace place = HistoryPlaceOf(line, dir_.File("data").c_str(), nullptr);
  std::ostringstream err;
  const Kept first = KeepRun(line, SampleRun(), place, err);
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.id, 1);
  // The very same record is kept a second time and gets a new id: the history does not merge equal
  // runs. Comparisons are where a repeated run counts once.
  EXPECT_EQ(KeepRun(line, SampleRun(), place, err).id, 2);
  EXPECT_EQ(err.str(), "");
  for (const std::string& folder : {dir_.File("data"), dir_.File("data/kirvello")}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask 0077 picks the permission bits of the group and of others. A folder of mode 0700
    // gives 0, while 0755 would give 055 and fail.
    EXPECT_EQ(info.st_mode & 0077, 0u) << folder;
  }
  EXPECT_EQ(OpenHistory(dir_.File("data/kirvello/history.db"), HistoryUse::kRead).List().size(),
            2u);
}

TEST_F(HistoryCommands, NoHistoryRecordsNothingAnywhere) {
  const CommandLine line = ParseCommandLine(Args{"--no-history"});
  std::ostringstream err;
  // A usable data folder is passed in, so it is the option and not a missing place that keeps the
  // history from being made.
  const Kept kept =
      KeepRun(line, SampleRun(), HistoryPlaceOf(line, dir_.path().c_str(), nullptr), err);
  // Leaving the history out on request is not a failure: the result is complete although it has no
  // id, and so callers must not take a missing id as an error.
  EXPECT_TRUE(kept.complete);
  EXPECT_FALSE(kept.id.has_value());
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(HistoryCommands, AHistoryNotOursLeavesTheRunUnrecordedButTheMetricsWritten) {
  // This makes a valid SQLite database with a table of somebody else's. It is a different refusal
  // from that of a file that is no database at all, which
  // AHistoryThatCannotBeReadIsOneLineAndAFailure covers.
  SqlFile(db_).Run("CREATE TABLE notes (text TEXT)");
  const CommandLine line = Line({"--prom", dir_.File("kirvello.prom")});
  std::ostringstream err;
  const Kept kept = KeepRun(line, SampleRun(), Place(line), err);
  EXPECT_FALSE(kept.complete);
  EXPECT_EQ(err.str(), "kvrate: the history " + db_ +
                           " is not a kvrate history (a database of another program); the run "
                           "is not recorded\n");
  // The metrics do not depend on the history: the file must hold the full text even though the run
  // could not be recorded.
  EXPECT_EQ(kv::probe::ReadFile(dir_.File("kirvello.prom")), PromText(SampleRun()));
  EXPECT_EQ(RunStatus(SampleRun(), {.kept = kept.complete}), ExitStatus::kNotRecorded);
}

// Root may write any file, so the refusal is seen from a child that runs as nobody.
TEST_F(HistoryCommands, AReadOnlyHistoryLeavesTheRunUnrecorded) {
  // The database has to exist before its mode can be changed, and it must be a proper history, so
  // that being read-only is the one reason left for the refusal.
  OpenHistory(db_, HistoryUse::kRecord);
  ASSERT_EQ(chmod(db_.c_str(), 0444), 0);
  const CommandLine line = Line({});
  // A failed expectation inside the child process would not reach this one, so the child sends
  // back its result as text and the check is made here.
  const std::string seen = InChildAsNobody([&] {
    std::ostringstream err;
    const Kept kept = KeepRun(line, SampleRun(), Place(line), err);
    return (kept.complete ? "complete " : "incomplete ") + err.str();
  });
  EXPECT_EQ(seen, "incomplete kvrate: cannot record into the history " + db_ +
                      ": it is read-only; the run is not recorded\n");
}

TEST_F(HistoryCommands, AMetricsFileThatCannotBeWrittenStillLetsTheRunBeRecorded) {
  // The folder "none" is never made, so opening the metrics file in it fails with the system's "No
  // such file or directory".
  const CommandLine line = Line({"--prom", dir_.File("none/kirvello.prom")});
  std::ostringstream err;
  const Kept kept = KeepRun(line, SampleRun(), Place(line), err);
  // complete covers both the record and the metrics file, so it is false here although the run was
  // recorded and has its id.
  EXPECT_FALSE(kept.complete);
  EXPECT_EQ(kept.id, 1);
  EXPECT_EQ(err.str(), "kvrate: cannot write the metrics file " + dir_.File("none/kirvello.prom") +
                           ": No such file or directory\n");
}

// The rows below fill these fields by position, so a new field or a new order means changing every
// row. kept is true when all went well, whereas true in below, baselineMissing or disturbed means
// trouble.
struct Outcome {
  const char* name;
  bool cannotStart32, kept, below, baselineMissing, disturbed, strict;
  ExitStatus status;
};

class RunStatuses : public ::testing::TestWithParam<Outcome> {};

// When several things apply, the status is the first that fits of kStrict, kBelowBaseline,
// kNo32Bit and kNotRecorded, and kRated when none does. A run below its baseline, without a 32-bit
// test and not recorded gives kBelowBaseline. Disturbances and a missing baseline count under
// --strict alone.
TEST_P(RunStatuses, PutStrictFirstThenTheBaselineAndTheRecordLast) {
  const Outcome& o = GetParam();
  RunRecord run = SampleRun();
  if (o.cannotStart32) {
    // The 32-bit result is blanked before the reason is set, so no ratings remain beside a test
    // that is marked as missing.
    run.velo32 = Blank(TestId::kVelo32);
    run.velo32.missing = Missing{Absence::kCannotStart, ""};
  }
  // One disturbance in a single rating is enough to make the run doubtful under --strict. The
  // sample run must have at least three ratings for this index.
  if (o.disturbed) run.velo16.ratings[2].disturbances.push_back({});
  run.options.strict = o.strict;
  EXPECT_EQ(RunStatus(run, {o.kept, o.below, o.baselineMissing}), o.status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HistoryCommands, RunStatuses, ::testing::Values(
    Outcome{"Rated", false, true, false, false, false, false, ExitStatus::kRated},
    Outcome{"NotRecorded", false, false, false, false, false, false, ExitStatus::kNotRecorded},
    Outcome{"No32BitAndNotRecorded", true, false, false, false, false, false, ExitStatus::kNo32Bit},
    Outcome{"BelowAndNo32BitAndNotRecorded", true, false, true, false, false, false,
            ExitStatus::kBelowBaseline},
    Outcome{"Below", false, true, true, false, false, false, ExitStatus::kBelowBaseline},
    Outcome{"DisturbedIsRatedWithoutStrict", false, true, false, false, true, false,
            ExitStatus::kRated},
    Outcome{"NoBaselineIsRatedWithoutStrict", false, true, false, true, false, false,
            ExitStatus::kRated},
    Outcome{"DisturbedUnderStrict", false, true, false, false, true, true, ExitStatus::kStrict},
    Outcome{"NoBaselineUnderStrict", false, true, false, true, false, true, ExitStatus::kStrict},
    Outcome{"StrictBeforeBelow", false, true, true, false, true, true, ExitStatus::kStrict},
    Outcome{"StrictWithNothingToDoubt", false, true, false, false, false, true,
            ExitStatus::kRated}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(HistoryCommands, ThreeRunsAreListedAsATableWithChartsOnATerminalOrAsJson) {
  KeepThree();
  // Besides returning the output, this checks the status and that nothing went to the error
  // stream, so each use below stays a single line.
  const auto show = [&](const Args& args, bool terminal, ExitStatus expected) {
    const CommandLine line = Line(args);
    std::ostringstream out, err;
    EXPECT_EQ(ShowHistory(line, Place(line), terminal, out, err), expected);
    EXPECT_EQ(err.str(), "");
    return out.str();
  };
  // The expected text is built from the stored runs with the same functions that the command uses.
  // This checks which parts are shown and when, and not how the table or the charts look.
  const std::vector<StoredRun> runs = OpenHistory(db_, HistoryUse::kRead).List();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(show({"history"}, false, ExitStatus::kRated), HistoryTable(runs));
  // On a terminal the charts follow the table after a blank line. Without one the output is the
  // bare table, as the expectation before this shows.
  EXPECT_EQ(show({"history"}, true, ExitStatus::kRated),
            HistoryTable(runs) + "\n" + HistoryCharts(runs));
  EXPECT_EQ(Lines(show({"history", "--last", "1"}, false, ExitStatus::kRated)).size(), 2u);

  // terminal is true here on purpose: --json must leave the charts out even then, since any text
  // after the document would make parse throw.
  const nlohmann::json document =
      nlohmann::json::parse(show({"history", "--json"}, true, ExitStatus::kRated));
  EXPECT_EQ(document["schema"], 2);
  ASSERT_EQ(document["runs"].size(), 3u);
  // The runs are listed with the oldest first, so index 2 holds the run that was kept last.
  EXPECT_EQ(document["runs"][2]["id"], 3);
  // The record inside the list must read back, through the same reader as a file of kvrate --json,
  // to exactly the run that was kept.
  EXPECT_EQ(ReadJsonRecord(document["runs"][2]["record"].dump()),
            RunStarted("2024-05-03T12:00:00Z"));
}

TEST_F(HistoryCommands, AnEmptyHistoryAMissingOneAndAnUnknownHostEachSayWhich) {
  const auto show = [&](const Args& args, std::string& err) {
    const CommandLine line = Line(args);
    std::ostringstream out, e;
    const ExitStatus status = ShowHistory(line, Place(line), false, out, e);
    err = e.str();
    return std::make_pair(status, out.str());
  };
  std::string err;
  // A history that does not exist is a failure with a line on the error stream. One that exists
  // but is empty, further down, is a normal answer on the output with kRated.
  EXPECT_EQ(show({"history"}, err), std::make_pair(ExitStatus::kFailed, std::string()));
  EXPECT_EQ(err, "kvrate: there is no history at " + db_ + "\n");
  EXPECT_FALSE(std::filesystem::exists(db_)) << "listing makes no history";

  OpenHistory(db_, HistoryUse::kRecord);
  EXPECT_EQ(show({"history"}, err),
            std::make_pair(ExitStatus::kRated, "No runs recorded in the history " + db_ + ".\n"));
  EXPECT_EQ(err, "");

  KeepThree();
  // All three runs are of bench7, so the host asked for matches none of them. That is a mistake in
  // the options and not a failure of the history, and the line names the hosts there are.
  EXPECT_EQ(show({"history", "--host", "bench8"}, err),
            std::make_pair(ExitStatus::kBadOptions, std::string()));
  EXPECT_EQ(err, "kvrate: the history " + db_ +
                     " has no run of the host bench8 (its hosts: " + "bench7)\n");
}

TEST_F(HistoryCommands, AHistoryThatCannotBeReadIsOneLineAndAFailure) {
  // The file exists but is plain text, so it is refused as no database, unlike the foreign
  // database in other tests.
  kv::probe::WriteFile(db_, "runs I noted by hand\n");
  const CommandLine line = Line({"history"});
  std::ostringstream out, err;
  EXPECT_EQ(ShowHistory(line, Place(line), false, out, err), ExitStatus::kFailed);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "kvrate: the history " + db_ + " is not a kvrate history (not a database)\n");
}

TEST_F(HistoryCommands, ComparesRunsOfTheHistoryByIdAndLast) {
  KeepThree();
  std::string out, err;
  EXPECT_EQ(Compare({"compare", "1", "last"}, out, err), ExitStatus::kRated);
  EXPECT_EQ(err, "");
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "A: run 1 (bench7, 2024-05-01T12:00:00Z)");
  EXPECT_EQ(lines[1], "B: run 3 (bench7, 2024-05-03T12:00:00Z)");
  // The kept runs share the same ratings and differ in their start alone, so the ratio is exactly
  // 1 and the medians are equal.
  EXPECT_NE(out.find("VELO*16: A/B = 1.0000, A's median equals B's\n"), std::string::npos);
}

// No history at all is one answer whichever form names the runs (status 1, as kvrate(1) says);
// an empty history lacks the run that the form names (status 2).
TEST_F(HistoryCommands, CompareWithoutAHistorySaysSoForEveryFormOfTheRuns) {
  // The file is a good one, so in the forms that use it the missing history is all that can go
  // wrong.
  kv::probe::WriteFile(dir_.File("run.json"), JsonRecord(SampleRun()));
  // The forms name a run by last, by label and by id, and also take A from a file with B from the
  // history. The last two show that one usable run does not hide the missing history.
  const std::vector<Args> forms = {{"compare", "last", "1"},
                                   {"compare", "label:branch=main", "1"},
                                   {"compare", "2", "1"},
                                   {"compare", dir_.File("run.json"), "last"},
                                   {"compare", dir_.File("run.json"), "last:3"}};
  std::string out, err;
  for (const Args& form : forms) {
    SCOPED_TRACE(form[1] + " " + form[2]);
    EXPECT_EQ(Compare(form, out, err), ExitStatus::kFailed);
    EXPECT_EQ(err, "kvrate: there is no history at " + db_ + "\n");
    EXPECT_EQ(out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(db_)) << "comparing makes no history";

  // From here the history exists without runs, and the same kind of request changes from kFailed
  // to kBadOptions.
  OpenHistory(db_, HistoryUse::kRecord);
  EXPECT_EQ(Compare({"compare", "last", "1"}, out, err), ExitStatus::kBadOptions);
  EXPECT_EQ(err, "kvrate: no run is last among the runs in the history " + db_ + "\n");
  // A comes from a file, and its host, bench7, decides which runs of the history may serve as B.
  // The message therefore names that host.
  EXPECT_EQ(Compare({"compare", dir_.File("run.json"), "last"}, out, err), ExitStatus::kBadOptions);
  EXPECT_EQ(err, "kvrate: --baseline last found no run among the runs of bench7 in the history " +
                     db_ + "\n");
}

TEST_F(HistoryCommands, ComparesJsonFilesOfTwoMachinesWithoutAHistory) {
  RunRecord other = SampleRun();
  // The record holds the machine's name twice, and both are changed so that they agree.
  other.host.hostName = other.host.kernel.nodeName = "bench8";
  kv::probe::WriteFile(dir_.File("bench7.json"), JsonRecord(SampleRun()));
  kv::probe::WriteFile(dir_.File("bench8.json"), Scaled(other, 1.25));
  // Neither --db nor an environment value is given, so the history has no path at all. Two files
  // must still compare without one.
  const CommandLine line =
      ParseCommandLine(Args{"compare", dir_.File("bench8.json"), dir_.File("bench7.json")});
  std::ostringstream out, err;
  EXPECT_EQ(CompareRuns(line, HistoryPlaceOf(line, nullptr, nullptr), out, err),
            ExitStatus::kRated);
  EXPECT_EQ(err.str(), "");
  // What the ratings within the runs say comes first, then the runs' medians between runs.
  EXPECT_EQ(out.str().rfind(
                ComparisonText({"file " + dir_.File("bench8.json"),
                                ReadJsonRecord(*kv::probe::ReadFile(dir_.File("bench8.json")))},
                               {"file " + dir_.File("bench7.json"), SampleRun()},
                               kv::rate::Compare(ReadJsonRecord(Scaled(other, 1.25)), SampleRun())),
                0),
            0u);
  EXPECT_NE(out.str().find("\nBetween runs: "), std::string::npos) << out.str();
  // The ratings of bench8 were scaled by 1.25 and it is given first, as A, so A/B is 1.25.
  EXPECT_NE(out.str().find("VELO*16: A/B = 1.2500, A is 25.00% faster than B\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(db_));
}

// The factor applies to the baseline and the run stays as it is, so the ratio shown is the
// inverse. A factor of 1.2 gives 1/1.2 = 0.8333, or 16.67% slower, and 0.8 gives 1/0.8 = 1.25, or
// 25% faster.
struct Baseline {
  const char* name;
  std::vector<double> factors;  // each baseline run's ratings are the run's times one of these
  Args spread;                  // --run-spread, or nothing
  ExitStatus status;
  const char* verdict;
};

// HistoryCommands already derives from ::testing::Test. WithParamInterface adds the parameter
// without a second Test base, which TestWithParam would bring in.
class FailBelowBaseline : public HistoryCommands, public ::testing::WithParamInterface<Baseline> {};

// The run against baselines edited by hand, as JSON files: one run 20% faster leaves the run
// 16.67% below it, which the default spread of one run allows and a spread of 5% does not;
// three runs about 20% faster show a spread of 1%, and the run is below their bound.
TEST_P(FailBelowBaseline, GivesItsStatusOnlyBelowTheSpreadBetweenRuns) {
  const Baseline& c = GetParam();
  kv::probe::WriteFile(dir_.File("run.json"), JsonRecord(SampleRun()));
  // Two command lines grow side by side, compare with the files as its operands and run with a
  // --baseline for each file, so that both ways to the verdict see the same options and the same
  // baselines.
  Args compare = {"compare", "--fail-below", "5"};
  compare.insert(compare.end(), c.spread.begin(), c.spread.end());
  compare.push_back(dir_.File("run.json"));
  Args run = {"--fail-below", "5"};
  run.insert(run.end(), c.spread.begin(), c.spread.end());
  for (size_t i = 0; i < c.factors.size(); ++i) {
    const std::string file = dir_.File("baseline" + std::to_string(i) + ".json");
    RunRecord base = SampleRun();
    // Copies of one record count as a single run, so each baseline gets a day of its own. With a
    // factor of 1.0 the day is what sets the baseline apart from A. The number is one digit, which
    // fits fewer than ten factors.
    base.started = "2024-04-0" + std::to_string(i + 1) + "T12:00:00Z";
    kv::probe::WriteFile(file, Scaled(base, c.factors[i]));
    compare.push_back(file);
    run.insert(run.end(), {"--baseline", file});
  }
  std::string out, err;
  EXPECT_EQ(Compare(compare, out, err), c.status);
  // Not being able to tell is an error line under --strict alone. Otherwise the report says so in
  // its text and the status stays kRated.
  EXPECT_EQ(err, c.status == ExitStatus::kStrict
                     ? "kvrate: --strict: the gate cannot tell whether A is below B\n"
                     : "");
  EXPECT_NE(out.find(c.verdict), std::string::npos) << out;

  // The same decision and status after a run, with the baseline given by --baseline.
  const CommandLine line = Line(run);
  std::ostringstream report;
  // The gate is empty when there was no baseline to judge against, which is a different answer
  // from any of the outcomes.
  const std::optional<kv::rate::Outcome> gate =
      CompareWithBaseline(line, SampleRun(), LoadBaseline(line.baseline, Place(line), {}), report);
  // RunStatus reads strict from the run's own options and not from the command line, so it has to
  // be copied over.
  RunRecord rated = SampleRun();
  rated.options.strict = line.run.strict;
  RunOutcome outcome;
  // An empty optional is unequal to every outcome, so without a baseline both flags would stay
  // false. At most one of the two can be true.
  outcome.below = gate == kv::rate::Outcome::kBelow;
  outcome.cannotTell = gate == kv::rate::Outcome::kCannotTell;
  EXPECT_EQ(RunStatus(rated, outcome), c.status) << report.str();
  EXPECT_EQ(report.str().rfind("\nCompared with the baseline:\nA: this run (bench7, ", 0), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HistoryCommands, FailBelowBaseline, ::testing::Values(
    Baseline{"OneFasterRunCannotTellByTheDefaultSpread", {1.2}, {}, ExitStatus::kRated,
             "VELO*16: A is 16.67% slower than B, more than 5%, but one run cannot show the\n"
             "spread between runs, taken as 25%: cannot tell from one baseline run\n"},
    Baseline{"OneFasterRunCannotTellIsRefusedWithStrict", {1.2}, {"--strict"},
             ExitStatus::kStrict, "Cannot tell from one baseline run whether A is below B"},
    Baseline{"OneFasterRunBeyondAGivenSpread", {1.2}, {"--run-spread", "5"},
             ExitStatus::kBelowBaseline,
             "VELO*16: A is 16.67% slower than B, more than 5%, and under what a run like B's\n"
             "reaches with 97.5%: below B\n"},
    Baseline{"ThreeFasterRuns", {1.19, 1.2, 1.21}, {}, ExitStatus::kBelowBaseline,
             "Below B (--fail-below 5).\n"},
    Baseline{"EqualBaseline", {1.0}, {"--run-spread", "5"}, ExitStatus::kRated,
             "Not below B (--fail-below 5).\n"},
    Baseline{"SlowerBaseline", {0.8}, {}, ExitStatus::kRated,
             "VELO*16: A is 25.00% faster than B\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// One run given by three names, and A among its own baseline: one baseline run, whose spread
// is assumed, never three runs that agree exactly.
TEST_F(HistoryCommands, ABaselineRunGivenByManyNamesCountsOnce) {
  RunRecord base = SampleRun();
  base.started = "2024-04-01T12:00:00Z";
  // At a factor of 1.1 A is about 9% slower, beyond the 5% allowed. Were the copies counted as
  // separate runs, they would agree exactly and could put A below B.
  const std::string text = Scaled(base, 1.1);
  kv::probe::WriteFile(dir_.File("q1.json"), text);
  kv::probe::WriteFile(dir_.File("copy.json"), text);
  kv::probe::WriteFile(dir_.File("run.json"), JsonRecord(SampleRun()));
  std::string out, err;
  // The repeats come in three kinds: the same file by another spelling of its path, another file
  // with the same content, and A itself. Comparing the paths as text would find just the last of
  // them.
  EXPECT_EQ(Compare({"compare", "--fail-below", "5", dir_.File("run.json"), dir_.File("q1.json"),
                     dir_.path() + "/./q1.json", dir_.File("copy.json"), dir_.File("run.json")},
                    out, err),
            ExitStatus::kRated);
  EXPECT_EQ(err, "");
  // A run that is dropped is named in the report together with the one it repeats, and the error
  // stream stays empty.
  for (const std::string& again :
       {"file " + dir_.path() + "/./q1.json is file " + dir_.File("q1.json") + " again",
        "file " + dir_.File("copy.json") + " is file " + dir_.File("q1.json") + " again",
        "file " + dir_.File("run.json") + " is A itself"})
    EXPECT_NE(out.find(again), std::string::npos) << again << "\n" << out;
  EXPECT_NE(out.find("VELO*16: 1 baseline run, median"), std::string::npos) << out;
  EXPECT_NE(out.find("Cannot tell from one baseline run whether A is below B"), std::string::npos)
      << out;
}

// --until-stable's report gives the medians of this host's earlier runs with passes of its
// length: a run of other passes or of another host is not one of them.
TEST_F(HistoryCommands, EarlierRunsOfUntilStableAreThisHostsWithPassesOfItsLength) {
  const CommandLine line = Line({});
  std::ostringstream err;
  // The name is set in both places of the host, and the length of a pass in the options, since
  // these are what the selection below goes by.
  const auto keep = [&](const std::string& day, double seconds, const std::string& host) {
    RunRecord run = RunStarted("2024-05-" + day + "T12:00:00Z");
    run.options.seconds = seconds;
    run.host.hostName = run.host.kernel.nodeName = host;
    KeepRun(line, run, Place(line), err);
  };
  // Asked for bench7 and passes of 1 second, the first and the fourth run qualify. The second has
  // passes of 3 seconds and the third is of another host.
  keep("01", 1.0, "bench7");
  keep("02", 3.0, "bench7");
  keep("03", 1.0, "bench8");
  keep("04", 1.0, "bench7");
  ASSERT_EQ(err.str(), "");
  RunOptions options;
  options.untilStable = 2.0;
  options.seconds = 1.0;
  const EarlierMedians medians = LoadEarlierMedians(Place(line), "bench7", options);
  const double median16 = SampleRun().velo16.summary->median;
  // Both runs that qualify carry the sample's ratings, so the same median is expected twice. A run
  // wrongly let in would show as a third entry.
  EXPECT_EQ(medians.velo16, (std::vector<double>{median16, median16}));
  EXPECT_EQ(medians.velo32.size(), 2u);

  RunRecord run = SampleRun();
  run.options = options;
  // Just the 16-bit test is concluded, so NoteEarlierRuns may add the earlier runs there and must
  // leave the 32-bit test without any, although medians holds values for both.
  Conclude(run.velo16, 2.0);
  NoteEarlierRuns(run, medians);
  ASSERT_TRUE(run.velo16.earlierRuns);
  EXPECT_EQ(run.velo16.earlierRuns->runs, 2);
  // Two equal medians have that value as their center and a spread of 0.
  EXPECT_DOUBLE_EQ(run.velo16.earlierRuns->center, median16);
  EXPECT_DOUBLE_EQ(*run.velo16.earlierRuns->spread, 0.0);
  EXPECT_FALSE(run.velo32.earlierRuns) << "VELO*32 was not rated until stable here";
  // No history yet: none.
  EXPECT_TRUE(
      LoadEarlierMedians(HistoryPlaceOf(ParseCommandLine(Args{"--no-history"}), nullptr, "/x"),
                         "bench7", options)
          .velo16.empty());
}

TEST_F(HistoryCommands, BaselinesOfTheLastRunsAndOfALabelAreThisHostsRuns) {
  const auto keep = [&](const std::string& host, const std::string& day, const Labels& labels) {
    RunRecord run = RunStarted("2024-05-" + day + "T12:00:00Z");
    run.host.hostName = run.host.kernel.nodeName = host;
    run.labels = labels;
    const CommandLine line = Line({});
    std::ostringstream err;
    KeepRun(line, run, Place(line), err);
  };
  // The ids follow the order of these calls. For bench7 there are run 1 (main), run 3 (topic) and
  // run 4 (main, nightly). Run 2 is of bench8 and must not turn up in any answer below.
  keep("bench7", "01", {{"branch", "main"}});
  keep("bench8", "02", {{"branch", "main"}});
  keep("bench7", "03", {{"branch", "topic"}});
  keep("bench7", "04", {{"branch", "main"}, {"nightly", ""}});
  // Puts the labels of the runs found and the shortfall into one string. The text ends after the
  // last comma when the request was met in full, so an unexpected shortfall makes the comparison
  // fail as well.
  const auto names = [&](const Args& baseline) {
    Args args;
    for (const std::string& b : baseline) args.insert(args.end(), {"--baseline", b});
    const CommandLine line = Line(args);
    const LoadedBaseline loaded = LoadBaseline(line.baseline, Place(line), {"bench7", {}});
    std::string text;
    for (const ComparedRun& r : loaded.runs) text += r.label + ", ";
    return text + loaded.shortfall;
  };
  EXPECT_EQ(names({"last"}), "run 4, ");
  // The newest two are chosen but given with the older one first.
  EXPECT_EQ(names({"last:2"}), "run 3, run 4, ");
  // A label without a count takes just the newest run that carries it, so run 1, also on main, is
  // left out.
  EXPECT_EQ(names({"label:branch=main"}), "run 4, ");
  // Five were asked for and two match. The two are still used, and the shortfall reports how many
  // were found.
  EXPECT_EQ(names({"last:5:label:branch=main"}),
            "run 1, run 4, --baseline last:5:label:branch=main found 2 runs among the runs of "
            "bench7 in the history " +
                db_);
  // last:2 gives runs 3 and 4, and last gives run 4 again, which is not added twice.
  EXPECT_EQ(names({"last:2", "last"}), "run 3, run 4, ") << "each run once";
  EXPECT_EQ(names({"1", "last"}), "run 1, run 4, ");
  EXPECT_EQ(
      names({"label:branch=none"}),
      "--baseline label:branch=none found no run among the runs of bench7 in the history " + db_);

  // In compare, the last runs of B are those of A's host, A left out.
  std::string out, err;
  // A is run 4, so last:5 looks among the other runs of bench7 and finds runs 1 and 3. The
  // shortfall goes to the error stream, which keeps the output one JSON document, and it does not
  // change the status.
  EXPECT_EQ(Compare({"compare", "--json", "last", "last:5"}, out, err), ExitStatus::kRated);
  const nlohmann::json document = nlohmann::json::parse(out);
  EXPECT_EQ(document["a"]["label"], "run 4");
  ASSERT_EQ(document["b"].size(), 2u);
  EXPECT_EQ(document["b"][0]["label"], "run 1");
  EXPECT_EQ(document["b"][1]["label"], "run 3");
  EXPECT_EQ(err,
            "kvrate: --baseline last:5 found 2 runs among the runs of bench7 but run 4 in "
            "the history " +
                db_ + "\n");
}

TEST_F(HistoryCommands, ABaselineOfTheLastRunWithNoHistoryYetIsNoBaseline) {
  const CommandLine line = Line({"--baseline", "last", "--fail-below", "5"});
  // A request for the last runs is met with an empty baseline when there is no history yet, so
  // that a first run can be made with the same options as later ones. The compare command treats a
  // missing history as a failure instead.
  const LoadedBaseline baseline = LoadBaseline(line.baseline, Place(line), {"bench7", {}});
  EXPECT_TRUE(baseline.runs.empty());
  EXPECT_FALSE(std::filesystem::exists(db_));
  std::ostringstream out;
  // No gate at all is returned here, neither below nor not below, and the report says that the run
  // was not judged.
  EXPECT_EQ(CompareWithBaseline(line, SampleRun(), baseline, out), std::nullopt);
  EXPECT_EQ(out.str(),
            "\nkvrate: --baseline last found no run among the runs of bench7 in the "
            "history " +
                db_ +
                "\nNo baseline: there was no run to compare this run "
                "with, so it is not judged (--fail-below).\n");
  // A run named by its id must be there.
  EXPECT_THROW(LoadBaseline(Line({"--baseline", "3"}).baseline, Place(line), {}), HistoryError);
}

TEST_F(HistoryCommands, CompareJsonIsOneDocumentWithEachTestAndTheVerdict) {
  kv::probe::WriteFile(dir_.File("run.json"), JsonRecord(SampleRun()));
  // The start time is the same as A's, but the scaled ratings make it another run, so it is not
  // dropped as A itself.
  kv::probe::WriteFile(dir_.File("base.json"), Scaled(SampleRun(), 1.2));
  std::string out, err;
  EXPECT_EQ(Compare({"compare", "--json", "--fail-below", "5", "--run-spread", "5",
                     dir_.File("run.json"), dir_.File("base.json")},
                    out, err),
            ExitStatus::kBelowBaseline);
  // The whole output is parsed, so any line before or after the document would make this throw.
  const nlohmann::json d = nlohmann::json::parse(out);
  EXPECT_EQ(d["schema"], 2);
  EXPECT_EQ(d["document"], "comparison");
  EXPECT_EQ(d["fail_below"], 5.0);
  EXPECT_EQ(d["below"], true);
  EXPECT_EQ(d["outcome"], "below");
  EXPECT_EQ(d["test_confidence"], 0.975);
  ASSERT_EQ(d["tests"].size(), 2u);
  const nlohmann::json& t = d["tests"][0];
  EXPECT_EQ(t["name"], "VELO*16");
  // The scaled ratings were rounded to single precision, so the ratio comes near 1/1.2 = 0.8333
  // but need not equal it.
  EXPECT_NEAR(t["between_runs"]["ratio"].get<double>(), 1 / 1.2, 1e-6);
  // A single baseline run shows no spread of its own, so the spread counts as assumed even though
  // --run-spread gave it. It is written as a fraction, 0.05 for 5, whereas fail_below stays in
  // percent.
  EXPECT_EQ(t["between_runs"]["spread_assumed"], true);
  EXPECT_EQ(t["between_runs"]["spread"], 0.05);
  EXPECT_EQ(t["within_runs"]["rank_test"]["significant"], true);
  EXPECT_EQ(t["between_runs"]["confidence"], 0.975);
  EXPECT_EQ(t["below"], true);
  EXPECT_EQ(t["verdict"], "below");
  EXPECT_TRUE(d["uncompared"].empty());
}

struct Unusable {
  const char* name;
  Args runs;  // A and B; "@x" stands for the scratch file x
  ExitStatus status;
  const char* message;  // how the line begins after "kvrate: "; "@db" for the history
};

class UnusableRuns : public HistoryCommands, public ::testing::WithParamInterface<Unusable> {
 protected:
  // Puts the scratch paths in for the marks, which the table of cases cannot know in advance. Both
  // loops search from the start again after each replacement, so the scratch path itself must hold
  // no "@".
  std::string Resolved(std::string text) const {
    // "@db" has to go first, as the next loop would take it for a scratch file named db.
    for (size_t at; (at = text.find("@db")) != std::string::npos;) text.replace(at, 3, db_);
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      // A name ends at a space, a colon or the end of the text. "@none.json: No such file" gives
      // none.json and keeps the rest, and a lone "@" gives an empty name, which the case Folder
      // uses.
      const size_t end = text.find_first_of(" :", at);
      const std::string name = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
      text.replace(at, name.size() + 1, dir_.File(name));
    }
    return text;
  }
};

TEST_P(UnusableRuns, AreOneLineWithTheirStatus) {
  // With runs 1 to 3 in place the "1" of each case can be found, so the other run is the one that
  // cannot be used. The id 7 is beyond them.
  KeepThree();
  kv::probe::WriteFile(dir_.File("notes.txt"), "runs I noted by hand\n");
  kv::probe::WriteFile(dir_.File("later.json"), "{\"schema\": 3, \"program\": \"kvrate\"}");
  // The target exists, so the link is not refused as a missing file. The target is no JSON either,
  // and the expected message shows that the link is noticed before the content is read.
  std::filesystem::create_symlink(dir_.File("notes.txt"), dir_.File("link.json"));
  Args args = {"compare"};
  for (const std::string& run : GetParam().runs) args.push_back(Resolved(run));
  std::string out, err;
  EXPECT_EQ(Compare(args, out, err), GetParam().status);
  EXPECT_EQ(out, "");
  // Searching backwards from position 0 can match at the very start alone, so this tests how the
  // line begins.
  EXPECT_EQ(err.rfind("kvrate: " + Resolved(GetParam().message), 0), 0u) << err;
  EXPECT_EQ(Lines(err).size(), 1u) << err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HistoryCommands, UnusableRuns, ::testing::Values(
    Unusable{"IdNotInTheHistory", {"7", "1"}, ExitStatus::kBadOptions, "no run 7 in the history @db\n"},
    Unusable{"MissingFile", {"@none.json", "1"}, ExitStatus::kBadOptions,
             "cannot read the run @none.json: No such file or directory\n"},
    Unusable{"NotJson", {"1", "@notes.txt"}, ExitStatus::kBadOptions,
             "@notes.txt is not a run that kvrate --json wrote: not JSON: it goes wrong at line "
             "1, column 1\n"},
    Unusable{"NewerSchema", {"@later.json", "1"}, ExitStatus::kBadOptions,
             "@later.json is not a run that kvrate --json wrote: schema 3 is not one of the "
             "schemas 1 to 2 that this kvrate reads\n"},
    Unusable{"Link", {"@link.json", "1"}, ExitStatus::kBadOptions,
             "cannot read the run @link.json: it is a link, which kvrate does not follow\n"},
    Unusable{"Folder", {"1", "@"}, ExitStatus::kBadOptions, "cannot read the run @: not a file\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(HistoryCommands, RunsOfAHistoryNotOursCannotBeCompared) {
  SqlFile(db_).Run("CREATE TABLE notes (text TEXT)");
  std::string out, err;
  // Both names are well formed, so the fault lies with the history and the status is kFailed, not
  // the kBadOptions of a run that cannot be used.
  EXPECT_EQ(Compare({"compare", "1", "last"}, out, err), ExitStatus::kFailed);
  EXPECT_EQ(err, "kvrate: the history " + db_ +
                     " is not a kvrate history (a database of another program)\n");
}

}  // namespace
