// The history in SQLite, in scratch folders: runs recorded and read back as they were, the
// rows beside them, the upgrade of a file of the first layout, the files it refuses, and two
// processes recording at once.
#include "kvrate/history/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>

#include "kvrate/reports/json_record.h"
#include "tests/child/child_process.h"
#include "tests/kvrate/sample_run.h"
#include "tests/kvrate/sql_file.h"
#include "tests/programs/program_probe.h"

namespace {

using namespace kvrate_test;
using kv::probe::ScratchDir;

// Sets the host's name and its kernel's node name together, so that both places in the record
// which name the host agree. The rest is the sample run, so two runs made here differ in host and
// start time alone.
RunRecord RunOn(const std::string& host, const std::string& started) {
  RunRecord run = SampleRun();
  run.host.hostName = host;
  run.host.kernel.nodeName = host;
  run.started = started;
  return run;
}

// Hands back the message of a HistoryError, so that a test can compare the whole line a user would
// read. When nothing is thrown the answer is "accepted", which then shows in the failed
// comparison. An exception that is not a HistoryError passes through and fails the test by itself.
std::string Refusal(const std::function<void()>& what) {
  try {
    what();
  } catch (const HistoryError& e) {
    return e.what();
  }
  return "accepted";
}

// When ReadFile gives no value the answer is an empty string, so comparing bytes before and after
// does not tell such a file from an empty one.
std::string FileBytes(const std::string& path) { return kv::probe::ReadFile(path).value_or(""); }

TEST(History, RecordsRunsAndListsThemAsTheyWere) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  const std::vector<RunRecord> runs = {RunOn("bench7", "2024-05-01T12:00:00Z"),
                                       RunOn("bench8", "2024-05-02T12:00:00Z"),
                                       RunOn("bench7", "2024-05-03T12:00:00Z")};
  {
    // The block ends the writer before the reader below opens the file, so what is compared comes
    // from the file and not from the object that recorded it.
    History history = OpenHistory(path, HistoryUse::kRecord);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(history.Record(runs[i]), int64_t(i + 1));
  }
  const History history = OpenHistory(path, HistoryUse::kRead);
  const std::vector<StoredRun> all = history.List();
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, int64_t(i + 1));
    // Compares the whole record, so a field lost or rounded on its way through the file fails here
    // even if no other check names it.
    EXPECT_EQ(all[i].run, runs[i]) << "run " << i + 1;
  }

  // Reduces a filtered list to its ids, which also pins the order: oldest first, even where the
  // filter picks the newest.
  const auto ids = [&](const HistoryFilter& filter) {
    std::vector<int64_t> ids;
    for (const StoredRun& s : history.List(filter)) ids.push_back(s.id);
    return ids;
  };
  EXPECT_EQ(ids({.host = "bench7", .last = {}}), (std::vector<int64_t>{1, 3}));
  // An empty host stands for any host. The last two of runs 1, 2, 3 are 2 and 3, given in
  // ascending order.
  EXPECT_EQ(ids({.host = "", .last = 2}), (std::vector<int64_t>{2, 3}));
  // Asking for more runs than the host has gives those there are, without an error.
  EXPECT_EQ(ids({.host = "bench8", .last = 5}), (std::vector<int64_t>{2}));
  EXPECT_EQ(ids({.host = "bench9", .last = {}}), (std::vector<int64_t>{}));
  ASSERT_TRUE(history.Find(2).has_value());
  EXPECT_EQ(history.Find(2)->run, runs[1]);
  EXPECT_FALSE(history.Find(4).has_value());
  ASSERT_TRUE(history.Last().has_value());
  EXPECT_EQ(history.Last()->id, 3);
}

