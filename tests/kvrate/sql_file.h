// A SQLite file opened directly, for the tests that build history files of their own or look
// into what kvrate wrote; and a function run in a child process, as the user nobody when the
// test runs as root, for the cases where root's right to write any file would hide a refusal.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/child/child_process.h"

namespace kvrate_test {

class SqlFile {
 public:
  explicit SqlFile(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail();
  }
  ~SqlFile() { sqlite3_close(db_); }
  SqlFile(const SqlFile&) = delete;
  SqlFile& operator=(const SqlFile&) = delete;

  // Statements with the texts bound to ?1, ?2, ... of the last one.
  void Run(const std::string& sql, const std::vector<std::string>& texts = {}) {
    sqlite3_stmt* s = Prepare(sql, texts);
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    Finish(s);
  }
  int64_t Integer(const std::string& sql, const std::vector<std::string>& texts = {}) {
    sqlite3_stmt* s = Prepare(sql, texts);
    const int64_t value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    Finish(s);
    return value;
  }
  double Real(const std::string& sql, const std::vector<std::string>& texts = {}) {
    sqlite3_stmt* s = Prepare(sql, texts);
    const double value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_double(s, 0) : -1.0;
    Finish(s);
    return value;
  }
  std::string Text(const std::string& sql, const std::vector<std::string>& texts = {}) {
    sqlite3_stmt* s = Prepare(sql, texts);
    std::string value;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr)
      value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    Finish(s);
    return value;
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error(sqlite3_errmsg(db_)); }

  // Runs every statement of sql but the last, and prepares the last with the texts bound.
  sqlite3_stmt* Prepare(const std::string& sql, const std::vector<std::string>& texts) {
    const char* rest = sql.c_str();
    for (;;) {
      sqlite3_stmt* s = nullptr;
      const char* next = nullptr;
      if (sqlite3_prepare_v2(db_, rest, -1, &s, &next) != SQLITE_OK) Fail();
      while (*next == ' ' || *next == '\n' || *next == ';') ++next;
      if (*next == '\0') {
        for (size_t i = 0; i < texts.size(); ++i)
          sqlite3_bind_text(s, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
        return s;
      }
      while (sqlite3_step(s) == SQLITE_ROW) {
      }
      Finish(s);
      rest = next;
    }
  }
  void Finish(sqlite3_stmt* s) {
    if (sqlite3_finalize(s) != SQLITE_OK) Fail();
  }

  sqlite3* db_ = nullptr;
};

// What `what` returns, run in a child process; as root the child runs as nobody (65534).
// "child failed" when the child could not give up root or did not end normally.
inline std::string InChildAsNobody(const std::function<std::string()>& what) {
  kvchild::Command command;
  command.asNobody = true;
  command.function = [&] {
    std::string text;
    try {
      text = what();
    } catch (const std::exception& e) {
      text = std::string("threw: ") + e.what();
    }
    return write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                               : 3;
  };
  const kvchild::Ended ended = kvchild::Run(command);
  if (!ended.started || !ended.exited || ended.status != 0) return "child failed";
  return ended.out;
}

}  // namespace kvrate_test
