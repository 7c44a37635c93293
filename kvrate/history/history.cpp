// The history in SQLite: opening with the checks that the file is ours and of a layout this
// kvrate knows, the steps that upgrade an older layout, recording a run and reading runs
// back. Every value reaches SQL bound to a statement, never spliced into its text.
#include "kvrate/history/history.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "kvrate/reports/json_record.h"
#include "kvrate/reports/text_format.h"
#include "kvrate/statistics/disturbance.h"
#include "pc/sys/files_to_remove.h"

namespace kv::rate {

namespace {

namespace fs = std::filesystem;

// Why a write of SQLite's found no room: the disk, or the file-size limit where the disk
// still has room (a write past that limit is cut short, which SQLite takes for a full disk).
std::string NoRoomCause(sqlite3* db) {
  rlimit limit{};
  const char* file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  struct statvfs disk {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && file != nullptr &&
      *file != '\0' && statvfs(fs::path(file).parent_path().c_str(), &disk) == 0 &&
      static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize >= (1u << 20))
    return "the file-size limit is reached (ulimit -f " + std::to_string(limit.rlim_cur / 512) +
           ")";
  return "the disk is full";
}

// SQLite's failure in words that name its cause: a full disk (which SQLite may also report as
// an I/O error, when the shared memory beside a WAL file cannot grow), a history that stayed
// busy, a damaged file; else SQLite's own message.
std::string CauseOf(sqlite3* db, int code) {
  const int primary = code & 0xff;
  const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (primary == SQLITE_FULL || (primary == SQLITE_IOERR && error == ENOSPC))
    return NoRoomCause(db);
  if (primary == SQLITE_IOERR && error == EDQUOT) return "the disk quota is used up";
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    return "another program held it for the " + std::to_string(kHistoryBusyMilliseconds / 1000) +
           " s that kvrate waits (a kvrate recording a run, or a program such as sqlite3 that "
           "keeps it locked)";
  if (primary == SQLITE_CORRUPT) return "it is damaged (" + std::string(sqlite3_errstr(code)) + ")";
  return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}

// A failure of SQLite; the public functions turn it into a HistoryError that says what
// kvrate was doing with which file.
struct SqlError : std::runtime_error {
  SqlError(sqlite3* db, int code) : std::runtime_error(CauseOf(db, code)), code(code) {}
  int code;
};

// What a user can do with a damaged history: it is left as it is, with the runs it holds.
constexpr const char* kDamagedAdvice =
    "the file is left as it is: keep a copy of it for its runs (sqlite3 can .recover them) "
    "and record into a new file with --db PATH";

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw SqlError(db, rc);
}

// The advice that goes with a failure: what to do with a damaged file.
std::string AdviceFor(const std::exception& e) {
  const auto* sql = dynamic_cast<const SqlError*>(&e);
  return sql != nullptr && (sql->code & 0xff) == SQLITE_CORRUPT ? kDamagedAdvice : "";
}

// A statement for SQL text of kvrate's own; the values are bound, from 1.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    Check(db, sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int at, int64_t value) {
    Check(db_, sqlite3_bind_int64(statement_, at, value));
    return *this;
  }
  Statement& Bind(int at, int value) { return Bind(at, static_cast<int64_t>(value)); }
  Statement& Bind(int at, double value) {
    Check(db_, sqlite3_bind_double(statement_, at, value));
    return *this;
  }
  // A text column holds UTF-8: a host name or a message from outside has its stray bytes
  // replaced.
  Statement& Bind(int at, const std::string& text) {
    const std::string value = ValidUtf8(text);
    Check(db_, sqlite3_bind_text(statement_, at, value.data(), static_cast<int>(value.size()),
                                 SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindNull(int at) {
    Check(db_, sqlite3_bind_null(statement_, at));
    return *this;
  }
  template <class T>
  Statement& Bind(int at, const std::optional<T>& value) {
    return value ? Bind(at, *value) : BindNull(at);
  }

  // A row to read: true; the end: false.
  bool Step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError(db_, rc);
  }
  void Run() {
    while (Step()) {
    }
  }

  int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text != nullptr ? std::string(text, sqlite3_column_bytes(statement_, column)) : "";
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqlError(db, sqlite3_extended_errcode(db));
}

// One write transaction, taken at once so that a second writer waits at the start (under
// the busy timeout) rather than failing half-way; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { Check(db, Begin()); }
  ~Transaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Check(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
    committed_ = true;
  }

 private:
  int Begin() { return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
  sqlite3* db_;
  bool committed_ = false;
};

int64_t Pragma(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  return s.Step() ? s.Integer(0) : 0;
}

struct Identity {
  int64_t applicationId = 0, version = 0, objects = 0;
  bool Ours() const { return applicationId == kHistoryApplicationId; }
  // A file with nothing in it yet, new or empty, becomes a history.
  bool Blank() const { return applicationId == 0 && version == 0 && objects == 0; }
};

Identity ReadIdentity(sqlite3* db) {
  Identity id;
  id.applicationId = Pragma(db, "PRAGMA application_id");
  id.version = Pragma(db, "PRAGMA user_version");
  id.objects = Pragma(db, "SELECT count(*) FROM sqlite_master");
  return id;
}

void CheckIdentity(const Identity& id, const std::string& name) {
  if (!id.Ours() && !id.Blank())
    throw HistoryError(name + " is not a kvrate history (" +
                       (id.applicationId == 0
                            ? std::string("a database of another program")
                            : "application id " + std::to_string(id.applicationId)) +
                       ")");
  if (id.version > kHistorySchema)
    throw HistoryError(name + " has history layout " + std::to_string(id.version) +
                       ", newer than the " + std::to_string(kHistorySchema) +
                       " that this kvrate knows");
}

// The rows of layout 1: a run and its ratings.
void InsertRatings(sqlite3* db, int64_t run, const TestRecord& t) {
  for (size_t i = 0; i < t.ratings.size(); ++i)
    Statement(db, "INSERT INTO ratings (run, test, rating, mips) VALUES (?1, ?2, ?3, ?4)")
        .Bind(1, run)
        .Bind(2, std::string(TestName(t.test)))
        .Bind(3, static_cast<int>(i + 1))
        .Bind(4, static_cast<double>(t.ratings[i].mips))
        .Run();
}

// The rows that layout 2 adds to a run: its host facts, each test's summary, every pass.
void InsertSummariesAndPasses(sqlite3* db, int64_t run, const RunRecord& r) {
  Statement(db,
            "UPDATE runs SET processor_model = ?2, kernel_release = ?3, record_schema = ?4 "
            "WHERE id = ?1")
      .Bind(1, run)
      .Bind(2, r.host.processorModel)
      .Bind(3, r.host.kernel.release)
      .Bind(4, r.schema)
      .Run();
  for (const TestRecord* t : {&r.velo16, &r.velo32}) {
    const std::string test = TestName(t->test);
    Statement summary(db,
                      "INSERT INTO tests (run, test, program, count, median, minimum, maximum, "
                      "cv, interval_low, interval_high, missing) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    summary.Bind(1, run).Bind(2, test).Bind(4, static_cast<int>(t->ratings.size()));
    if (!t->program.empty()) summary.Bind(3, t->program);
    if (const Summary* s = SummaryOf(*t)) {
      summary.Bind(5, s->median).Bind(6, s->minimum).Bind(7, s->maximum).Bind(8, s->variation);
      if (s->interval) summary.Bind(9, s->interval->low).Bind(10, s->interval->high);
    }
    if (t->missing) summary.Bind(11, Explain(t->test, *t->missing));
    summary.Run();
    for (size_t i = 0; i < t->ratings.size(); ++i)
      for (const CopyPass& c : t->ratings[i].copies)
        Statement(db,
                  "INSERT INTO passes (run, test, rating, copy, program, loops, "
                  "dhrystones_per_second, seconds, mips, processor) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
            .Bind(1, run)
            .Bind(2, test)
            .Bind(3, static_cast<int>(i + 1))
            .Bind(4, c.copy)
            .Bind(5, c.program)
            .Bind(6, c.loops)
            .Bind(7, c.dhrystonesPerSecond)
            .Bind(8, c.seconds)
            .Bind(9, static_cast<double>(c.mips))
            .Bind(10, c.processor)
            .Run();
  }
}

// The rows that layout 3 adds to a run: its labels, what the system saw of each pass, and
// the disturbed passes of each test.
void InsertLabelsAndUsage(sqlite3* db, int64_t run, const RunRecord& r) {
  for (const auto& [key, value] : r.labels)
    Statement(db, "INSERT INTO labels (run, key, value) VALUES (?1, ?2, ?3)")
        .Bind(1, run)
        .Bind(2, key)
        .Bind(3, value)
        .Run();
  for (const TestRecord* t : {&r.velo16, &r.velo32}) {
    const std::string test = TestName(t->test);
    Statement(db, "UPDATE tests SET disturbed = ?3 WHERE run = ?1 AND test = ?2")
        .Bind(1, run)
        .Bind(2, test)
        .Bind(3, DisturbedCount(*t))
        .Run();
    for (size_t i = 0; i < t->ratings.size(); ++i) {
      const Rating& rating = t->ratings[i];
      const int number = static_cast<int>(i + 1);
      if (rating.conditions || !rating.disturbances.empty()) {
        Statement update(db,
                         "UPDATE ratings SET load_at_start = ?4, own_load_at_start = ?5, "
                         "steal_percent = ?6, others_busy = ?7, disturbed = ?8 "
                         "WHERE run = ?1 AND test = ?2 AND rating = ?3");
        update.Bind(1, run).Bind(2, test).Bind(3, number);
        if (rating.conditions)
          update.Bind(4, rating.conditions->loadAtStart)
              .Bind(5, rating.conditions->ownLoadAtStart)
              .Bind(6, rating.conditions->stealPercent)
              .Bind(7, rating.conditions->othersBusy);
        update.Bind(8, static_cast<int>(rating.disturbances.empty() ? 0 : 1)).Run();
      }
      for (const CopyPass& c : rating.copies) {
        if (!c.usage) continue;
        const pc::ChildUsage& u = *c.usage;
        Statement(db,
                  "UPDATE passes SET wall_seconds = ?5, user_seconds = ?6, system_seconds = ?7, "
                  "voluntary_switches = ?8, involuntary_switches = ?9, migrations = ?10, "
                  "processor_at_start = ?11, processor_at_end = ?12 "
                  "WHERE run = ?1 AND test = ?2 AND rating = ?3 AND copy = ?4")
            .Bind(1, run)
            .Bind(2, test)
            .Bind(3, number)
            .Bind(4, c.copy)
            .Bind(5, u.wallSeconds)
            .Bind(6, u.userSeconds)
            .Bind(7, u.systemSeconds)
            .Bind(8, u.voluntarySwitches)
            .Bind(9, u.involuntarySwitches)
            .Bind(10, u.migrations)
            .Bind(11, u.processorAtStart)
            .Bind(12, u.processorAtEnd)
            .Run();
      }
    }
  }
}

// The record of a stored run; RecordError, naming the run, for one that does not read.
RunRecord ReadStored(int64_t id, const std::string& record) {
  try {
    return ReadJsonRecord(record);
  } catch (const RecordError& e) {
    throw RecordError("run " + std::to_string(id) + " of the history cannot be read: " + e.what());
  }
}

// Gives each stored run whose record reads to add, with its id, in the order of the ids. An
// upgrade leaves a run whose record does not read with the rows it had.
void ForEachReadableRun(sqlite3* db, void (*add)(sqlite3*, int64_t, const RunRecord&)) {
  std::vector<std::pair<int64_t, std::string>> runs;
  Statement all(db, "SELECT id, record FROM runs ORDER BY id");
  while (all.Step()) runs.emplace_back(all.Integer(0), all.Text(1));
  for (const auto& [id, record] : runs) {
    std::optional<RunRecord> run;
    try {
      run = ReadStored(id, record);
    } catch (const RecordError&) {
      continue;
    }
    add(db, id, *run);
  }
}

// The first layout: each run with its full record, and its ratings.
void FirstLayout(sqlite3* db) {
  Execute(db,
          "CREATE TABLE runs ("
          "  id INTEGER PRIMARY KEY,"
          "  started TEXT NOT NULL,"
          "  host TEXT NOT NULL,"
          "  version TEXT NOT NULL,"
          "  options TEXT NOT NULL,"
          "  record TEXT NOT NULL);"
          "CREATE TABLE ratings ("
          "  run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
          "  test TEXT NOT NULL,"
          "  rating INTEGER NOT NULL,"
          "  mips REAL NOT NULL,"
          "  PRIMARY KEY (run, test, rating));");
}

// Layout 2 adds the host facts to a run, each test's summary and every copy's pass, and an
// index for listing by host; the runs recorded before get them from their records.
void SummariesAndPasses(sqlite3* db) {
  Execute(db,
          "ALTER TABLE runs ADD COLUMN processor_model TEXT;"
          "ALTER TABLE runs ADD COLUMN kernel_release TEXT;"
          "ALTER TABLE runs ADD COLUMN record_schema INTEGER;"
          "CREATE TABLE tests ("
          "  run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
          "  test TEXT NOT NULL,"
          "  program TEXT,"
          "  count INTEGER NOT NULL,"
          "  median REAL, minimum REAL, maximum REAL, cv REAL,"
          "  interval_low REAL, interval_high REAL,"
          "  missing TEXT,"
          "  PRIMARY KEY (run, test));"
          "CREATE TABLE passes ("
          "  run INTEGER NOT NULL,"
          "  test TEXT NOT NULL,"
          "  rating INTEGER NOT NULL,"
          "  copy INTEGER NOT NULL,"
          "  program TEXT NOT NULL,"
          "  loops INTEGER NOT NULL,"
          "  dhrystones_per_second REAL NOT NULL,"
          "  seconds REAL NOT NULL,"
          "  mips REAL NOT NULL,"
          "  processor INTEGER,"
          "  PRIMARY KEY (run, test, rating, copy),"
          "  FOREIGN KEY (run, test, rating) REFERENCES ratings (run, test, rating)"
          "    ON DELETE CASCADE);"
          "CREATE INDEX runs_by_host ON runs (host, id);");
  ForEachReadableRun(db, InsertSummariesAndPasses);
}

// Layout 3 gives no id twice: the runs table is made again with AUTOINCREMENT (SQLite's own
// way to change a table), its rows and ids kept, so that a run deleted by hand leaves its id
// unused. It adds the labels of each run, what the system saw of each pass (processor time,
// switches, processors), of the machine over each rating, and the disturbed passes; the runs
// recorded before get them from their records.
void LabelsAndUsage(sqlite3* db) {
  Execute(db,
          "CREATE TABLE runs_new ("
          "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
          "  started TEXT NOT NULL,"
          "  host TEXT NOT NULL,"
          "  version TEXT NOT NULL,"
          "  options TEXT NOT NULL,"
          "  record TEXT NOT NULL,"
          "  processor_model TEXT,"
          "  kernel_release TEXT,"
          "  record_schema INTEGER);"
          "INSERT INTO runs_new (id, started, host, version, options, record, processor_model,"
          "  kernel_release, record_schema)"
          "  SELECT id, started, host, version, options, record, processor_model,"
          "  kernel_release, record_schema FROM runs;"
          "DROP INDEX runs_by_host;"
          "DROP TABLE runs;"
          "ALTER TABLE runs_new RENAME TO runs;"
          "CREATE INDEX runs_by_host ON runs (host, id);"
          "CREATE TABLE labels ("
          "  run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
          "  key TEXT NOT NULL,"
          "  value TEXT NOT NULL,"
          "  PRIMARY KEY (run, key));"
          "ALTER TABLE tests ADD COLUMN disturbed INTEGER;"
          "ALTER TABLE ratings ADD COLUMN load_at_start REAL;"
          "ALTER TABLE ratings ADD COLUMN own_load_at_start REAL;"
          "ALTER TABLE ratings ADD COLUMN steal_percent REAL;"
          "ALTER TABLE ratings ADD COLUMN others_busy REAL;"
          "ALTER TABLE ratings ADD COLUMN disturbed INTEGER;"
          "ALTER TABLE passes ADD COLUMN wall_seconds REAL;"
          "ALTER TABLE passes ADD COLUMN user_seconds REAL;"
          "ALTER TABLE passes ADD COLUMN system_seconds REAL;"
          "ALTER TABLE passes ADD COLUMN voluntary_switches INTEGER;"
          "ALTER TABLE passes ADD COLUMN involuntary_switches INTEGER;"
          "ALTER TABLE passes ADD COLUMN migrations INTEGER;"
          "ALTER TABLE passes ADD COLUMN processor_at_start INTEGER;"
          "ALTER TABLE passes ADD COLUMN processor_at_end INTEGER;");
  ForEachReadableRun(db, InsertLabelsAndUsage);
}

struct Step {
  int layout;  // the layout it leads to
  void (*apply)(sqlite3*);
};
// A new file goes through every step, so that the upgrade path is the one every file takes.
constexpr Step kSteps[] = {{1, FirstLayout}, {2, SummariesAndPasses}, {3, LabelsAndUsage}};
static_assert(std::size(kSteps) == kHistorySchema);

// WAL lets readers go on while a run is recorded. A file that cannot switch now, because
// another kvrate holds it, keeps its journal, which is as safe, and switches at a later open.
void TrySwitchToWal(sqlite3* db) {
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
}

// Brings a blank file or an older layout to kHistorySchema in one transaction.
void Upgrade(sqlite3* db, const std::string& name) {
  if (sqlite3_db_readonly(db, "main") == 1)
    throw HistoryError("cannot upgrade " + name + " to history layout " +
                       std::to_string(kHistorySchema) + ": it is read-only");
  Transaction transaction(db);
  // Another kvrate may have made or upgraded the file since it was first read.
  const Identity id = ReadIdentity(db);
  CheckIdentity(id, name);
  for (const Step& step : kSteps) {
    if (step.layout <= id.version) continue;
    step.apply(db);
    Execute(db, ("PRAGMA user_version = " + std::to_string(step.layout)).c_str());
  }
  Execute(db, ("PRAGMA application_id = " + std::to_string(kHistoryApplicationId)).c_str());
  transaction.Commit();
}

// A new history is made whole under a temporary name in WAL mode and linked into place, so
// that no kvrate ever sees it half-made; when another kvrate links its own first, this one
// is dropped and theirs is used.
void CreateHistoryFile(const fs::path& path, const std::string& name) {
  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  std::string temporary =
      (path.parent_path().empty() ? fs::path(".") : path.parent_path()) / hidden;
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw HistoryError("cannot make " + name + ": " + std::strerror(errno));
  close(fd);
  // The temporary file and the journal SQLite keeps beside it go on every way out.
  const int slot = pc::sys::AddTemporaryFile(temporary);
  const auto removeTemporary = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      unlink((temporary + suffix).c_str());
    pc::sys::DropTemporaryFile(slot);
  };
  try {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK) throw SqlError(raw, rc);
    Execute(db.get(), "PRAGMA journal_mode = WAL");
    Upgrade(db.get(), name);
  } catch (const std::exception& e) {
    removeTemporary();
    throw HistoryError("cannot make " + name + ": " + e.what());
  }
  const int linked = link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
  removeTemporary();
  if (linked != 0 && linked != EEXIST)
    throw HistoryError("cannot make " + name + ": " + std::strerror(linked));
}

// A history is written only when it is this user's own and no one else may write it, as ssh
// takes a key file: another user who may write it could make `kvrate history` show runs
// that were never made.
void CheckOwnHistory(const fs::path& path, const std::string& name) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    throw HistoryError("cannot record into " + name + ": " + std::strerror(errno));
  if (st.st_uid != geteuid())
    throw HistoryError(name + " belongs to another user (uid " + std::to_string(st.st_uid) +
                       "); kvrate records only into a history of its own user");
  if ((st.st_mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw HistoryError(name + " may be written by others (mode " + mode +
                       "); kvrate records only into a history no one else may write "
                       "(chmod go-w)");
  }
}

}  // namespace