TEST(History, FileSaysItIsOursAndHoldsTheRowsOfEveryRating) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  const RunRecord run = SampleRun();
  // The temporary History is gone at the end of this statement, so the queries below look at a
  // file its writer has closed.
  OpenHistory(path, HistoryUse::kRecord).Record(run);

  SqlFile file(path);
  EXPECT_EQ(file.Integer("PRAGMA application_id"), kHistoryApplicationId);
  EXPECT_EQ(file.Integer("PRAGMA user_version"), kHistorySchema);
  EXPECT_EQ(file.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(file.Text("SELECT host || ' ' || version || ' ' || options FROM runs"),
            "bench7 1.00.12 --repeat 6 --pin auto");
  EXPECT_EQ(file.Text("SELECT processor_model FROM runs"), run.host.processorModel);
  // Six ratings of each of the two tests make 12 rows. The passes on processor 2 number 12 as
  // well, one to a rating.
  EXPECT_EQ(file.Integer("SELECT count(*) FROM ratings"), 12);
  EXPECT_EQ(file.Integer("SELECT count(*) FROM passes WHERE processor = 2"), 12);
  // SQLite keeps a REAL as an 8-byte float, which holds a float or a double without loss, so these
  // checks may ask for exact equality. A value that went through decimal text with too few digits
  // would show here.
  EXPECT_EQ(file.Real("SELECT mips FROM ratings WHERE test = 'VELO*32' AND rating = 2"),
            static_cast<double>(15102.5f));
  EXPECT_EQ(file.Real("SELECT median FROM tests WHERE test = 'VELO*16'"),
            run.velo16.summary->median);
  EXPECT_EQ(file.Real("SELECT interval_high FROM tests WHERE test = 'VELO*32'"),
            run.velo32.summary->interval->high);
  // The record column holds the run's full JSON. The other columns and tables repeat parts of it
  // for queries, and this line checks that the JSON alone gives the run back.
  EXPECT_EQ(ReadJsonRecord(file.Text("SELECT record FROM runs")), run);
}

TEST(History, ValuesAreBoundNotSplicedIntoTheSql) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  // The name holds a single quote, a double quote, a closing parenthesis, a semicolon and a
  // comment sign. Put into the text of a statement it would end the literal it stands in; as a
  // bound value it is a string like any other.
  const std::string host = "bench'7\"); DROP TABLE runs; --";
  History history = OpenHistory(path, HistoryUse::kRecord);
  history.Record(RunOn(host, "2024-05-01T12:00:00Z"));
  history.Record(RunOn("bench8", "2024-05-02T12:00:00Z"));
  // The same name now goes in as a filter, so the query that reads is tested as well as the insert
  // that recorded it.
  const std::vector<StoredRun> listed = history.List({.host = host, .last = {}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].run.host.hostName, host);
  // Both runs are still listed, so the runs table was not dropped on the way.
  EXPECT_EQ(history.List().size(), 2u);
}

// The first layout as a kvrate of layout 1 wrote it: runs with their records, and ratings.
constexpr const char* kFirstLayout =
    "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL, host TEXT NOT NULL,"
    "  version TEXT NOT NULL, options TEXT NOT NULL, record TEXT NOT NULL);"
    "CREATE TABLE ratings (run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
    "  test TEXT NOT NULL, rating INTEGER NOT NULL, mips REAL NOT NULL,"
    "  PRIMARY KEY (run, test, rating));"
    "PRAGMA application_id = 1263946824;"  // "KVLH"
    "PRAGMA user_version = 1;";

// Builds the old file with plain SQL, so the upgrade is tested against a layout that does not
// depend on the present recording code. The record is the caller's and need not match the fixed
// rows: one test passes JSON that is cut short.
void WriteFirstLayout(const std::string& path, const std::string& record) {
  SqlFile file(path);
  file.Run(kFirstLayout);
  // No id is given, so SQLite gives the first row of the empty table id 1, and the ratings
  // inserted next refer to run 1. The record is bound as ?1 because JSON is full of quotes.
  file.Run(
      "INSERT INTO runs (started, host, version, options, record)"
      " VALUES ('2024-04-01T08:00:00Z', 'bench7', '1.00.11', '--repeat 6 --pin auto', ?1)",
      {record});
  file.Run(
      "INSERT INTO ratings (run, test, rating, mips) VALUES"
      " (1, 'VELO*16', 1, 16822.4), (1, 'VELO*16', 2, 16901.2), (1, 'VELO*16', 3, 16750.0),"
      " (1, 'VELO*16', 4, 16880.5), (1, 'VELO*16', 5, 18900.0), (1, 'VELO*16', 6, 16811.7),"
      " (1, 'VELO*32', 1, 15010.0), (1, 'VELO*32', 2, 15102.5), (1, 'VELO*32', 3, 14987.2),"
      " (1, 'VELO*32', 4, 15050.0), (1, 'VELO*32', 5, 15033.3), (1, 'VELO*32', 6, 14999.9)");
}

