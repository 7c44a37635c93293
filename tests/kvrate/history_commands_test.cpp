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

RunRecord RunStarted(const std::string& started) {
  RunRecord run = SampleRun();
  run.started = started;
  return run;
}

// The record as kvrate --json wrote it, with every rating and pass made factor times faster,
// as an edited file would be.
std::string Scaled(const RunRecord& run, double factor) {
  nlohmann::ordered_json record = nlohmann::ordered_json::parse(JsonRecord(run));
  for (const char* test : {"velo16", "velo32"})
    for (auto& rating : record["tests"][test]["ratings"]) {
      double sum = 0.0;
      for (auto& copy : rating["copies"]) {
        // As kvrate rates a pass: its rate / 1757 in single precision.
        const double rate = copy["dhrystones_per_second"].get<double>() * factor;
        const float mips = static_cast<float>(rate / 1757.0);
        copy["mips"] = mips;
        copy["dhrystones_per_second"] = rate;
        sum += mips;
      }
      rating["mips"] = static_cast<float>(sum);
    }
  return record.dump(2);
}

class HistoryCommands : public ::testing::Test {
 protected:
  CommandLine Line(const Args& args) const {
    Args all = args;
    all.insert(all.end(), {"--db", db_});
    return ParseCommandLine(all);
  }
  HistoryPlace Place(const CommandLine& line) const {
    return HistoryPlaceOf(line, nullptr, "/nonexistent");
  }
  // Records three runs, each a day after the one before.
  void KeepThree() {
    for (const char* day : {"2024-05-01", "2024-05-02", "2024-05-03"}) {
      const CommandLine line = Line({});
      std::ostringstream err;
      ASSERT_TRUE(
          KeepRun(line, RunStarted(std::string(day) + "T12:00:00Z"), Place(line), err).complete)
          << err.str();
    }
  }
  ExitStatus Compare(const Args& args, std::string& out, std::string& err) const {
    const CommandLine line = Line(args);
    std::ostringstream o, e;
    const ExitStatus status = CompareRuns(line, Place(line), o, e);
    out = o.str();
    err = e.str();
    return status;
  }

  ScratchDir dir_;
  std::string db_ = dir_.File("history.db");
};

TEST_F(HistoryCommands, TheHistoryIsWhereTheOptionsAndTheEnvironmentSay) {
  const CommandLine plain = ParseCommandLine(Args{});
  const HistoryPlace byDefault = HistoryPlaceOf(plain, "/data", "/home/ann");
  EXPECT_EQ(byDefault.path, "/data/kirvello/history.db");
  EXPECT_TRUE(byDefault.isDefault);
  EXPECT_EQ(HistoryPlaceOf(Line({}), "/data", "/home/ann").path, db_);
  EXPECT_FALSE(HistoryPlaceOf(Line({}), "/data", "/home/ann").isDefault);
  const HistoryPlace none = HistoryPlaceOf(ParseCommandLine(Args{"--no-history"}), "/data", "");
  EXPECT_EQ(none.path, "");
  EXPECT_EQ(none.none, "--no-history leaves the history out");
  EXPECT_EQ(HistoryPlaceOf(plain, nullptr, nullptr).path, "");
}

TEST_F(HistoryCommands, KeepingARunMakesTheDefaultFoldersForTheOwnerOnly) {
  const CommandLine line = ParseCommandLine(Args{});
  const HistoryPlace place = HistoryPlaceOf(line, dir_.File("data").c_str(), nullptr);
  std::ostringstream err;
  const Kept first = KeepRun(line, SampleRun(), place, err);
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(KeepRun(line, SampleRun(), place, err).id, 2);
  EXPECT_EQ(err.str(), "");
  for (const std::string& folder : {dir_.File("data"), dir_.File("data/kirvello")}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << folder;
  }
  EXPECT_EQ(OpenHistory(dir_.File("data/kirvello/history.db"), HistoryUse::kRead).List().size(),
            2u);
}

