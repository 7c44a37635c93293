// The built kvrate and a history that is not as it should be: held by another program while
// kvrate reads it, damaged, on a full disk, or to be made under a home that does not exist;
// and the files its readers must not leave beside it. The fakes print a fixed rate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/kvrate/hostile_use.h"

namespace {

using namespace kvrate_test;
namespace fs = std::filesystem;

// What lies in the files folder beside the fakes and their log: the history and anything
// SQLite or kvrate left.
std::vector<std::string> FilesBeside(const Sandbox& box) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(box.files.path())) {
    const std::string name = entry.path().filename();
    if (name != "kv1.exe" && name != "log") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A history of one run, made by a run of the fakes.
std::string HistoryOfOneRun(const Sandbox& box) {
  Fake(box, "kv1.exe", kRate);
  const std::string db = box.files.File("history.db");
  const Ended made = RunKvrate(box, {WithFakes(box, {"--quiet", "--db", db})});
  EXPECT_EQ(made.status, 0) << made.err;
  return db;
}

// What a reader of the history is given, for a history at db.
struct Reader {
  const char* name;
  std::vector<std::string> (*args)(const Sandbox& box, const std::string& db);
};

const Reader kReaders[] = {
    {"history",
     [](const Sandbox&, const std::string& db) {
       return std::vector<std::string>{"history", "--db", db};
     }},
    {"compare",
     [](const Sandbox&, const std::string& db) {
       return std::vector<std::string>{"compare", "--db", db, "1", "1"};
     }},
    {"baseline",
     [](const Sandbox& box, const std::string& db) {
       return WithFakes(box, {"--quiet", "--db", db, "--baseline", "1"});
     }},
};

// Another program that holds the history so that no one may read it: a write transaction in
// rollback-journal mode, or a connection in exclusive locking mode.
struct Holder {
  const char* name;
  const char* prepare;  // run on the file first, by a connection of its own
  const char* hold;
};

const Holder kHolders[] = {
    {"RollbackJournal", "PRAGMA journal_mode = DELETE", "BEGIN EXCLUSIVE"},
    {"ExclusiveLocking", "", "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"},
};

struct HeldCase {
  Holder holder;
  Reader reader;
};

class HeldHistory : public ::testing::TestWithParam<HeldCase> {};

// Every reader waits for a holder as a writer does, for as long, and then names what it
// waited for; the run of --baseline runs no pass.
TEST_P(HeldHistory, ReadersWaitAsWritersDoAndSayWhatHeldThem) {
  const HeldCase& c = GetParam();
  Sandbox box;
  const std::string db = HistoryOfOneRun(box);
  if (*c.holder.prepare != '\0') SqlFile(db).Run(c.holder.prepare);
  SqlFile holder(db);
  holder.Run(c.holder.hold);
  const Ended e = RunKvrate(box, {c.reader.args(box, db)});
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "kvrate: cannot open the history " + db +
                       ": another program held it for the 10 s that kvrate waits (a kvrate "
                       "recording a run, or a program such as sqlite3 that keeps it locked)\n");
  EXPECT_GE(e.seconds, 9.5) << "it waited";
  EXPECT_EQ(Logged(box), std::vector<std::string>{}) << "no pass ran";
  holder.Run("COMMIT");
}

std::vector<HeldCase> HeldCases() {
  std::vector<HeldCase> cases;
  for (const Holder& h : kHolders)
    for (const Reader& r : kReaders) cases.push_back({h, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KvrateHistory, HeldHistory, ::testing::ValuesIn(HeldCases()),
                         [](const auto& info) {
                           return std::string(info.param.holder.name) + "_" +
                                  info.param.reader.name;
                         });

// A reader that finds the history held goes on when the holder lets it go within the wait.
TEST(KvrateHistory, AReaderGoesOnWhenTheHolderLetsGo) {
  Sandbox box;
  const std::string db = HistoryOfOneRun(box);
  SqlFile(db).Run("PRAGMA journal_mode = DELETE");
  auto holder = std::make_unique<SqlFile>(db);
  holder->Run("BEGIN EXCLUSIVE");
  KvrateProcess reader(box, {{"history", "--db", db}});
  // The reader has the file open, and so has come to the first statement or is at it.
  const std::string fd = "/proc/" + std::to_string(reader.Pid()) + "/fd";
  EXPECT_TRUE(WaitFor([&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fd, error))
      if (fs::read_symlink(entry.path(), error) == db) return true;
    return false;
  }));
  holder->Run("COMMIT");
  holder.reset();
  const Ended e = reader.Wait();
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(Lines(e.out).size(), 2u) << "a header and the run:\n" << e.out;
}

// history, compare and --baseline leave no -wal or -shm file beside the history, nor a run
// that records into it.
TEST(KvrateHistory, ReadersLeaveNoFileBesideTheHistory) {
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    Sandbox box;
    const std::string db = HistoryOfOneRun(box);
    ASSERT_EQ(SqlFile(db).Text("PRAGMA journal_mode"), "wal");
    ASSERT_EQ(FilesBeside(box), std::vector<std::string>{"history.db"});
    const Ended e = RunKvrate(box, {r.args(box, db)});
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(FilesBeside(box), std::vector<std::string>{"history.db"});
    EXPECT_EQ(SqlFile(db).Text("PRAGMA integrity_check"), "ok");
    ExpectNothingLeft(box);
  }
}