TEST(History, UpgradesAFileOfTheFirstLayout) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  // The start and version are set to the values WriteFirstLayout puts in its columns, so the row
  // and the record inside it tell of the same run.
  RunRecord older = SampleRun();
  older.started = "2024-04-01T08:00:00Z";
  older.build.version = "1.00.11";
  WriteFirstLayout(path, JsonRecord(older));

  History history = OpenHistory(path, HistoryUse::kRecord);
  const std::vector<StoredRun> listed = history.List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].run, older);
  // The upgraded run keeps id 1, so the next one recorded is 2.
  EXPECT_EQ(history.Record(SampleRun()), 2);

  SqlFile file(path);
  EXPECT_EQ(file.Integer("PRAGMA user_version"), kHistorySchema);
  EXPECT_EQ(file.Text("PRAGMA journal_mode"), "wal");
  // Layout 3 made the runs table again with AUTOINCREMENT, its ids kept.
  EXPECT_NE(file.Text("SELECT sql FROM sqlite_master WHERE name = 'runs'").find("AUTOINCREMENT"),
            std::string::npos);
  EXPECT_EQ(file.Integer("SELECT count(*) FROM sqlite_master WHERE name = 'runs_by_host'"), 1);
  // The rows layout 2 adds come from the older run's record, its statistics recomputed.
  EXPECT_EQ(file.Real("SELECT median FROM tests WHERE run = 1 AND test = 'VELO*16'"),
            older.velo16.summary->median);
  // The first layout has no passes table, so these 12 rows, six for each test, can come only from
  // the JSON of the old run.
  EXPECT_EQ(file.Integer("SELECT count(*) FROM passes WHERE run = 1"), 12);
  EXPECT_EQ(file.Text("SELECT kernel_release FROM runs WHERE id = 1"), "6.1.0-18-amd64");
  // 12 ratings of the upgraded run and 12 of the run recorded after it. An upgrade that copied the
  // old ratings twice would give 36.
  EXPECT_EQ(file.Integer("SELECT count(*) FROM ratings"), 24);
}

TEST(History, AReaderReadsAnOlderLayoutAsItIsWithoutUpgradingIt) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  RunRecord older = SampleRun();
  older.started = "2024-04-01T08:00:00Z";
  WriteFirstLayout(path, JsonRecord(older));
  const History history = OpenHistory(path, HistoryUse::kRead);
  ASSERT_EQ(history.List().size(), 1u);
  EXPECT_EQ(history.List()[0].run, older);
  EXPECT_EQ(history.Hosts(), std::vector<std::string>{"bench7"});
  // A selection has to work on the old layout too, which has no labels table. Three runs are asked
  // for and the one there is comes back.
  EXPECT_EQ(history.Select({.host = "bench7", .count = 3, .label = {}, .other = {}}).size(), 1u);
  SqlFile file(path);
  EXPECT_EQ(file.Integer("PRAGMA user_version"), 1);
  // The tests table belongs to the newer layouts, so its absence, with user_version still 1, shows
  // that opening, listing and selecting changed nothing.
  EXPECT_EQ(file.Integer("SELECT count(*) FROM sqlite_master WHERE name = 'tests'"), 0);
  // A blank database, as another program may leave, is a history without runs to a reader.
  const std::string blank = dir.File("blank.db");
  SqlFile(blank).Run("PRAGMA user_version = 0");
  EXPECT_TRUE(OpenHistory(blank, HistoryUse::kRead).List().empty());
  // Reading must not lay out tables in a blank database: the schema is still empty afterwards.
  EXPECT_EQ(SqlFile(blank).Integer("SELECT count(*) FROM sqlite_master"), 0);
}

TEST(History, AnIdIsNeverGivenTwiceAfterARunIsDeleted) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  {
    History history = OpenHistory(path, HistoryUse::kRecord);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(history.Record(SampleRun()), i);
  }
  // The run with the highest id is deleted on purpose. A plain INTEGER PRIMARY KEY takes the
  // highest id present plus one and would give 3 again. AUTOINCREMENT keeps the highest id ever
  // used in the file, so the next run is 4, even for a History opened anew.
  SqlFile(path).Run("DELETE FROM runs WHERE id = 3");
  EXPECT_EQ(OpenHistory(path, HistoryUse::kRecord).Record(SampleRun()), 4);
  // A file of the first layout keeps its ids when it is upgraded, and goes on after them.
  const std::string old = dir.File("old.db");
  WriteFirstLayout(old, JsonRecord(SampleRun()));
  History upgraded = OpenHistory(old, HistoryUse::kRecord);
  EXPECT_EQ(upgraded.Record(SampleRun()), 2);
  // Deleted through a second connection while the upgraded history stays open: the next id has to
  // come from what the file remembers and not from the rows left, or run 2 would be given twice.
  SqlFile(old).Run("DELETE FROM runs WHERE id = 2");
  EXPECT_EQ(upgraded.Record(SampleRun()), 3);
}

