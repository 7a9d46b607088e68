// SqlitePeer: the SQLite database a benchmark runs beside NIMBRA, opened
// with the settings that match the NIMBRA side (cache bytes, durability,
// page size, journal mode). Exec and Prepare raise std::runtime_error with
// SQLite's message; Run steps a statement to its end reading every column,
// as NIMBRA's side reads every field. The peer owns the connection, not
// the statements it prepares (sqlite3_finalize them).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

struct SqlitePeerOptions {
  int64_t CacheBytes = 64 * 1024 * 1024;
  bool Synced = false;           // synchronous=FULL, else OFF
  int32_t PageSize = 0;          // 0: SQLite's default
  bool DeleteJournal = false;    // journal_mode=DELETE (the default journal)
  bool RemoveExisting = true;    // a file left by an earlier run is removed
};

class SqlitePeer {
 public:
  SqlitePeer(const std::string& Path, const SqlitePeerOptions& Options) {
    if (Options.RemoveExisting) std::filesystem::remove(Path);
    if (sqlite3_open(Path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed: " + Path);
    if (Options.PageSize > 0) Exec("PRAGMA page_size=" + std::to_string(Options.PageSize));
    Exec("PRAGMA cache_size=-" + std::to_string(Options.CacheBytes / 1024));
    Exec(Options.Synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    if (Options.DeleteJournal) Exec("PRAGMA journal_mode=DELETE");
  }
  ~SqlitePeer() { sqlite3_close(FDb); }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  sqlite3* Handle() const { return FDb; }

  void Exec(const std::string& Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
      const std::string Text = Error != nullptr ? Error : "?";
      sqlite3_free(Error);
      throw std::runtime_error("SQLite: " + Text + " in " + Sql);
    }
  }

  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &Statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb) + " in " + Sql);
    }
    return Statement;
  }

  // Steps Statement to its end reading every column, then resets it; the
  // rows.
  static int64_t Run(sqlite3_stmt* Statement) {
    int64_t Rows = 0;
    int Step;
    while ((Step = sqlite3_step(Statement)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(Statement); ++i) {
        if (sqlite3_column_type(Statement, i) == SQLITE_TEXT) sqlite3_column_text(Statement, i);
        else sqlite3_column_double(Statement, i);
      }
      ++Rows;
    }
    sqlite3_reset(Statement);
    if (Step != SQLITE_DONE) throw std::runtime_error("SQLite step failed");
    return Rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace bench
