// The built kvrate with its history in scratch folders: runs recorded at the default path
// and listed, kvrate history --json, kvrate compare of two runs and of two JSON files,
// --fail-below on a baseline made slower or faster on purpose and on an equal one, a history
// that is not ours and one that is read-only, two kvrate processes recording at once, and
// the metrics file scraped by the real node exporter; all on a stand-in test program of
// known rates, so that every comparison is decided on fixed records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/kvrate/kvrate_process.h"
#include "tests/kvrate/node_exporter.h"
#include "tests/kvrate/sample_run.h"
#include "tests/kvrate/sql_file.h"

namespace {

using kvrate_test::Ended;
using kvrate_test::Has;
using kvrate_test::HostName;
using kvrate_test::Launch;
using kvrate_test::RunKvrate;
using kvrate_test::Sandbox;
using nlohmann::json;

// A run of VELO*16 alone on a stand-in kv1.exe whose passes leave fixed rates in turn, so
// that every rating is known: 10000.0, 10010.0, ... 10040.0 MIPS, the next with each pass.
// These tests are about what is recorded, listed and compared, not about what the machine
// measures (the program tests of kvrate run the real test programs).
std::vector<std::string> Short(const Sandbox& box, std::vector<std::string> args) {
  const std::string program = box.files.File("kv1.exe");
  if (!std::filesystem::exists(program))
    kvrate_test::WriteProgram(program,
                              "#!/bin/sh\n"
                              "passes=\"${0%/*}/passes\"\n"
                              "n=$(cat \"$passes\" 2>/dev/null || echo 0)\n"
                              "n=$((n + 1))\n"
                              "echo $n > \"$passes\"\n"
                              "r=$((17570000 + 17570 * (n % 5)))\n" +
                                  kvrate_test::TakesItsTime("$r") +
                                  "printf '%d.000000' $r > 'KV&&VVVQ.$$$'\n");
  for (const std::string& a :
       {std::string("--programs"), box.files.path(), std::string("--seconds"), std::string("0.1"),
        std::string("--only"), std::string("16")})
    args.push_back(a);
  return args;
}

std::vector<std::string> Lines(const std::string& text) { return kvrate_test::Lines(text); }

TEST(KvrateHistoryProgram, EveryRunIsRecordedAtTheDefaultPathListedAndGivenAsJson) {
  Sandbox box;
  for (int i = 0; i < 3; ++i) {
    const Ended run = RunKvrate(box, {Short(box, {"--quiet"})});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  const std::string db = box.home.File("data/kirvello/history.db");
  struct stat file {
  }, folder{};
  ASSERT_EQ(stat(db.c_str(), &file), 0);
  ASSERT_EQ(stat(box.home.File("data/kirvello").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  const Ended table = RunKvrate(box, {{"history"}});
  EXPECT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> rows = Lines(table.out);
  ASSERT_EQ(rows.size(), 4u) << table.out;
  EXPECT_EQ(rows[0].rfind("id  started", 0), 0u) << rows[0];
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(std::regex_search(
        rows[i], std::regex("^ " + std::to_string(i) + "  20[0-9-]+T[0-9:]+Z  " + HostName() +
                            " +[0-9]+\\.[0-9] +- +- +- +1/0  --only 16 --seconds 0\\.1$")))
        << rows[i];
  }
  EXPECT_FALSE(Has(table.out, "median in MIPS by run")) << "a chart off a terminal";

  const Ended last = RunKvrate(box, {{"history", "--last", "2", "--json"}});
  EXPECT_EQ(last.status, 0) << last.err;
  const json j = kvrate_test::ParsedJson(last.out);
  EXPECT_EQ(j["schema"], 2);
  EXPECT_EQ(j["program"], "kvrate");
  EXPECT_EQ(j["history_layout"], 3);
  ASSERT_EQ(j["runs"].size(), 2u);
  EXPECT_EQ(j["runs"][0]["id"], 2);
  EXPECT_EQ(j["runs"][1]["id"], 3);
  const json& record = j["runs"][1]["record"];
  EXPECT_EQ(record["schema"], 2);
  EXPECT_EQ(record["host"]["host_name"], HostName());
  EXPECT_EQ(record["tests"]["velo16"]["ratings"].size(), 1u);

  const Ended elsewhere = RunKvrate(box, {{"history", "--host", "elsewhere"}});
  EXPECT_EQ(elsewhere.status, 2);
  EXPECT_EQ(elsewhere.err, "kvrate: the history " + db +
                               " has no run of the host elsewhere (its "
                               "hosts: " +
                               HostName() + ")\n");
  const Ended unrecorded = RunKvrate(box, {Short(box, {"--quiet", "--no-history"})});
  EXPECT_EQ(unrecorded.status, 0);
  EXPECT_EQ(Lines(RunKvrate(box, {{"history"}}).out).size(), 4u) << "--no-history recorded";
}

// A record of kvrate --json with every rating and its copies' passes scaled by factor, as a
// run on a machine that much faster would have them. The passes' usage is left out: the
// stand-in's share of a processor is the machine's, and without it the gate judges by the
// wall clock alone.
std::string Scaled(const std::string& text, float factor) {
  json j = json::parse(text);
  for (json& rating : j["tests"]["velo16"]["ratings"]) {
    float sum = 0.0f;
    for (json& copy : rating["copies"]) {
      const float mips = copy["mips"].get<float>() * factor;
      copy["mips"] = mips;
      copy["dhrystones_per_second"] = copy["dhrystones_per_second"].get<double>() * factor;
      copy["usage"] = nullptr;
      sum += mips;
    }
    rating["mips"] = sum;
    // A record made up from another says nothing of what ran beside it.
    rating["conditions"] = nullptr;
  }
  return j.dump(2);
}

TEST(KvrateHistoryProgram, CompareTakesRunsAndJsonFilesAndFailBelowFindsASlowerRun) {
  Sandbox box;
  const std::string db = box.files.File("history.db");
  for (const char* name : {"a.json", "b.json"}) {
    const Ended run = RunKvrate(box, {Short(box, {"--json", "--repeat", "4", "--db", db})});
    ASSERT_EQ(run.status, 0) << run.err;
    kv::probe::WriteFile(box.files.File(name), run.out);
  }
  const Ended runs = RunKvrate(box, {{"compare", "--db", db, "1", "last"}});
  EXPECT_EQ(runs.status, 0) << runs.err;
  EXPECT_TRUE(Has(runs.out, "A: run 1 (" + HostName() + ", ")) << runs.out;
  EXPECT_TRUE(Has(runs.out, "B: run 2 (" + HostName() + ", ")) << runs.out;
  EXPECT_TRUE(std::regex_search(runs.out, std::regex("\nVELO\\*16: A/B = [0-9]\\.[0-9]{4}, ")));
  EXPECT_TRUE(Has(runs.out, "  medians ")) << runs.out;
  EXPECT_TRUE(Has(runs.out, "  95% interval of A/B: ")) << runs.out;
  EXPECT_TRUE(Has(runs.out, "  Mann-Whitney U = ")) << runs.out;
  EXPECT_TRUE(Has(runs.out, "not rated in A")) << "VELO*32 is named as not compared";

  const std::string a = box.files.File("a.json"), b = box.files.File("b.json");
  const Ended files = RunKvrate(box, {{"compare", a, b, "--no-history"}});
  EXPECT_EQ(files.status, 2) << "compare takes no --no-history: " << files.err;
  const Ended fromFiles = RunKvrate(box, {{"compare", a, b}});
  EXPECT_EQ(fromFiles.status, 0) << fromFiles.err;
  EXPECT_TRUE(Has(fromFiles.out, "A: file " + a + " (")) << fromFiles.out;

  // B made ten times slower: A lies above it, and below B as it was. The factors lie far
  // beyond what a loaded machine moves two live runs apart, so that the verdicts hold for any.
  const std::string same = box.files.File("same.json"), slower = box.files.File("slower.json"),
                    faster = box.files.File("faster.json");
  kv::probe::WriteFile(same, Scaled(*kv::probe::ReadFile(b), 1.0f));
  kv::probe::WriteFile(slower, Scaled(*kv::probe::ReadFile(b), 0.1f));
  kv::probe::WriteFile(faster, Scaled(*kv::probe::ReadFile(b), 10.0f));
  EXPECT_EQ(RunKvrate(box, {{"compare", "--fail-below", "10", a, slower}}).status, 0);
  const Ended below = RunKvrate(box, {{"compare", "--fail-below", "10", slower, same}});
  EXPECT_EQ(below.status, 6) << below.out << below.err;
  EXPECT_EQ(RunKvrate(box, {{"compare", "--fail-below", "10", b, b}}).status, 0);

  // A run against a baseline ten times as fast: the comparison follows its report, status 6.
  const Ended baseline = RunKvrate(
      box,
      {Short(box, {"--repeat", "4", "--no-history", "--baseline", faster, "--fail-below", "10"})});
  EXPECT_EQ(baseline.status, 6) << baseline.err;
  const size_t compared = baseline.out.find("\nCompared with the baseline:\n");
  ASSERT_NE(compared, std::string::npos) << baseline.out;
  EXPECT_LT(baseline.out.find("\nVELO*16 "), compared);
  EXPECT_TRUE(Has(baseline.out.substr(compared), "B: file " + faster)) << baseline.out;
}

TEST(KvrateHistoryProgram, AHistoryNotOursOrReadOnlyStillPrintsTheRatingWithStatus7) {
  Sandbox box;
  const std::string foreign = box.files.File("foreign.db");
  {
    kvrate_test::SqlFile other(foreign);
    other.Run("PRAGMA application_id = 12345; CREATE TABLE notes (text TEXT)");
  }
  const Ended notOurs = RunKvrate(box, {Short(box, {"--quiet", "--db", foreign})});
  EXPECT_EQ(notOurs.status, 7);
  EXPECT_TRUE(std::regex_match(
      notOurs.out, std::regex("VELO\\*16 [0-9]+\\.[0-9] MIPS(; 1 of 1 pass disturbed)?\n")))
      << notOurs.out;
  EXPECT_EQ(notOurs.err, "kvrate: the history " + foreign +
                             " is not a kvrate history (application id 12345); the run is not "
                             "recorded\n");

  // Root may write any file: as root, the run that finds the history read-only runs as nobody.
  const std::string db = box.files.File("history.db");
  ASSERT_EQ(RunKvrate(box, {Short(box, {"--quiet", "--db", db})}).status, 0);
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);
  ASSERT_EQ(chmod(box.tmp.path().c_str(), 0777), 0);
  Launch nobody{Short(box, {"--quiet", "--db", db})};
  nobody.asNobody = true;
  const Ended readOnly = RunKvrate(box, nobody);
  EXPECT_EQ(readOnly.status, 7);
  EXPECT_TRUE(std::regex_match(
      readOnly.out, std::regex("VELO\\*16 [0-9]+\\.[0-9] MIPS(; 1 of 1 pass disturbed)?\n")))
      << readOnly.out << readOnly.err;
  EXPECT_EQ(readOnly.err, "kvrate: cannot record into the history " + db +
                              ": it is read-only; the run is not recorded\n");
  EXPECT_EQ(Sandbox::EntriesOf(box.tmp.path()), std::vector<std::string>{});
}

TEST(KvrateHistoryProgram, AFirstRunWithBaselineLastInAnEmptyHistoryIsRecordedAndPasses) {
  Sandbox box;
  const std::string db = box.files.File("history.db");
  const Ended first = RunKvrate(
      box, {Short(box, {"--quiet", "--db", db, "--baseline", "last", "--fail-below", "5"})});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(Has(first.err,
                  "No baseline: there was no run to compare this run with, so it is "
                  "not judged (--fail-below).\n"))
      << first.err;
  EXPECT_EQ(kvrate_test::ParsedJson(RunKvrate(box, {{"history", "--json", "--db", db}}).out)["runs"]
                .size(),
            1u);
  // --strict refuses a run it could not judge.
  Sandbox empty;
  const Ended refused = RunKvrate(empty, {Short(empty, {"--quiet", "--db", empty.files.File("h.db"),
                                                        "--baseline", "last:3", "--strict"})});
  EXPECT_EQ(refused.status, 8) << refused.err;
  EXPECT_TRUE(Has(refused.err, "kvrate: --strict: ")) << refused.err;
  EXPECT_TRUE(Has(refused.err, "no baseline run to compare with\n")) << refused.err;
}

TEST(KvrateHistoryProgram, AHistoryThatMayBeReadButNotWrittenIsReadAsItIs) {
  Sandbox box;
  // A history of the first layout, in WAL mode, in a folder only its owner may write.
  kv::probe::ScratchDir owner;
  const std::string db = owner.File("history.db");
  for (int run = 0; run < 2; ++run) {
    const Ended recorded = RunKvrate(box, {Short(box, {"--quiet", "--db", db})});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
  }
  {
    kvrate_test::SqlFile file(db);
    file.Run("PRAGMA user_version = 1; DROP TABLE labels;");
  }
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  ASSERT_EQ(chmod(owner.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(box.tmp.path().c_str(), 0777), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history", "--db", db},
        std::vector<std::string>{"compare", "--db", db, "1", "last"}}) {
    Launch reader{args};
    reader.asNobody = true;
    const Ended read = RunKvrate(box, reader);
    EXPECT_EQ(read.status, 0) << args[0] << ": " << read.err;
    EXPECT_TRUE(Has(read.out, args[0] == "history" ? " 1  20" : "A: run 1 (")) << read.out;
  }
  kvrate_test::SqlFile file(db);
  EXPECT_EQ(file.Integer("PRAGMA user_version"), 1) << "a reader upgraded the history";
}

TEST(KvrateHistoryProgram, LabelsAreKeptShownByHistoryAndChooseABaseline) {
  Sandbox box;
  const std::string db = box.files.File("history.db");
  for (const char* branch : {"branch=main", "branch=topic"})
    ASSERT_EQ(
        RunKvrate(box,
                  {Short(box, {"--quiet", "--db", db, "--label", branch, "--label", "nightly"})})
            .status,
        0);
  const Ended table = RunKvrate(box, {{"history", "--db", db}});
  EXPECT_TRUE(Has(table.out, "  labels\n")) << table.out;
  EXPECT_TRUE(Has(table.out, "branch=main nightly\n")) << table.out;
  const Ended judged = RunKvrate(box, {Short(box, {"--json", "--db", db, "--label", "branch=topic",
                                                   "--baseline", "label:branch=main"})});
  EXPECT_EQ(judged.status, 0) << judged.err;
  EXPECT_EQ(kvrate_test::ParsedJson(judged.out)["labels"]["branch"], "topic");
  EXPECT_TRUE(Has(judged.err, "B: run 1 (")) << judged.err;
}

TEST(KvrateHistoryProgram, TwoKvrateProcessesRecordingAtOnceBothLand) {
  Sandbox box;
  const std::string db = box.files.File("history.db");  // made by whichever comes first
  kvrate_test::KvrateProcess first(box, {Short(box, {"--quiet", "--db", db})}),
      second(box, {Short(box, {"--quiet", "--db", db})});
  const Ended one = first.Wait(), two = second.Wait();
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(two.status, 0) << two.err;
  const json j = kvrate_test::ParsedJson(RunKvrate(box, {{"history", "--json", "--db", db}}).out);
  ASSERT_EQ(j["runs"].size(), 2u);
  EXPECT_EQ(j["runs"][0]["id"], 1);
  EXPECT_EQ(j["runs"][1]["id"], 2);
}

TEST(KvrateHistoryProgram, TheMetricsFileIsScrapedByTheRealNodeExporterWithoutAnError) {
  const std::optional<std::string> program = kvrate_test::NodeExporterProgram();
  if (!program)
    GTEST_SKIP() << "prometheus-node-exporter is neither unpacked by make test nor installed: "
                    "kvrate's metrics file is not read by the real collector here";
  Sandbox box;
  kv::probe::ScratchDir textfiles;
  const std::string prom = textfiles.File("kirvello.prom");
  const Ended run = RunKvrate(box, {Short(box, {"--json", "--no-history", "--prom", prom})});
  ASSERT_EQ(run.status, 0) << run.err;
  const double median = kvrate_test::ParsedJson(run.out)["tests"]["velo16"]["summary"]["median"];
  EXPECT_EQ(Sandbox::EntriesOf(textfiles.path()), std::vector<std::string>{prom})
      << "a temporary file is left";

  const int port = kvrate_test::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  kvrate_test::Exporter exporter(*program, port, textfiles.path(), box.files.File("exporter.log"));
  ASSERT_TRUE(exporter.Started());
  const std::optional<std::string> metrics = kvrate_test::FirstScrape(exporter, port);
  ASSERT_TRUE(metrics.has_value())
      << "the exporter did not answer: "
      << kv::probe::ReadFile(box.files.File("exporter.log")).value_or("");
  const std::map<std::string, std::string> samples = kvrate_test::Samples(*metrics);
  for (const char* name :
       {"node_textfile_scrape_error", "kirvello_velo16_mips", "kirvello_velo16_ratings",
        "kirvello_velo32_ratings", "kirvello_velo16_disturbed_passes"})
    ASSERT_EQ(samples.count(name), 1u) << name << " is not in\n" << *metrics;
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const auto& s) {
    return s.first.rfind("kirvello_host_info{cpu_model=", 0) == 0 && s.second == "1";
  })) << *metrics;
  EXPECT_EQ(std::stod(samples.at("node_textfile_scrape_error")), 0.0);
  // The median of one rating is that rating, single precision, written as its float reads.
  EXPECT_EQ(static_cast<float>(std::stod(samples.at("kirvello_velo16_mips"))),
            static_cast<float>(median));
  EXPECT_EQ(samples.at("kirvello_velo16_ratings"), "1");
  EXPECT_EQ(samples.at("kirvello_velo32_ratings"), "0");
}

}  // namespace