TEST(History, LabelsAndWhatTheSystemSawOfEachPassAreKeptInTheirRows) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  RunRecord run = SampleRunWithUsage();
  // A label may be a key without a value, as nightly is here. It is stored with an empty value and
  // not NULL: joining a NULL would give NULL, and group_concat would leave the label out.
  run.labels = {{"branch", "main"}, {"nightly", ""}};
  OpenHistory(path, HistoryUse::kRecord).Record(run);
  SqlFile file(path);
  EXPECT_EQ(file.Text("SELECT group_concat(key || '=' || value, ' ') FROM labels"),
            "branch=main nightly=");
  EXPECT_EQ(file.Real("SELECT user_seconds FROM passes WHERE test = 'VELO*16' AND rating = 3"),
            1.5);
  EXPECT_EQ(file.Integer("SELECT involuntary_switches FROM passes WHERE rating = 1 LIMIT 1"), 10);
  EXPECT_EQ(file.Integer("SELECT count(*) FROM ratings WHERE disturbed = 1"), 2);
  EXPECT_EQ(file.Real("SELECT load_at_start FROM ratings WHERE test = 'VELO*32' AND rating = 4"),
            10.5);
  EXPECT_EQ(file.Integer("SELECT disturbed FROM tests WHERE test = 'VELO*16'"), 1);
  // The rows above are read by SQL; this reads the run back through History and compares it whole,
  // labels and usage included.
  EXPECT_EQ(OpenHistory(path, HistoryUse::kRead).Find(1)->run, run);
}

TEST(History, ASelectionIsOfAHostWithALabelButARun) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  History history = OpenHistory(path, HistoryUse::kRecord);
  // All runs made here share one start time, so the order and the choice of the newest must come
  // from the ids.
  const auto record = [&](const std::string& host, const Labels& labels) {
    RunRecord run = RunOn(host, "2024-05-01T12:00:00Z");
    run.labels = labels;
    return history.Record(run);
  };
  // The four calls give ids 1 to 4: bench7 main, bench8 main, bench7 topic, bench7 main. The
  // expectations below are read off this table.
  record("bench7", {{"branch", "main"}});
  record("bench8", {{"branch", "main"}});
  record("bench7", {{"branch", "topic"}});
  record("bench7", {{"branch", "main"}});
  const auto ids = [&](const RunSelection& selection) {
    std::vector<int64_t> ids;
    for (const StoredRun& s : history.Select(selection)) ids.push_back(s.id);
    return ids;
  };
  const std::pair<std::string, std::string> main{"branch", "main"};
  // bench7 has runs 1, 3 and 4. A count of 2 keeps the newest two and lists them oldest first: 3,
  // 4.
  EXPECT_EQ(ids({.host = "bench7", .count = 2, .label = {}, .other = {}}),
            (std::vector<int64_t>{3, 4}));
  // The label narrows the runs before the count applies: run 3 is on topic, so 1 and 4 remain.
  EXPECT_EQ(ids({.host = "bench7", .count = 5, .label = main, .other = {}}),
            (std::vector<int64_t>{1, 4}));
  // Runs 1, 2 and 4 carry branch=main on any host, and other takes out run 4. This way a run can
  // be compared with earlier ones without being compared with itself.
  EXPECT_EQ(ids({.host = "", .count = 5, .label = main, .other = 4}), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(ids({.host = "bench9", .count = 5, .label = {}, .other = {}}),
            (std::vector<int64_t>{}));
  // Three of the runs are from bench7, yet it is named once.
  EXPECT_EQ(history.Hosts(), (std::vector<std::string>{"bench7", "bench8"}));
}