// The root page of a table of the history overwritten with bytes that are no page.
void DamageTable(const std::string& db, const std::string& table) {
  const int64_t pageSize = SqlFile(db).Integer("PRAGMA page_size");
  const int64_t root =
      SqlFile(db).Integer("SELECT rootpage FROM sqlite_master WHERE name = ?1", {table});
  std::string bytes = kv::probe::ReadFile(db).value_or("");
  ASSERT_GE(bytes.size(), static_cast<size_t>(root * pageSize));
  uint32_t x = 2463534242u;
  for (int64_t at = (root - 1) * pageSize; at < root * pageSize; ++at) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    bytes[static_cast<size_t>(at)] = static_cast<char>(x);
  }
  kv::probe::WriteFile(db, bytes);
}

// A history whose page was overwritten is not recorded into: the rating is given, the line
// says what was found and what to do, status 7, and the file is left as it was.
TEST(KvrateHistory, ADamagedHistoryIsNotWrittenAndTheLineSaysWhatToDo) {
  Sandbox box;
  const std::string db = HistoryOfOneRun(box);
  ASSERT_EQ(RunKvrate(box, {WithFakes(box, {"--quiet", "--db", db})}).status, 0);
  DamageTable(db, "passes");
  ASSERT_NE(SqlFile(db).Text("PRAGMA integrity_check"), "ok");
  const std::string before = kv::probe::ReadFile(db).value_or("");
  const Ended e = RunKvrate(box, {WithFakes(box, {"--quiet", "--db", db})});
  EXPECT_EQ(e.status, 7);
  EXPECT_TRUE(FakeRating(e.out)) << e.out;
  EXPECT_TRUE(std::regex_match(
      e.err, std::regex("kvrate: the history " + db +
                        " is damaged \\(quick_check: [^\n]+\\); the run is not recorded: the "
                        "file is left as it is: keep a copy of it for its runs \\(sqlite3 can "
                        "\\.recover them\\) and record into a new file with --db PATH\n")))
      << e.err;
  EXPECT_EQ(kv::probe::ReadFile(db), before);
  EXPECT_EQ(FilesBeside(box), std::vector<std::string>{"history.db"});
  ExpectNothingLeft(box);
}

// A history on a disk that is full: "the disk is full", status 7, the rating given and the
// history whole. The disk is a small tmpfs of a mount namespace of the run's own.
TEST(KvrateHistory, AHistoryOnAFullDiskSaysTheDiskIsFull) {
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  const std::string db = box.files.File("disk/history.db");
  // Inside: a first run records, the disk is filled, a second run cannot record; the disk is
  // emptied, a reader reads the history (and removes what SQLite left beside it), and the
  // history is copied out to be looked at.
  const std::string script =
      "mount -t tmpfs -o size=256k kvrate-full \"$DISK\" || exit 99\n"
      "\"$KVRATE\" \"$@\" >/dev/null 2>&1 || exit 98\n"
      "cat /dev/zero > \"$DISK/fill\" 2>/dev/null\n"
      "\"$KVRATE\" \"$@\"\n"
      "status=$?\n"
      "rm -f \"$DISK/fill\"\n"
      "\"$KVRATE\" history --db \"$DISK/history.db\" > \"$OUT/listed\" || exit 97\n"
      "cp \"$DISK/history.db\" \"$OUT/copy.db\"\n"
      "ls -A \"$DISK\" > \"$OUT/left\"\n"
      "exit $status\n";
  const std::optional<Ended> run =
      RunInMountNamespace(box, script, WithFakes(box, {"--quiet", "--db", db}));
  if (!run) GTEST_SKIP() << "no mount namespace for a small disk here (unshare -rm)";
  const Ended& e = *run;
  ASSERT_NE(e.status, 98) << "the first run did not record";
  EXPECT_EQ(e.status, 7);
  EXPECT_TRUE(FakeRating(e.out)) << e.out;
  // Whether it is found at the open or in the write depends on what SQLite needs first.
  EXPECT_TRUE(std::regex_match(e.err, std::regex("kvrate: cannot (open|record the run into) the "
                                                 "history " +
                                                 db +
                                                 ": the disk is full; the "
                                                 "run is not recorded\n")))
      << e.err;
  EXPECT_NE(e.status, 97) << "the history did not read after the disk was emptied";
  EXPECT_EQ(RunsIn(box.files.File("copy.db")), 1);
  EXPECT_EQ(SqlFile(box.files.File("copy.db")).Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(kv::probe::ReadFile(box.files.File("left")), "history.db\n");
  ExpectNothingLeft(box);
}

// A home that does not exist is no tree to make: the run is rated, not recorded, status 7.
TEST(KvrateHistory, AHomeThatDoesNotExistIsAnErrorNotATreeToMake) {
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  const std::string home = box.home.File("gone/x");
  const Ended e = RunKvrate(
      box, {WithFakes(box, {"--quiet"}), {{"HOME", home}, {"XDG_DATA_HOME", std::nullopt}}});
  EXPECT_EQ(e.status, 7);
  EXPECT_TRUE(FakeRating(e.out)) << e.out;
  EXPECT_EQ(e.err, "kvrate: no folder for the history: HOME " + home +
                       ": No such file or directory (give --db PATH or --no-history); the run "
                       "is not recorded\n");
  EXPECT_FALSE(fs::exists(box.home.File("gone")));
  ExpectNothingLeft(box);
}

}  // namespace
