// The history of kvrate runs, kept in SQLite: one row per run with the host, the version, the
// options and the run's full JSON record, and the summaries, ratings and passes as child
// rows for queries of one's own. The JSON record is what the history gives back. The file
// says it is ours (application_id) and carries the version of its layout (user_version); a
// file of an older layout is upgraded step by step when it is opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kvrate/record/run_record.h"

struct sqlite3;

namespace kv::rate {

// "KVLH", in the file's header.
constexpr int32_t kHistoryApplicationId = 0x4B564C48;
// The layout this kvrate writes; 1 is the first, without summaries and passes; 2 adds them; 3
// never gives an id twice (AUTOINCREMENT), and adds labels and what the system saw of each
// pass.
constexpr int kHistorySchema = 3;
// How long a reader or a writer waits for another program's hold on the history to end.
constexpr int kHistoryBusyMilliseconds = 10000;

// A history that cannot be opened, is not ours, is newer, read-only, damaged, or cannot take a
// run; what() is one line that names the file, and advice what the user may do about it
// ("" where there is nothing to say), to follow what was not done.
struct HistoryError : std::runtime_error {
  explicit HistoryError(const std::string& what, std::string advice = "")
      : std::runtime_error(what), advice(std::move(advice)) {}
  // what() and the advice after it, the line a reader writes.
  std::string Line() const { return advice.empty() ? what() : what() + ("; " + advice); }
  std::string advice;
};

struct StoredRun {
  int64_t id = 0;  // from 1, in the order recorded
  RunRecord run;
  bool operator==(const StoredRun&) const = default;
};

struct HistoryFilter {
  std::string host;         // only this host name; "" for every host
  std::optional<int> last;  // only the last N runs
};

// The last runs that a baseline names: of a host, with a label, other than a run.
struct RunSelection {
  std::string host;                                          // "" for every host
  int count = 1;                                             // the last this many
  std::optional<std::pair<std::string, std::string>> label;  // only runs with this label
  std::optional<int64_t> other;                              // every run but this one
};

enum class HistoryUse {
  kRecord,  // a missing file is created (its folder must exist); a read-only one is refused
  kRead,    // the file must exist; it is opened read-only and never upgraded
};

class History {
 public:
  History(History&&) noexcept;
  History& operator=(History&&) noexcept;
  ~History();

  // Records the run in one transaction and gives its id.
  int64_t Record(const RunRecord& run);

  // The runs that pass the filter, oldest first. A run whose stored record does not read
  // (changed by hand, or of a kvrate that wrote what this one refuses) is RecordError naming
  // it, or, with unreadable, left out and named there.
  std::vector<StoredRun> List(const HistoryFilter& filter = {},
                              std::vector<std::string>* unreadable = nullptr) const;
  // The run of an id; RecordError when its record does not read.
  std::optional<StoredRun> Find(int64_t id) const;
  std::optional<StoredRun> Last() const;
  // The runs a selection names, oldest first; fewer than its count where there are fewer.
  std::vector<StoredRun> Select(const RunSelection& selection) const;
  // The host names of the runs recorded, in the order of their first run.
  std::vector<std::string> Hosts() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  friend History OpenHistory(const std::filesystem::path& path, HistoryUse use);
  struct Close {
    void operator()(sqlite3* db) const;
  };
  History(std::unique_ptr<sqlite3, Close> db, std::filesystem::path path, bool blank);

  std::unique_ptr<sqlite3, Close> db_;
  std::filesystem::path path_;
  bool blank_ = false;  // read without a layout yet: no runs
};

// Opens the history at path for use, upgrading an older layout; a link, a device, a pipe or
// a socket at path is refused. HistoryError for a file that cannot be opened, is not a
// kvrate history, is of a newer layout, stays busy longer than kHistoryBusyMilliseconds, or,
// where it must be written, is read-only, belongs to another user, may be written by others
// or fails SQLite's quick check (a damaged file is never written into). A reader that may
// write the file reads it through a connection that writes nothing, so that, as the last to
// close it, it removes the -wal and -shm files it made beside it.
History OpenHistory(const std::filesystem::path& path, HistoryUse use);

// Where the default history lies: the file, and the folder that must be there already, below
// which the missing folders are made.
struct DefaultHistory {
  std::filesystem::path path;
  std::filesystem::path base;
  std::string baseName;  // what base is: "HOME", "the folder of XDG_DATA_HOME"
};

// $XDG_DATA_HOME/kirvello/history.db, or $HOME/.local/share/kirvello/history.db where
// XDG_DATA_HOME is unset, empty or not absolute; HistoryError without a home either. The
// base is HOME where the file lies in it, else the folder that holds XDG_DATA_HOME.
DefaultHistory DefaultHistoryPath(const char* xdgDataHome, const char* home);

// Makes the folders of path below base that are missing, each 0700; HistoryError when base
// is not a folder that is there (a HOME that does not exist is not a tree to make) or a
// folder cannot be made.
void MakeHistoryFolders(const std::filesystem::path& path, const std::filesystem::path& base,
                        const std::string& baseName);

}  // namespace kv::rate