TEST(History, AnUpgradeThatFailsLeavesTheFileAsItWas) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  WriteFirstLayout(path, JsonRecord(SampleRun()));
  // A table of someone else's in the way of the upgrade's own.
  SqlFile(path).Run("CREATE TABLE tests (note TEXT)");
  // The upgrade needs a table named tests of its own, so SQLite's error about the one in the way
  // ends it. The message names the file and gives SQLite's reason.
  EXPECT_EQ(Refusal([&] { OpenHistory(path, HistoryUse::kRecord); }),
            "cannot open the history " + path + ": table tests already exists");
  SqlFile file(path);
  EXPECT_EQ(file.Integer("PRAGMA user_version"), 1);
  // The six columns are id, started, host, version, options and record, those of the first layout.
  // With the version still 1 and no passes table, no half of the upgrade is left behind.
  EXPECT_EQ(file.Integer("SELECT count(*) FROM pragma_table_info('runs')"), 6);
  EXPECT_EQ(file.Integer("SELECT count(*) FROM sqlite_master WHERE name = 'passes'"), 0);
  EXPECT_EQ(file.Integer("SELECT count(*) FROM runs"), 1);
}

// A run whose stored record does not read (cut short, or a rating no kvrate makes) is left
// out and named; the file is upgraded and the other runs are listed, not refused whole.
TEST(History, ARunThatDoesNotReadIsNamedAndLeftOutNotTheWholeHistory) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  WriteFirstLayout(path, "{\"schema\": 1, \"program\": \"kvrate\"");  // cut short
  // Opening for recording upgrades the file although the record of run 1 cannot be parsed, so one
  // bad row does not keep new runs from being recorded.
  History history = OpenHistory(path, HistoryUse::kRecord);
  EXPECT_EQ(history.Record(SampleRun()), 2);
  // Inserted by SQL, since Record takes a RunRecord and writes its JSON itself. The row becomes
  // run 3. Only the first match is replaced, which is the mips of the first rating of VELO*16, as
  // the message expected below shows.
  SqlFile(path).Run(
      "INSERT INTO runs (started, host, version, options, record) VALUES ('x', 'bench7', "
      "'1.00.12', '', ?1)",
      {std::regex_replace(JsonRecord(SampleRun()), std::regex("\"mips\": 16822.4"),
                          "\"mips\": null", std::regex_constants::format_first_only)});
  std::vector<std::string> unreadable;
  const std::vector<StoredRun> listed = history.List({}, &unreadable);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, 2);
  ASSERT_EQ(unreadable.size(), 2u);
  // Only the start of the message is compared, because the JSON parser's own words follow it.
  EXPECT_EQ(unreadable[0].rfind("run 1 of the history cannot be read: not JSON", 0), 0u)
      << unreadable[0];
  EXPECT_EQ(unreadable[1],
            "run 3 of the history cannot be read: tests.velo16.ratings[0].mips is not a number");
  // Without a list to name them in, and for the run itself, the run is refused by its id.
  EXPECT_THROW(history.List(), RecordError);
  EXPECT_THROW(history.Find(3), RecordError);
  // The bad rows on both sides of run 2 do not keep it from being found and read.
  EXPECT_EQ(history.Find(2)->run, SampleRun());
}

// What lies beside the history in its folder: the names other than history.db itself.
std::vector<std::string> Beside(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename() != "history.db") names.push_back(entry.path().filename());
  // A directory iterator gives names in no fixed order, so they are sorted to be compared with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A reader leaves no -wal or -shm file of its own beside a WAL history; one that finds them
// there, while a writer holds the file open, leaves them to that writer.
TEST(History, AReaderLeavesNoFileItMadeBesideTheHistory) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  OpenHistory(path, HistoryUse::kRecord).Record(SampleRun());
  // The history has to be in WAL mode for this test to mean anything, since other journal modes
  // make no -wal or -shm file.
  ASSERT_EQ(SqlFile(path).Text("PRAGMA journal_mode"), "wal");
  ASSERT_EQ(Beside(dir), std::vector<std::string>{});
  {
    const History history = OpenHistory(path, HistoryUse::kRead);
    EXPECT_EQ(history.List().size(), 1u);
    EXPECT_EQ(history.Hosts().size(), 1u);
  }
  EXPECT_EQ(Beside(dir), std::vector<std::string>{});
  {
    History writer = OpenHistory(path, HistoryUse::kRecord);
    writer.Record(SampleRun());
    // The reader is a temporary, opened and closed within this line while the writer still holds
    // the file. It must see run 2, which may still lie in the -wal file.
    EXPECT_EQ(OpenHistory(path, HistoryUse::kRead).List().size(), 2u);
    // Both files survive the reader's closing. Taking them away under an open writer could lose
    // runs not yet copied into the database.
    EXPECT_EQ(Beside(dir), (std::vector<std::string>{"history.db-shm", "history.db-wal"}));
    EXPECT_EQ(writer.Record(SampleRun()), 3) << "the writer goes on after the reader closed";
  }
  // When the last connection closes, SQLite copies the -wal file into the database and removes
  // both files, so nothing is left beside the history.
  EXPECT_EQ(Beside(dir), std::vector<std::string>{});
  EXPECT_EQ(SqlFile(path).Text("PRAGMA integrity_check"), "ok");
}

