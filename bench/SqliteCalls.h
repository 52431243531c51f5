// SQLite's side of the comparison, shared by the benchmark and the fresh-process program: one
// connection per call, as a program that calls once opens it.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace apprepo::compare {

inline void Must(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "sqlite"));
  }
}

// One SQLite connection for one call: opened, configured, closed.
class SqliteCall {
 public:
  SqliteCall(const std::string& path, bool writes) {
    Must(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db_, "open");
    if (writes) Exec("PRAGMA synchronous=FULL");
  }
  ~SqliteCall() { sqlite3_close(db_); }
  SqliteCall(const SqliteCall&) = delete;
  SqliteCall& operator=(const SqliteCall&) = delete;

  void Exec(const char* sql) { Must(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Must(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), db_, sql);
    return statement;
  }
  sqlite3* Db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized at the end of its scope.
class Statement {
 public:
  Statement(SqliteCall& call, const char* sql) : db_(call.Db()), statement_(call.Prepare(sql)) {}
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Bind(int index, const std::string& text) {
    Must(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT), db_,
         "bind");
  }
  int Step() {
    const int rc = sqlite3_step(statement_);
    Must(rc, db_, "step");
    return rc;
  }
  void Reset() { sqlite3_reset(statement_); }
  std::string Column(int index) const {
    const unsigned char* text = sqlite3_column_text(statement_, index);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

// QueryAppRepo's work in SQLite: the eight fields of one PID, on a connection of its own.
inline std::string SqliteQuery(const std::string& path, const std::string& pid) {
  SqliteCall db(path, false);
  Statement select(db, "SELECT Ver, AppPath, AppName, Main, Exccmd, SvcID, SvcBin, EventPlan FROM apps WHERE PID=?");
  select.Bind(1, pid);
  if (select.Step() != SQLITE_ROW) throw std::runtime_error("SQLite did not find a PID");
  std::string fields;
  for (int index = 0; index < 8; ++index) fields += select.Column(index);
  return fields;
}

}  // namespace apprepo::compare