TEST_F(HistoryCommands, NoHistoryRecordsNothingAnywhere) {
  const CommandLine line = ParseCommandLine(Args{"--no-history"});
  std::ostringstream err;
  const Kept kept =
      KeepRun(line, SampleRun(), HistoryPlaceOf(line, dir_.path().c_str(), nullptr), err);
  EXPECT_TRUE(kept.complete);
  EXPECT_FALSE(kept.id.has_value());
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(HistoryCommands, AHistoryNotOursLeavesTheRunUnrecordedButTheMetricsWritten) {
  SqlFile(db_).Run("CREATE TABLE notes (text TEXT)");
  const CommandLine line = Line({"--prom", dir_.File("kirvello.prom")});
  std::ostringstream err;
  const Kept kept = KeepRun(line, SampleRun(), Place(line), err);
  EXPECT_FALSE(kept.complete);
  EXPECT_EQ(err.str(), "kvrate: the history " + db_ +
                           " is not a kvrate history (a database of another program); the run "
                           "is not recorded\n");
  EXPECT_EQ(kv::probe::ReadFile(dir_.File("kirvello.prom")), PromText(SampleRun()));
  EXPECT_EQ(RunStatus(SampleRun(), kept.complete, false), ExitStatus::kNotRecorded);
}

// Root may write any file, so the refusal is seen from a child that runs as nobody.
TEST_F(HistoryCommands, AReadOnlyHistoryLeavesTheRunUnrecorded) {
  OpenHistory(db_, HistoryUse::kRecord);
  ASSERT_EQ(chmod(db_.c_str(), 0444), 0);
  const CommandLine line = Line({});
  const std::string seen = InChildAsNobody([&] {
    std::ostringstream err;
    const Kept kept = KeepRun(line, SampleRun(), Place(line), err);
    return (kept.complete ? "complete " : "incomplete ") + err.str();
  });
  EXPECT_EQ(seen, "incomplete kvrate: cannot record into the history " + db_ +
                      ": it is read-only; the run is not recorded\n");
}

TEST_F(HistoryCommands, AMetricsFileThatCannotBeWrittenStillLetsTheRunBeRecorded) {
  const CommandLine line = Line({"--prom", dir_.File("none/kirvello.prom")});
  std::ostringstream err;
  const Kept kept = KeepRun(line, SampleRun(), Place(line), err);
  EXPECT_FALSE(kept.complete);
  EXPECT_EQ(kept.id, 1);
  EXPECT_EQ(err.str(), "kvrate: cannot write the metrics file " + dir_.File("none/kirvello.prom") +
                           ": No such file or directory\n");
}

struct Outcome {
  const char* name;
  bool cannotStart32, kept, below;
  ExitStatus status;
};

class RunStatuses : public ::testing::TestWithParam<Outcome> {};

TEST_P(RunStatuses, PutTheBaselineFirstAndTheRecordLast) {
  RunRecord run = SampleRun();
  if (GetParam().cannotStart32) {
    run.velo32 = Blank(TestId::kVelo32);
    run.velo32.missing = Missing{Absence::kCannotStart, ""};
  }
  EXPECT_EQ(RunStatus(run, GetParam().kept, GetParam().below), GetParam().status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HistoryCommands, RunStatuses, ::testing::Values(
    Outcome{"Rated", false, true, false, ExitStatus::kRated},
    Outcome{"NotRecorded", false, false, false, ExitStatus::kNotRecorded},
    Outcome{"No32BitAndNotRecorded", true, false, false, ExitStatus::kNo32Bit},
    Outcome{"BelowAndNo32BitAndNotRecorded", true, false, true, ExitStatus::kBelowBaseline},
    Outcome{"Below", false, true, true, ExitStatus::kBelowBaseline}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(HistoryCommands, ThreeRunsAreListedAsATableWithChartsOnATerminalOrAsJson) {
  KeepThree();
  const auto show = [&](const Args& args, bool terminal, ExitStatus expected) {
    const CommandLine line = Line(args);
    std::ostringstream out, err;
    EXPECT_EQ(ShowHistory(line, Place(line), terminal, out, err), expected);
    EXPECT_EQ(err.str(), "");
    return out.str();
  };
  const std::vector<StoredRun> runs = OpenHistory(db_, HistoryUse::kRead).List();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(show({"history"}, false, ExitStatus::kRated), HistoryTable(runs));
  EXPECT_EQ(show({"history"}, true, ExitStatus::kRated),
            HistoryTable(runs) + "\n" + HistoryCharts(runs));
  EXPECT_EQ(Lines(show({"history", "--last", "1"}, false, ExitStatus::kRated)).size(), 2u);

  const nlohmann::json document =
      nlohmann::json::parse(show({"history", "--json"}, true, ExitStatus::kRated));
  EXPECT_EQ(document["schema"], 1);
  ASSERT_EQ(document["runs"].size(), 3u);
  EXPECT_EQ(document["runs"][2]["id"], 3);
  EXPECT_EQ(ReadJsonRecord(document["runs"][2]["record"].dump()),
            RunStarted("2024-05-03T12:00:00Z"));
  EXPECT_EQ(show({"history", "--host", "bench8"}, false, ExitStatus::kRated),
            "No runs recorded.\n");
}

TEST_F(HistoryCommands, AHistoryNeverWrittenListsAsEmptyAndIsNotMade) {
  const CommandLine line = Line({"history"});
  std::ostringstream out, err;
  EXPECT_EQ(ShowHistory(line, Place(line), true, out, err), ExitStatus::kRated);
  EXPECT_EQ(out.str(), "No runs recorded.\n");
  EXPECT_FALSE(std::filesystem::exists(db_));
}

TEST_F(HistoryCommands, AHistoryThatCannotBeReadIsOneLineAndAFailure) {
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
  EXPECT_NE(out.find("VELO*16: A/B = 1.0000, A's median equals B's\n"), std::string::npos);
}

TEST_F(HistoryCommands, ComparesJsonFilesOfTwoMachinesWithoutAHistory) {
  RunRecord other = SampleRun();
  other.host.hostName = other.host.kernel.nodeName = "bench8";
  kv::probe::WriteFile(dir_.File("bench7.json"), JsonRecord(SampleRun()));
  kv::probe::WriteFile(dir_.File("bench8.json"), Scaled(other, 1.25));
  const CommandLine line =
      ParseCommandLine(Args{"compare", dir_.File("bench8.json"), dir_.File("bench7.json")});
  std::ostringstream out, err;
  EXPECT_EQ(CompareRuns(line, HistoryPlaceOf(line, nullptr, nullptr), out, err),
            ExitStatus::kRated);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(),
            ComparisonText({"file " + dir_.File("bench8.json"),
                            ReadJsonRecord(*kv::probe::ReadFile(dir_.File("bench8.json")))},
                           {"file " + dir_.File("bench7.json"), SampleRun()},
                           kv::rate::Compare(ReadJsonRecord(Scaled(other, 1.25)), SampleRun())));
  EXPECT_NE(out.str().find("VELO*16: A/B = 1.2500, A is 25.00% faster than B\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(db_));
}

struct Baseline {
  const char* name;
  double factor;  // the baseline's ratings are the run's times this
  ExitStatus status;
  const char* verdict;
};

class FailBelowBaseline : public HistoryCommands, public ::testing::WithParamInterface<Baseline> {};

// The run's six ratings against a baseline edited by hand: 20% faster puts every baseline
// rating above every rating of the run (U = 0, p = 2/924) and the run 16.67% below it.
TEST_P(FailBelowBaseline, GivesItsStatusOnlyWhenSignificantlyBelow) {
  kv::probe::WriteFile(dir_.File("run.json"), JsonRecord(SampleRun()));
  kv::probe::WriteFile(dir_.File("baseline.json"), Scaled(SampleRun(), GetParam().factor));
  std::string out, err;
  EXPECT_EQ(
      Compare({"compare", "--fail-below", "5", dir_.File("run.json"), dir_.File("baseline.json")},
              out, err),
      GetParam().status);
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find(GetParam().verdict), std::string::npos) << out;

  // The same decision after a run, with the baseline given by --baseline.
  const CommandLine line = Line({"--baseline", dir_.File("baseline.json"), "--fail-below", "5"});
  std::ostringstream report;
  const bool below =
      CompareWithBaseline(line, SampleRun(), LoadRun(*line.baseline, Place(line)), report);
  EXPECT_EQ(below, GetParam().status == ExitStatus::kBelowBaseline);
  EXPECT_EQ(report.str().rfind("\nCompared with the baseline:\nA: this run (bench7, ", 0), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HistoryCommands, FailBelowBaseline, ::testing::Values(
    Baseline{"FasterBaseline", 1.2, ExitStatus::kBelowBaseline,
             "VELO*16: A is 16.67% slower than B, more than 5%, and significantly: below B\n"},
    Baseline{"EqualBaseline", 1.0, ExitStatus::kRated, "Not below B (--fail-below 5).\n"},
    Baseline{"SlowerBaseline", 0.8, ExitStatus::kRated,
             "VELO*16: A is 25.00% faster than B\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct Unusable {
  const char* name;
  Args runs;  // A and B; "@x" stands for the scratch file x
  ExitStatus status;
  const char* message;  // how the line begins after "kvrate: "; "@db" for the history
};

class UnusableRuns : public HistoryCommands, public ::testing::WithParamInterface<Unusable> {
 protected:
  std::string Resolved(std::string text) const {
    for (size_t at; (at = text.find("@db")) != std::string::npos;) text.replace(at, 3, db_);
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      const size_t end = text.find_first_of(" :", at);
      const std::string name = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
      text.replace(at, name.size() + 1, dir_.File(name));
    }
    return text;
  }
};

TEST_P(UnusableRuns, AreOneLineWithTheirStatus) {
  KeepThree();
  kv::probe::WriteFile(dir_.File("notes.txt"), "runs I noted by hand\n");
  kv::probe::WriteFile(dir_.File("later.json"), "{\"schema\": 2, \"program\": \"kvrate\"}");
  std::filesystem::create_symlink(dir_.File("notes.txt"), dir_.File("link.json"));
  Args args = {"compare"};
  for (const std::string& run : GetParam().runs) args.push_back(Resolved(run));
  std::string out, err;
  EXPECT_EQ(Compare(args, out, err), GetParam().status);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("kvrate: " + Resolved(GetParam().message), 0), 0u) << err;
  EXPECT_EQ(Lines(err).size(), 1u) << err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HistoryCommands, UnusableRuns, ::testing::Values(
    Unusable{"IdNotInTheHistory", {"7", "1"}, ExitStatus::kBadOptions, "no run 7 in the history @db\n"},
    Unusable{"MissingFile", {"@none.json", "1"}, ExitStatus::kBadOptions,
             "cannot read the run @none.json: No such file or directory\n"},
    Unusable{"NotJson", {"1", "@notes.txt"}, ExitStatus::kBadOptions,
             "@notes.txt is not a run that kvrate --json wrote: not JSON: "},
    Unusable{"NewerSchema", {"@later.json", "1"}, ExitStatus::kBadOptions,
             "@later.json is not a run that kvrate --json wrote: schema 2 is not the schema 1 "
             "that this kvrate reads\n"},
    Unusable{"Link", {"@link.json", "1"}, ExitStatus::kBadOptions,
             "cannot read the run @link.json: it is a link, which kvrate does not follow\n"},
    Unusable{"Folder", {"1", "@"}, ExitStatus::kBadOptions, "cannot read the run @: not a file\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(HistoryCommands, RunsOfAHistoryNotOursCannotBeCompared) {
  SqlFile(db_).Run("CREATE TABLE notes (text TEXT)");
  std::string out, err;
  EXPECT_EQ(Compare({"compare", "1", "last"}, out, err), ExitStatus::kFailed);
  EXPECT_EQ(err, "kvrate: the history " + db_ +
                     " is not a kvrate history (a database of another program)\n");
}

}  // namespace