// The root page of a table of the history overwritten with bytes that are no page: SQLite's
// quick check finds it.
void DamageTable(const std::string& path, const std::string& table) {
  const int64_t pageSize = SqlFile(path).Integer("PRAGMA page_size");
  // Root pages are counted from 1, so page n starts at byte (n - 1) * pageSize: with pages of 4096
  // bytes, root 5 covers bytes 16384 to 20479.
  const int64_t root =
      SqlFile(path).Integer("SELECT rootpage FROM sqlite_master WHERE name = ?1", {table});
  std::string noise(static_cast<size_t>(pageSize), '\0');
  // A fixed start value makes the same noise on each run of the test. It must not be 0, since
  // shifts and exclusive-ors of 0 give 0 for ever.
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::string bytes = FileBytes(path);
  // A failed ASSERT returns from this helper alone and not from the test. The caller therefore
  // checks the file with integrity_check before it goes on.
  ASSERT_GT(bytes.size(), static_cast<size_t>(root * pageSize));
  // The noise is exactly one page long, so the file keeps its size and its other pages keep their
  // bytes.
  bytes.replace(static_cast<size_t>((root - 1) * pageSize), noise.size(), noise);
  kv::probe::WriteFile(path, bytes);
}

TEST(History, ADamagedHistoryIsNotWrittenAndTheLineSaysWhatToDo) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  {
    // The writer has to be closed before DamageTable changes the file's bytes: a page still in the
    // -wal file would be read in place of the damaged one.
    History history = OpenHistory(path, HistoryUse::kRecord);
    for (int i = 0; i < 3; ++i) history.Record(SampleRun());
  }
  DamageTable(path, "passes");
  ASSERT_NE(SqlFile(path).Text("PRAGMA integrity_check"), "ok");
  // Taken after the damage and after the check of it, so that any later difference is the work of
  // the attempt to record.
  const std::string before = FileBytes(path);
  // Caught here and not through Refusal, because the advice is a field of its own beside the
  // message. Whether opening or recording refuses does not matter to the test.
  try {
    OpenHistory(path, HistoryUse::kRecord).Record(SampleRun());
    ADD_FAILURE() << "recorded into a damaged history";
  } catch (const HistoryError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the history " + path + " is damaged (quick_check: ", 0),
              0u)
        << e.what();
    EXPECT_EQ(e.advice,
              "the file is left as it is: keep a copy of it for its runs (sqlite3 can .recover "
              "them) and record into a new file with --db PATH");
  }
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(Beside(dir), std::vector<std::string>{});
  // A reader does not check the whole file, but still reads the runs it can reach.
  EXPECT_EQ(OpenHistory(path, HistoryUse::kRead).List().size(), 3u);
}

// One kind of file that must be refused. make lays it down at the path it is given, and why is the
// rest of the expected message.
struct Foreign {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* why;  // after "the history PATH "
};

class ForeignFiles : public ::testing::TestWithParam<Foreign> {};