void History::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

History::History(std::unique_ptr<sqlite3, Close> db, std::filesystem::path path, bool blank)
    : db_(std::move(db)), path_(std::move(path)), blank_(blank) {}
History::History(History&&) noexcept = default;
History& History::operator=(History&&) noexcept = default;
History::~History() = default;

namespace {

std::string FolderOf(const fs::path& path) {
  return path.parent_path().empty() ? std::string(".") : path.parent_path().string();
}

// path as a file: URI, for SQLite's URI parameters.
std::string UriOf(const fs::path& path) {
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || std::strchr("/._-~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// Whether SQLite failed because another connection holds the file, or because of what the
// file holds, rather than for want of the files a WAL reader makes beside it.
bool HeldOrDamaged(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_CORRUPT ||
         primary == SQLITE_NOTADB;
}

// Opens the file for use: read-write to record. To read, read-write too where kvrate may write
// the file and its folder, with nothing ever written (query_only), so that SQLite, as the last
// to close a WAL file, removes the -wal and -shm files it made beside it; read-only otherwise,
// which leaves them (SQLite needs them to read a WAL file while it is written; the next run
// recorded removes them). A reader that cannot make the -shm file beside a WAL file (a folder it
// may not write) reads the file as it stands instead, which holds every run whose writer has
// ended. The busy timeout comes before the first statement: a reader waits for a writer as
// writers do.
sqlite3* OpenFile(const fs::path& path, HistoryUse use, const std::string& name) {
  const std::string folder = FolderOf(path);
  const bool writes = use == HistoryUse::kRecord || (access(path.c_str(), R_OK | W_OK) == 0 &&
                                                     access(folder.c_str(), W_OK | X_OK) == 0);
  const int flags = SQLITE_OPEN_NOFOLLOW | (writes ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  sqlite3* raw = nullptr;
  const auto open = [&](const std::string& file, int how) {
    int rc = sqlite3_open_v2(file.c_str(), &raw, how, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kHistoryBusyMilliseconds);
    if (use == HistoryUse::kRecord) return rc;
    if (writes) rc = sqlite3_exec(raw, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    // The journal mode is known only once the file is read: a WAL file needs its -shm.
    if (rc == SQLITE_OK)
      rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? rc : sqlite3_extended_errcode(raw);
  };
  int rc = open(path.string(), flags);
  if (rc != SQLITE_OK && use == HistoryUse::kRead && !HeldOrDamaged(rc) &&
      access(folder.c_str(), W_OK) != 0) {
    sqlite3_close_v2(raw);
    raw = nullptr;
    rc = open(UriOf(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  }
  if (rc != SQLITE_OK) {
    const std::string why = CauseOf(raw, rc);
    sqlite3_close_v2(raw);
    if ((rc & 0xff) == SQLITE_NOTADB)
      throw HistoryError(name + " is not a kvrate history (not a database)");
    throw HistoryError("cannot open " + name + ": " + why,
                       (rc & 0xff) == SQLITE_CORRUPT ? kDamagedAdvice : "");
  }
  return raw;
}

// A history is written only when SQLite's quick check finds every page and row in order: a
// run written into a damaged file could make it worse, or be lost with it. The check reads
// the whole file, but not the indexes' entries against their rows, as the full check does.
void CheckUndamaged(sqlite3* db, const std::string& name) {
  Statement check(db, "PRAGMA quick_check(1)");
  const std::string first = check.Step() ? check.Text(0) : "";
  if (first != "ok")
    throw HistoryError(name + " is damaged (quick_check: " + Printable(first) + ")",
                       kDamagedAdvice);
}

}  // namespace

History OpenHistory(const std::filesystem::path& path, HistoryUse use) {
  const std::string name = "the history " + path.string();
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (fs::is_symlink(status)) throw HistoryError(name + " is a link, which kvrate does not follow");
  if (fs::is_directory(status)) throw HistoryError(name + " is a folder");
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw HistoryError(name + " is not a file (a device, a pipe or a socket)");
  if (!fs::exists(status)) {
    if (use == HistoryUse::kRead) throw HistoryError("there is no history at " + path.string());
    CreateHistoryFile(path, name);
  }

  std::unique_ptr<sqlite3, History::Close> db(OpenFile(path, use, name));
  if (use == HistoryUse::kRecord && sqlite3_db_readonly(db.get(), "main") == 1)
    throw HistoryError("cannot record into " + name + ": it is read-only");
  if (use == HistoryUse::kRecord) CheckOwnHistory(path, name);

  bool blank = false;
  try {
    const Identity id = ReadIdentity(db.get());
    CheckIdentity(id, name);
    if (use == HistoryUse::kRecord) {
      if (!id.Blank()) CheckUndamaged(db.get(), name);
      if (id.Blank() || id.version < kHistorySchema) Upgrade(db.get(), name);
      TrySwitchToWal(db.get());
      Execute(db.get(), "PRAGMA foreign_keys = ON");
    } else {
      // A reader takes every layout as it is: each has the runs with their records.
      blank = id.Blank() || id.version == 0;
    }
  } catch (const SqlError& e) {
    if ((e.code & 0xff) == SQLITE_NOTADB)
      throw HistoryError(name + " is not a kvrate history (not a database)");
    throw HistoryError("cannot open " + name + ": " + e.what(), AdviceFor(e));
  } catch (const HistoryError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw HistoryError("cannot open " + name + ": " + e.what());
  }
  return History(std::move(db), path, blank);
}

int64_t History::Record(const RunRecord& run) {
  sqlite3* db = db_.get();
  try {
    Transaction transaction(db);
    Statement(db,
              "INSERT INTO runs (started, host, version, options, record) "
              "VALUES (?1, ?2, ?3, ?4, ?5)")
        .Bind(1, run.started)
        .Bind(2, run.host.hostName)
        .Bind(3, run.build.version)
        .Bind(4, OptionsText(run.options))
        .Bind(5, JsonRecord(run))
        .Run();
    const int64_t id = sqlite3_last_insert_rowid(db);
    InsertRatings(db, id, run.velo16);
    InsertRatings(db, id, run.velo32);
    InsertSummariesAndPasses(db, id, run);
    InsertLabelsAndUsage(db, id, run);
    transaction.Commit();
    return id;
  } catch (const std::exception& e) {
    throw HistoryError("cannot record the run into the history " + path_.string() + ": " + e.what(),
                       AdviceFor(e));
  }
}

std::vector<StoredRun> History::List(const HistoryFilter& filter,
                                     std::vector<std::string>* unreadable) const {
  if (blank_) return {};
  try {
    Statement list(db_.get(),
                   "SELECT id, record FROM ("
                   "  SELECT id, record FROM runs WHERE ?1 IS NULL OR host = ?1"
                   "  ORDER BY id DESC LIMIT ?2"
                   ") ORDER BY id");
    if (!filter.host.empty()) list.Bind(1, filter.host);
    list.Bind(2, filter.last ? static_cast<int64_t>(*filter.last) : int64_t{-1});
    std::vector<StoredRun> runs;
    while (list.Step()) {
      const int64_t id = list.Integer(0);
      try {
        runs.push_back({id, ReadStored(id, list.Text(1))});
      } catch (const RecordError& e) {
        if (unreadable == nullptr) throw;
        unreadable->push_back(e.what());
      }
    }
    return runs;
  } catch (const RecordError&) {
    throw;
  } catch (const std::exception& e) {
    throw HistoryError("cannot read the history " + path_.string() + ": " + e.what(), AdviceFor(e));
  }
}

std::optional<StoredRun> History::Find(int64_t id) const {
  if (blank_) return std::nullopt;
  try {
    Statement find(db_.get(), "SELECT record FROM runs WHERE id = ?1");
    find.Bind(1, id);
    if (!find.Step()) return std::nullopt;
    return StoredRun{id, ReadStored(id, find.Text(0))};
  } catch (const RecordError&) {
    throw;
  } catch (const std::exception& e) {
    throw HistoryError("cannot read the history " + path_.string() + ": " + e.what(), AdviceFor(e));
  }
}

std::optional<StoredRun> History::Last() const {
  std::vector<StoredRun> last = List({.host = "", .last = 1});
  if (last.empty()) return std::nullopt;
  return std::move(last.front());
}

std::vector<StoredRun> History::Select(const RunSelection& selection) const {
  if (blank_) return {};
  std::vector<StoredRun> chosen;
  try {
    // Newest first, until there are enough; the label is in each run's record, which every
    // layout keeps.
    Statement list(db_.get(),
                   "SELECT id, record FROM runs WHERE (?1 IS NULL OR host = ?1)"
                   " AND (?2 IS NULL OR id != ?2) ORDER BY id DESC");
    if (!selection.host.empty()) list.Bind(1, selection.host);
    list.Bind(2, selection.other);
    while (static_cast<int>(chosen.size()) < selection.count && list.Step()) {
      const int64_t id = list.Integer(0);
      RunRecord run = ReadStored(id, list.Text(1));
      if (selection.label) {
        const auto found = run.labels.find(selection.label->first);
        if (found == run.labels.end() || found->second != selection.label->second) continue;
      }
      chosen.push_back({id, std::move(run)});
    }
  } catch (const std::runtime_error& e) {
    throw HistoryError("cannot read the history " + path_.string() + ": " + e.what(), AdviceFor(e));
  }
  std::reverse(chosen.begin(), chosen.end());
  return chosen;
}

std::vector<std::string> History::Hosts() const {
  if (blank_) return {};
  std::vector<std::string> hosts;
  try {
    Statement list(db_.get(), "SELECT host FROM runs GROUP BY host ORDER BY min(id)");
    while (list.Step()) hosts.push_back(list.Text(0));
  } catch (const std::runtime_error& e) {
    throw HistoryError("cannot read the history " + path_.string() + ": " + e.what(), AdviceFor(e));
  }
  return hosts;
}

namespace {

// An absolute folder of the environment in its plain form, "/home/ann" for "/home/ann/".
fs::path PlainFolder(const char* text) {
  fs::path folder = fs::path(text).lexically_normal();
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  return folder;
}

}  // namespace

DefaultHistory DefaultHistoryPath(const char* xdgDataHome, const char* home) {
  const bool hasHome = home != nullptr && home[0] == '/';
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
    const fs::path data = PlainFolder(xdgDataHome);
    const fs::path file = data / "kirvello" / "history.db";
    // Below the home the folders are made as far down from it as needed.
    if (hasHome) {
      const fs::path below = data.lexically_relative(PlainFolder(home));
      if (!below.empty() && *below.begin() != "..") return {file, PlainFolder(home), "HOME"};
    }
    return {file, data.parent_path(), "the folder of XDG_DATA_HOME"};
  }
  if (hasHome)
    return {PlainFolder(home) / ".local" / "share" / "kirvello" / "history.db", PlainFolder(home),
            "HOME"};
  throw HistoryError(
      "no folder for the history: neither XDG_DATA_HOME nor HOME is an absolute path "
      "(give --db PATH or --no-history)");
}

void MakeHistoryFolders(const std::filesystem::path& path, const std::filesystem::path& base,
                        const std::string& baseName) {
  struct stat info {};
  const bool there = stat(base.c_str(), &info) == 0;
  if (!there || !S_ISDIR(info.st_mode))
    throw HistoryError("no folder for the history: " + baseName + " " + base.string() + ": " +
                       (there ? std::string("not a folder") : std::strerror(errno)) +
                       " (give --db PATH or --no-history)");
  fs::path folder = base;
  for (const fs::path& part : path.parent_path().lexically_relative(base)) {
    if (part == ".") continue;
    folder /= part;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw HistoryError("cannot make the folder " + folder.string() +
                         " for the history: " + std::strerror(errno));
  }
}

}  // namespace kv::rate