// Recording and reading must refuse with the same words, and the bytes are compared after both
// attempts, so neither may change a file that is not a history.
TEST_P(ForeignFiles, AreRefusedWithOneLineAndLeftAlone) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  GetParam().make(path);
  const std::string before = FileBytes(path);
  EXPECT_EQ(Refusal([&] { OpenHistory(path, HistoryUse::kRecord); }),
            "the history " + path + " " + GetParam().why);
  EXPECT_EQ(Refusal([&] { OpenHistory(path, HistoryUse::kRead); }),
            "the history " + path + " " + GetParam().why);
  EXPECT_EQ(FileBytes(path), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(History, ForeignFiles, ::testing::Values(
    Foreign{"TextFile", [](const std::string& p) { kv::probe::WriteFile(p, "runs I noted by hand\n"); },
            "is not a kvrate history (not a database)"},
    Foreign{"AnotherProgramsDatabase",
            [](const std::string& p) { SqlFile(p).Run("CREATE TABLE notes (text TEXT)"); },
            "is not a kvrate history (a database of another program)"},
    Foreign{"AnotherApplicationId",
            [](const std::string& p) { SqlFile(p).Run("PRAGMA application_id = 1234"); },
            "is not a kvrate history (application id 1234)"},
    Foreign{"NewerLayout",
            [](const std::string& p) {
              // The application id is the right one, so the layout number alone is the reason to
              // refuse: 4 is one above the newest known.
              SqlFile(p).Run("PRAGMA application_id = 1263946824; PRAGMA user_version = 4");
            },
            "has history layout 4, newer than the 3 that this kvrate knows"},
    Foreign{"Link",
            [](const std::string& p) {
              // The link leads to a good history, made and closed first, so the refusal can only
              // be about the link itself.
              OpenHistory(p + ".real", HistoryUse::kRecord);
              std::filesystem::create_symlink(p + ".real", p);
            },
            "is a link, which kvrate does not follow"},
    Foreign{"Folder", [](const std::string& p) { std::filesystem::create_directory(p); },
            "is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(History, AMissingFileIsMadeForRecordingButNotForReading) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  EXPECT_EQ(Refusal([&] { OpenHistory(path, HistoryUse::kRead); }),
            "there is no history at " + path);
  // SQLite by itself makes a missing database when it opens one for writing, so this checks that a
  // failed read leaves no empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(
      Refusal([&] { OpenHistory(dir.File("none/history.db"), HistoryUse::kRecord); }),
      "cannot make the history " + dir.File("none/history.db") + ": No such file or directory");
}

// Root may write any file, so the refusal is seen from a child that runs as nobody.
TEST(History, AReadOnlyFileIsRefusedForRecording) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");
  OpenHistory(path, HistoryUse::kRecord).Record(SampleRun());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The child's answer comes back to the parent as a string, and the parent compares it. Opening
  // and recording both stand inside the call, so either may be the one that refuses.
  const std::string seen = InChildAsNobody(
      [&] { return Refusal([&] { OpenHistory(path, HistoryUse::kRecord).Record(SampleRun()); }); });
  EXPECT_EQ(seen, "cannot record into the history " + path + ": it is read-only");
  // The mode of the file does not stop a reader, and the count of 1 shows that the refused run
  // left no row.
  EXPECT_EQ(OpenHistory(path, HistoryUse::kRead).List().size(), 1u);
}

// Two processes, not two threads: each writer has its own SQLite connection and its own locks
// on the file, as two kvrate runs have; so the writers are forks of the test that run the
// history code in-process.
TEST(History, TwoProcessesRecordingAtOnceBothLand) {
  ScratchDir dir;
  const std::string path = dir.File("history.db");  // made by whichever comes first
  constexpr int kEach = 10;
  // A pipe used as a starting gate: nothing is written to it, and its closing lets both writers go
  // at nearly the same moment.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<std::unique_ptr<kvchild::Child>> writers;
  for (const char* host : {"left", "right"}) {
    kvchild::Command writer;
    // The host is captured by value, so each writer keeps the name of its own turn of the loop.
    writer.function = [&, host] {
      // The child has its own copy of the writing end. While that is open the pipe does not end,
      // and the read below would wait for ever.
      close(start[1]);
      char go;
      // read gives 0 at the end of the pipe, once every copy of the writing end is closed. A byte
      // or an error ends the writer with status 3, which the parent reports.
      if (read(start[0], &go, 1) != 0) return 3;  // both wait for the pipe to close
      // The history is opened again for each run, so the making of the file and its layout is
      // raced for as well as the inserts.
      for (int i = 0; i < kEach; ++i)
        OpenHistory(path, HistoryUse::kRecord).Record(RunOn(host, "2024-05-01T12:00:00Z"));
      return 0;
    };
    writers.push_back(std::make_unique<kvchild::Child>(writer));
    ASSERT_TRUE(writers.back()->Started());
  }
  close(start[0]);
  // Closing the parent's writing end opens the gate. It must come before Wait, or the parent and
  // the writers would wait for each other.
  close(start[1]);
  for (const auto& writer : writers) {
    const kvchild::Ended ended = writer->Wait();
    EXPECT_EQ(ended.status, 0) << "a writer failed: " << ended.err;
  }
  const History history = OpenHistory(path, HistoryUse::kRead);
  EXPECT_EQ(history.List({.host = "left", .last = {}}).size(), size_t{kEach});
  EXPECT_EQ(history.List({.host = "right", .last = {}}).size(), size_t{kEach});
  // 20 runs in all and a last id of 20: no run was lost and no id was skipped.
  EXPECT_EQ(history.Last()->id, 2 * kEach);
}

// The two variables as the program would find them, a null pointer for one that is not set, and
// the path and base folder expected from them.
struct Place {
  const char* name;
  const char* xdg;
  const char* home;
  const char* path;  // "" when there is none
  const char* base;  // the folder that must be there, below which folders are made
};

class DefaultPlace : public ::testing::TestWithParam<Place> {};

TEST_P(DefaultPlace, FollowsTheDataHome) {
  const Place& p = GetParam();
  // Both stay empty when DefaultHistoryPath throws, which is what the rows without a usable home
  // expect. A row that expects a path but gets an exception therefore fails on the comparison
  // below.
  std::string got, base;
  try {
    const DefaultHistory place = DefaultHistoryPath(p.xdg, p.home);
    got = place.path.string();
    base = place.base.string();
  } catch (const HistoryError& e) {
    EXPECT_EQ(std::string(e.what()),
              "no folder for the history: neither XDG_DATA_HOME nor HOME is an absolute path "
              "(give --db PATH or --no-history)");
  }
  EXPECT_EQ(got, p.path);
  // A data home below the home has the home as its base. Otherwise the base is the data home's
  // parent: / for /data, and /home/anne for /home/anne/data. That last one begins with the letters
  // of /home/ann but is not below it, so whole path parts must be compared.
  EXPECT_EQ(base, p.base);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(History, DefaultPlace, ::testing::Values(
    Place{"DataHome", "/data", "/home/ann", "/data/kirvello/history.db", "/"},
    Place{"DataHomeInTheHome", "/home/ann/.local/share/", "/home/ann/",
          "/home/ann/.local/share/kirvello/history.db", "/home/ann"},
    Place{"DataHomeBesideTheHome", "/home/anne/data", "/home/ann",
          "/home/anne/data/kirvello/history.db", "/home/anne"},
    Place{"NoDataHome", nullptr, "/home/ann", "/home/ann/.local/share/kirvello/history.db",
          "/home/ann"},
    Place{"EmptyDataHome", "", "/home/ann", "/home/ann/.local/share/kirvello/history.db",
          "/home/ann"},
    Place{"RelativeDataHome", "data", "/home/ann", "/home/ann/.local/share/kirvello/history.db",
          "/home/ann"},
    Place{"NoHome", nullptr, nullptr, "", ""},
    Place{"RelativeHome", nullptr, "ann", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(History, MissingFoldersAreMadeForTheOwnerOnlyBelowAHomeThatIsThere) {
  ScratchDir dir;
  const std::string path = dir.File("share/kirvello/history.db");
  // The scratch folder plays the home that has to be there already. Its variable's name is passed
  // along for use in the message.
  MakeHistoryFolders(path, dir.path(), "HOME");
  for (const std::string& folder : {dir.File("share"), dir.File("share/kirvello")}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // No bit may be set for the group or for others, on the folder in between as well as on the
    // last one.
    EXPECT_EQ(info.st_mode & 0077, 0u) << folder;
  }
  EXPECT_NO_THROW(MakeHistoryFolders(path, dir.path(), "HOME")) << "folders that are there";
  // A plain file where a folder would have to be: the system refuses to make anything below it,
  // and its reason ends the message.
  kv::probe::WriteFile(dir.File("file"), "");
  EXPECT_EQ(
      Refusal(
          [&] { MakeHistoryFolders(dir.File("file/kirvello/history.db"), dir.path(), "HOME"); }),
      "cannot make the folder " + dir.File("file/kirvello") + " for the history: Not a directory");
  // A home that is not there is not a tree to make.
  for (const std::string& home : {dir.File("gone/x"), dir.File("file")}) {
    // The two homes fail for different reasons, one missing and one a plain file, and the message
    // has to tell them apart.
    EXPECT_EQ(Refusal([&] { MakeHistoryFolders(home + "/.local/history.db", home, "HOME"); }),
              "no folder for the history: HOME " + home + ": " +
                  (home == dir.File("file") ? "not a folder" : "No such file or directory") +
                  " (give --db PATH or --no-history)");
  }
  // Not even the missing parent of the home was made, so a mistyped home does not grow a new tree.
  EXPECT_FALSE(std::filesystem::exists(dir.File("gone")));
}

}  // namespace
