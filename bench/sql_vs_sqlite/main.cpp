// SQL beside SQLite: the same tables, indexes and seeded rows in both
// engines, on the same folder, with the same cache budget (NIMBRA's data
// and index buffers, SQLite's page cache).
//   items(id INTEGER primary key, cat INTEGER, price FLOAT, seller INTEGER,
//         title VARCHAR(40)), indexes on cat, price and seller
//   sellers(id INTEGER primary key, country VARCHAR(2), name VARCHAR(30)),
//         N/20 rows, about 5 % of them in "DE"
// Workloads, each run three times (the median printed):
//   insert         N rows through one prepared INSERT with five parameters
//                  between START TRANSACTION and COMMIT (SQLite: BEGIN, a
//                  prepared INSERT, COMMIT; synchronous=OFF)
//   insert-synced  the same with COMMIT FLUSH (synchronous=FULL)
//   insert-single  the same without a transaction: each execution commits
//                  on its own (SQLite: autocommit, synchronous=OFF); at
//                  most 10,000 rows at every size
//   lookup-*       10,000 executions of SELECT * FROM items WHERE id = ?,
//                  every column read; live and canned results
//   range-*        1,000 executions of SELECT id, price FROM items WHERE
//                  price BETWEEN ? AND ? (about 100 rows each), every row read
//   group          SELECT cat, COUNT(*), SUM(price), MIN(price), MAX(price)
//                  FROM items GROUP BY cat (1,000 groups)
//   join           SELECT i.id, i.price, s.name FROM sellers s JOIN items i
//                  ON i.seller = s.id WHERE s.country = 'DE'
//   top            SELECT id, title FROM items ORDER BY title DESC, id TOP 10
//                  (SQLite: LIMIT 10): an order no index serves
//   in-list        SELECT COUNT(*) FROM items WHERE id IN (...) with 10,000
//                  and 100,000 constants, prepared and run; also the heap
//                  bytes per item the prepared statement holds (NIMBRA:
//                  malloc's count, SQLite: sqlite3_memory_used)
//   union-all      SELECT id FROM items WHERE id = k UNION ALL ... with 500,
//                  1,000 and 3,000 branches, prepared and run (SQLite joins
//                  in up to 500: its limit of a compound SELECT)
// in-list and union-all run once, at the first size.
// The reads (lookup-*, range-*, group, join, top) run a second time at the
// settings the programs run with, named "...@programs": NIMBRA with the
// cache budget Hammerlook, Kellerwart and nimbra-sql give each table,
// SQLite with its default page cache.
// Printed per workload and size: both times, their ratio, NIMBRA's time per
// unit (inserted row, lookup, returned row, grouped row, joined row) and the
// goal; at the end NIMBRA's time per unit at the largest size against the
// smallest.
//
//   sql_vs_sqlite [--rows N,N,...] [--quick] [--runs R] [--cache-mb M]
//                 [--dir PATH] [--only WORKLOAD,...]
//
// Default sizes 10000, 100000 and 1000000. --quick: one run each, a tenth
// of the lookups and ranges (the smoke test). --runs: R runs of each
// workload instead of three, the median printed (on a loaded machine, or
// to give a profile of a short workload more samples). --only: just the
// named workloads (the tables are loaded all the same; for profiling); a
// name with "@matched" or "@programs" runs it at those settings only.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/median.h"
#include "bench/common/name_list.h"
#include "bench/common/sqlite_peer.h"
#include "bench/common/statement_params.h"
#include "engine/core/cache_budget.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_defaults.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"

namespace {

using namespace nimbra;
using bench::Median;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

struct Options {
  std::vector<int32_t> Rows{10000, 100000, 1000000};
  bool Quick = false;
  int RunCount = 0;  // 0: three, one with Quick
  int64_t CacheMB = 64;
  std::string Dir;
  // Workloads to run (all when empty); the tables are always loaded.
  std::vector<std::string> Only;
  bool Runs(const std::string& Name) const {
    return Only.empty() || std::find(Only.begin(), Only.end(), Name) != Only.end();
  }
};

// ---- The rows ------------------------------------------------------------------------------

struct Item {
  int32_t Id, Cat, Seller;
  double Price;
  std::string Title;
};

struct Seller {
  int32_t Id;
  std::string Country, Name;
};

std::vector<Item> Items(int32_t N, int32_t Sellers) {
  static constexpr const char* kWords[] = {"Stuhl", "Tisch", "Lampe", "Regal", "Schrank", "Sofa", "Bank", "Bett"};
  std::mt19937_64 Random(0x5A1);
  std::vector<Item> Rows(static_cast<size_t>(N));
  for (int32_t i = 0; i < N; ++i) {
    Item& R = Rows[static_cast<size_t>(i)];
    R.Id = i + 1;
    R.Cat = static_cast<int32_t>(Random() % 1000);
    R.Price = static_cast<double>(Random() % 100000) / 100.0;
    R.Seller = 1 + static_cast<int32_t>(Random() % static_cast<uint64_t>(Sellers));
    R.Title = std::string(kWords[Random() % 8]) + " " + kWords[Random() % 8] + " " + std::to_string(Random() % 1000);
  }
  return Rows;
}

std::vector<Seller> Sellers(int32_t Count) {
  std::vector<Seller> Rows;
  for (int32_t Id = 1; Id <= Count; ++Id) {
    Rows.push_back({Id, Id % 20 == 0 ? "DE" : Id % 2 == 0 ? "AT" : "FR", "Verkaeufer " + std::to_string(Id)});
  }
  return Rows;
}

// ---- NIMBRA --------------------------------------------------------------------------------

using Params = bench::StatementParams;

class Nimbra {
 public:
  Nimbra(const std::string& Dir, const TCacheBudget& Budget) {
    ApplyCacheBudget(FEngine, Budget);
    FEngine.Initialize("nimbra.lck");
    FSession = FEngine.StartDataSession();
    std::filesystem::create_directories(Dir + "/private");
    FSession->SetPrivateDirectory(Dir + "/private/");
    FDirectory = FSession->OpenDataDirectory("Bench", Dir + "/", false, true, false);
  }
  ~Nimbra() {
    FStatements.clear();
    FSession->CloseDataDirectory(FDirectory, true);
    FEngine.CloseDataSession(FSession);
    FEngine.Reset();
  }
  TQueryStatement& Prepare(const std::string& Sql, bool Live = false) {
    FStatements.push_back(std::make_unique<TQueryStatement>(*FDirectory));
    TQueryStatement& Statement = *FStatements.back();
    Statement.SetWantLiveResult(Live);
    Statement.PrepareStatement(Sql, 1, 1);
    return Statement;
  }
  // Runs Statement; the rows of its result, every column read.
  int64_t Run(TQueryStatement& Statement, const TStatementParameters& Parameters = {}) {
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, Parameters, false, Plan);
    return Result == nullptr ? 0 : ReadAll(*Result);
  }
  void Exec(const std::string& Sql) {
    Run(Prepare(Sql));
    DropLast();
  }
  // Frees the statement prepared last.
  void DropLast() { FStatements.pop_back(); }

 private:
  int64_t ReadAll(TDataCursor& Result) {
    FRecord.resize(Result.RecordSize());
    int64_t Rows = 0;
    Result.SetToBegin();
    while (Result.GetNextRecord(FRecord.data()) == 0) {
      for (uint16_t Field = 1; Field <= Result.FieldCount(); ++Field) {
        bool Blank = true;
        Result.GetField(Field, FRecord.data(), FValue, Blank);
      }
      ++Rows;
    }
    return Rows;
  }

  TDataEngine FEngine;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> FStatements;
  std::vector<uint8_t> FRecord;
  uint8_t FValue[600] = {};
};

// ---- SQLite --------------------------------------------------------------------------------

using Sqlite = bench::SqlitePeer;

// ---- The workloads ---------------------------------------------------------------------------

constexpr const char* kItemColumns = "(id INTEGER, cat INTEGER, price FLOAT, seller INTEGER, title VARCHAR(40), "
                                     "PRIMARY KEY (id))";

void CreateItems(Nimbra& N, Sqlite& S, const std::string& Table) {
  N.Exec("CREATE TABLE " + Table + " " + kItemColumns);
  S.Exec("CREATE TABLE " + Table + " (id INTEGER PRIMARY KEY, cat INTEGER, price REAL, seller INTEGER, title TEXT)");
  for (const char* Column : {"cat", "price", "seller"}) {
    const std::string Index = "CREATE INDEX " + Table + "_" + Column + " ON " + Table + " (" + Column + ")";
    N.Exec(Index);
    S.Exec(Index);
  }
}

// How the rows of an insert workload are committed.
enum class InsertMode { Transaction, Synced, Single };

// insert-single commits once per row; it runs on at most this many rows.
constexpr size_t kSingleRows = 10000;

double InsertNimbra(Nimbra& N, const std::string& Table, const std::vector<Item>& Rows, InsertMode Mode) {
  TQueryStatement& Insert =
      N.Prepare("INSERT INTO " + Table + " (id, cat, price, seller, title) VALUES (?, ?, ?, ?, ?)");
  const auto Start = Clock::now();
  if (Mode != InsertMode::Single) N.Exec("START TRANSACTION");
  Params P;
  for (const Item& R : Rows) {
    P.Clear().Int(R.Id).Int(R.Cat).Float(R.Price).Int(R.Seller).Text(R.Title);
    N.Run(Insert, P.Get());
  }
  if (Mode != InsertMode::Single) N.Exec(Mode == InsertMode::Synced ? "COMMIT FLUSH" : "COMMIT");
  return Since(Start);
}

double InsertSqlite(Sqlite& S, const std::string& Table, const std::vector<Item>& Rows, InsertMode Mode) {
  const bool Synced = Mode == InsertMode::Synced;
  const bool Single = Mode == InsertMode::Single;
  S.Exec(Synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  sqlite3_stmt* Insert = S.Prepare("INSERT INTO " + Table + " (id, cat, price, seller, title) VALUES (?, ?, ?, ?, ?)");
  const auto Start = Clock::now();
  if (!Single) S.Exec("BEGIN");
  for (const Item& R : Rows) {
    sqlite3_bind_int(Insert, 1, R.Id);
    sqlite3_bind_int(Insert, 2, R.Cat);
    sqlite3_bind_double(Insert, 3, R.Price);
    sqlite3_bind_int(Insert, 4, R.Seller);
    sqlite3_bind_text(Insert, 5, R.Title.c_str(), -1, SQLITE_STATIC);
    Sqlite::Run(Insert);
  }
  if (!Single) S.Exec("COMMIT");
  const double Seconds = Since(Start);
  sqlite3_finalize(Insert);
  S.Exec("PRAGMA synchronous=OFF");
  return Seconds;
}

void LoadSellers(Nimbra& N, Sqlite& S, const std::vector<Seller>& Rows) {
  N.Exec("CREATE TABLE sellers (id INTEGER, country VARCHAR(2), name VARCHAR(30), PRIMARY KEY (id))");
  S.Exec("CREATE TABLE sellers (id INTEGER PRIMARY KEY, country TEXT, name TEXT)");
  TQueryStatement& Insert = N.Prepare("INSERT INTO sellers (id, country, name) VALUES (?, ?, ?)");
  sqlite3_stmt* Lite = S.Prepare("INSERT INTO sellers (id, country, name) VALUES (?, ?, ?)");
  N.Exec("START TRANSACTION");
  S.Exec("BEGIN");
  Params P;
  for (const Seller& R : Rows) {
    P.Clear().Int(R.Id).Text(R.Country).Text(R.Name);
    N.Run(Insert, P.Get());
    sqlite3_bind_int(Lite, 1, R.Id);
    sqlite3_bind_text(Lite, 2, R.Country.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(Lite, 3, R.Name.c_str(), -1, SQLITE_STATIC);
    Sqlite::Run(Lite);
  }
  N.Exec("COMMIT");
  S.Exec("COMMIT");
  sqlite3_finalize(Lite);
}

// NIMBRA's time per unit by workload and size.
using PerUnitTable = std::map<std::string, std::map<int32_t, double>>;

struct Timing {
  double Nimbra = 0;
  double Sqlite = 0;
  int64_t Units = 0;  // what the time per unit divides by
};

// Runs both sides Repeats times; the medians.
Timing Measure(int Repeats, const std::function<int64_t()>& RunNimbra, const std::function<int64_t()>& RunSqlite) {
  std::vector<double> N, S;
  int64_t Units = 0;
  for (int i = 0; i < Repeats; ++i) {
    auto Start = Clock::now();
    Units = RunNimbra();
    N.push_back(Since(Start));
    Start = Clock::now();
    const int64_t LiteUnits = RunSqlite();
    S.push_back(Since(Start));
    if (LiteUnits != Units) {
      throw std::runtime_error("results differ: NIMBRA " + std::to_string(Units) + ", SQLite " +
                               std::to_string(LiteUnits));
    }
  }
  return {Median(N), Median(S), Units};
}

void Print(const std::string& Name, int32_t N, const Timing& T, double Goal, PerUnitTable& PerUnit) {
  const double Unit = T.Units > 0 ? T.Nimbra * 1e6 / static_cast<double>(T.Units) : 0;
  PerUnit[Name][N] = Unit;
  std::printf("%-22s %9d %11.1f %11.1f %7.2f %12.3f %9" PRId64 " %6.1f\n", Name.c_str(), N, T.Nimbra * 1e3, T.Sqlite * 1e3,
              T.Sqlite > 0 ? T.Nimbra / T.Sqlite : 0, Unit, T.Units, Goal);
  std::fflush(stdout);
}

// One size's tables in both engines and what its workloads share.
struct SizeRun {
  const Options& Opts;
  int32_t N;
  Nimbra& Nim;
  Sqlite& Lite;
  PerUnitTable& PerUnit;
  int Repeats;
  std::vector<Item> Rows;
  std::string ItemsTable;
  std::string Label;  // after each workload's name: the settings it runs at

  // A workload named in --only runs at both settings; named with
  // "@matched" or "@programs", at those settings only.
  bool Runs(const std::string& Name) const {
    return Opts.Runs(Name) || Opts.Runs(Name + (Label.empty() ? "@matched" : Label));
  }
};

// Each run of the insert fills a fresh table; the last one is read after.
// Without the insert workloads the items table is filled once, untimed.
void RunInserts(SizeRun& R) {
  struct Workload {
    const char* Name;
    InsertMode Mode;
    const char* TablePrefix;
  };
  static constexpr Workload kWorkloads[] = {{"insert", InsertMode::Transaction, "items"},
                                            {"insert-synced", InsertMode::Synced, "synced"},
                                            {"insert-single", InsertMode::Single, "single"}};
  for (const Workload& W : kWorkloads) {
    if (!R.Runs(W.Name)) continue;
    // One commit per row: at most kSingleRows rows, whatever the size.
    const bool Single = W.Mode == InsertMode::Single;
    const size_t Count = Single ? std::min(R.Rows.size(), kSingleRows) : R.Rows.size();
    const std::vector<Item> Rows(R.Rows.begin(), R.Rows.begin() + static_cast<std::ptrdiff_t>(Count));
    std::vector<double> NimbraSeconds, SqliteSeconds;
    for (int Run = 0; Run < R.Repeats; ++Run) {
      const std::string Table = W.TablePrefix + std::to_string(Run);
      CreateItems(R.Nim, R.Lite, Table);
      NimbraSeconds.push_back(InsertNimbra(R.Nim, Table, Rows, W.Mode));
      SqliteSeconds.push_back(InsertSqlite(R.Lite, Table, Rows, W.Mode));
      if (W.Mode == InsertMode::Transaction) R.ItemsTable = Table;
    }
    Print(W.Name, R.N, {Median(NimbraSeconds), Median(SqliteSeconds), static_cast<int64_t>(Count)}, 1.0, R.PerUnit);
  }
  if (R.ItemsTable.empty()) {
    R.ItemsTable = "items0";
    CreateItems(R.Nim, R.Lite, R.ItemsTable);
    InsertNimbra(R.Nim, R.ItemsTable, R.Rows, InsertMode::Transaction);
    InsertSqlite(R.Lite, R.ItemsTable, R.Rows, InsertMode::Transaction);
  }
}

void RunLookups(SizeRun& R, const std::vector<int32_t>& Keys) {
  sqlite3_stmt* Lookup = R.Lite.Prepare("SELECT * FROM " + R.ItemsTable + " WHERE id = ?");
  for (const bool Live : {true, false}) {
    const char* Name = Live ? "lookup-live" : "lookup-canned";
    if (!R.Runs(Name)) continue;
    TQueryStatement& Select = R.Nim.Prepare("SELECT * FROM " + R.ItemsTable + " WHERE id = ?", Live);
    const Timing T = Measure(
        R.Repeats,
        [&] {
          int64_t Found = 0;
          Params P;
          for (int32_t Key : Keys) {
            P.Clear().Int(Key);
            Found += R.Nim.Run(Select, P.Get());
          }
          return Found;
        },
        [&] {
          int64_t Found = 0;
          for (int32_t Key : Keys) {
            sqlite3_bind_int(Lookup, 1, Key);
            Found += Sqlite::Run(Lookup);
          }
          return Found;
        });
    Print(Name + R.Label, R.N, T, 1.0, R.PerUnit);
  }
  sqlite3_finalize(Lookup);
}

void RunRanges(SizeRun& R, const std::vector<double>& Lows) {
  const double Width = 1000.0 * 100.0 / R.N;
  const std::string Sql = "SELECT id, price FROM " + R.ItemsTable + " WHERE price BETWEEN ? AND ?";
  sqlite3_stmt* Range = R.Lite.Prepare(Sql);
  for (const bool Live : {true, false}) {
    const char* Name = Live ? "range-live" : "range-canned";
    if (!R.Runs(Name)) continue;
    TQueryStatement& Select = R.Nim.Prepare(Sql, Live);
    const Timing T = Measure(
        R.Repeats,
        [&] {
          int64_t Found = 0;
          Params P;
          for (double Low : Lows) {
            P.Clear().Float(Low).Float(Low + Width);
            Found += R.Nim.Run(Select, P.Get());
          }
          return Found;
        },
        [&] {
          int64_t Found = 0;
          for (double Low : Lows) {
            sqlite3_bind_double(Range, 1, Low);
            sqlite3_bind_double(Range, 2, Low + Width);
            Found += Sqlite::Run(Range);
          }
          return Found;
        });
    Print(Name + R.Label, R.N, T, 1.0, R.PerUnit);
  }
  sqlite3_finalize(Range);
}

// Units: every grouped row (Grouped), else the rows returned. LiteSql:
// SQLite's text where the dialects differ.
void RunQuery(SizeRun& R, const char* Name, const std::string& Sql, double Goal, bool Grouped,
              const std::string& LiteSql = "") {
  if (!R.Runs(Name)) return;
  TQueryStatement& Statement = R.Nim.Prepare(Sql);
  sqlite3_stmt* Lite = R.Lite.Prepare(LiteSql.empty() ? Sql : LiteSql);
  const int64_t N = R.N;
  const Timing T = Measure(
      R.Repeats, [&] { return Grouped ? (R.Nim.Run(Statement), N) : R.Nim.Run(Statement); },
      [&] { return Grouped ? (Sqlite::Run(Lite), N) : Sqlite::Run(Lite); });
  Print(Name + R.Label, R.N, T, Goal, R.PerUnit);
  sqlite3_finalize(Lite);
}

void RunReads(SizeRun& R) {
  std::mt19937 Random(7);
  std::vector<int32_t> Keys(static_cast<size_t>(R.Opts.Quick ? 1000 : 10000));
  for (int32_t& Key : Keys) Key = 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(R.N));
  std::vector<double> Lows(static_cast<size_t>(R.Opts.Quick ? 100 : 1000));
  for (double& Low : Lows) Low = static_cast<double>(Random() % 100000) / 100.0;
  RunLookups(R, Keys);
  RunRanges(R, Lows);
  RunQuery(R, "group",
           "SELECT cat, COUNT(*), SUM(price), MIN(price), MAX(price) FROM " + R.ItemsTable + " GROUP BY cat", 1.5,
           true);
  RunQuery(R, "join",
           "SELECT i.id, i.price, s.name FROM sellers s JOIN " + R.ItemsTable +
               " i ON i.seller = s.id WHERE s.country = 'DE'",
           1.5, false);
  const std::string Top = "SELECT id, title FROM " + R.ItemsTable + " ORDER BY title DESC, id";
  RunQuery(R, "top", Top + " TOP 10", 1.0, false, Top + " LIMIT 10");
}

// ---- Statements of unusual size --------------------------------------------------------------

// The heap bytes handed out and not taken back (the sanitizers' allocator
// replaces malloc's, whose statistics then stay 0).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

int64_t HeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 Info = mallinfo2();
  return static_cast<int64_t>(Info.uordblks + Info.hblkhd);
#endif
}

// Items keys spread over the rows (every second one missing).
std::string InListSql(const std::string& Table, int32_t Items, int32_t Rows) {
  std::string Sql = "SELECT COUNT(*) FROM " + Table + " WHERE id IN (";
  for (int32_t i = 0; i < Items; ++i) {
    if (i > 0) Sql += ", ";
    Sql += std::to_string(1 + static_cast<int64_t>(i) * 2 * Rows / Items);
  }
  return Sql + ")";
}

std::string UnionAllSql(const std::string& Table, int32_t Branches) {
  std::string Sql;
  for (int32_t i = 0; i < Branches; ++i) {
    if (i > 0) Sql += " UNION ALL ";
    Sql += "SELECT id FROM " + Table + " WHERE id = " + std::to_string(i + 1);
  }
  return Sql;
}

// Prepares, runs and frees Sql in NIMBRA; the rows.
int64_t RunOnce(Nimbra& Nim, const std::string& Sql) {
  const int64_t Rows = Nim.Run(Nim.Prepare(Sql));
  Nim.DropLast();
  return Rows;
}

int64_t RunOnce(Sqlite& Lite, const std::string& Sql) {
  sqlite3_stmt* Statement = Lite.Prepare(Sql);
  const int64_t Rows = Sqlite::Run(Statement);
  sqlite3_finalize(Statement);
  return Rows;
}

// Both engines' time per item, and the bytes per item a prepared statement
// holds (its text not counted).
void RunInList(SizeRun& R, int32_t Items) {
  const std::string Sql = InListSql(R.ItemsTable, Items, R.N);
  const int64_t NimbraBefore = HeapBytes();
  R.Nim.Prepare(Sql);
  const double NimbraBytes = static_cast<double>(HeapBytes() - NimbraBefore) / Items;
  R.Nim.DropLast();
  const int64_t LiteBefore = sqlite3_memory_used();
  sqlite3_stmt* Kept = R.Lite.Prepare(Sql);
  const double LiteBytes = static_cast<double>(sqlite3_memory_used() - LiteBefore) / Items;
  sqlite3_finalize(Kept);
  Timing T = Measure(R.Repeats, [&] { return RunOnce(R.Nim, Sql); }, [&] { return RunOnce(R.Lite, Sql); });
  T.Units = Items;
  Print("in-list", Items, T, 1.0, R.PerUnit);
  std::printf("%-22s %9d %11.0f %11.0f %7.2f  bytes per item held by the prepared statement\n", "in-list-memory", Items,
              NimbraBytes, LiteBytes, LiteBytes > 0 ? NimbraBytes / LiteBytes : 0);
}

// SQLite refuses a compound SELECT of more than this many parts.
constexpr int32_t kSqliteMaxCompoundSelect = 500;

void RunUnionAll(SizeRun& R, int32_t Branches) {
  const std::string Sql = UnionAllSql(R.ItemsTable, Branches);
  if (Branches <= kSqliteMaxCompoundSelect) {
    Print("union-all", Branches,
          Measure(R.Repeats, [&] { return RunOnce(R.Nim, Sql); }, [&] { return RunOnce(R.Lite, Sql); }), 1.0,
          R.PerUnit);
    return;
  }
  std::vector<double> Seconds;
  int64_t Rows = 0;
  for (int i = 0; i < R.Repeats; ++i) {
    const auto Start = Clock::now();
    Rows = RunOnce(R.Nim, Sql);
    Seconds.push_back(Since(Start));
  }
  const double Unit = Rows > 0 ? Median(Seconds) * 1e6 / static_cast<double>(Rows) : 0;
  R.PerUnit["union-all"][Branches] = Unit;
  std::printf("%-22s %9d %11.1f %11s %7s %12.3f %9" PRId64 " %6.1f\n", "union-all", Branches, Median(Seconds) * 1e3, "-",
              "-", Unit, Rows, 1.0);
}

void RunUnusualStatements(SizeRun& R) {
  for (const int32_t Items : R.Opts.Quick ? std::vector<int32_t>{1000} : std::vector<int32_t>{10000, 100000})
    if (R.Runs("in-list")) RunInList(R, Items);
  for (const int32_t Branches : R.Opts.Quick ? std::vector<int32_t>{20} : std::vector<int32_t>{500, 1000, 3000})
    if (R.Runs("union-all")) RunUnionAll(R, std::min(Branches, R.N));
}

// SQLite's default page cache (cache_size -2000).
constexpr int64_t kSqliteDefaultCacheBytes = 2000 * 1024;

void RunSize(const Options& Opts, int32_t N, PerUnitTable& PerUnit) {
  const std::string Dir = Opts.Dir + "/n" + std::to_string(N);
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  const int64_t Cache = Opts.CacheMB * 1024 * 1024;
  const int Repeats = Opts.RunCount > 0 ? Opts.RunCount : Opts.Quick ? 1 : 3;
  const int32_t SellerCount = std::max(1, N / 20);
  std::string ItemsTable;
  {
    Nimbra Nim(Dir, MatchedCacheBudget(Cache));
    Sqlite Lite(Dir + "/bench.sqlite", {.CacheBytes = Cache});
    SizeRun R{Opts, N, Nim, Lite, PerUnit, Repeats, Items(N, SellerCount), {}, {}};
    LoadSellers(Nim, Lite, Sellers(SellerCount));
    RunInserts(R);
    RunReads(R);
    if (N == Opts.Rows.front()) RunUnusualStatements(R);
    ItemsTable = R.ItemsTable;
  }
  // The same tables opened again, each engine at its programs' settings.
  Nimbra Nim(Dir, kProgramCacheBudget);
  Sqlite Lite(Dir + "/bench.sqlite", {.CacheBytes = kSqliteDefaultCacheBytes, .RemoveExisting = false});
  SizeRun R{Opts, N, Nim, Lite, PerUnit, Repeats, {}, ItemsTable, "@programs"};
  RunReads(R);
}

std::vector<int32_t> ParseRows(const std::string& Text) {
  std::vector<int32_t> Rows;
  for (const std::string& Name : bench::SplitNames(Text)) Rows.push_back(std::stoi(Name));
  return Rows;
}

std::string FileSystemName(const std::string& Dir) {
  struct statfs Info {};
  if (statfs(Dir.c_str(), &Info) != 0) return "unknown";
  switch (static_cast<uint64_t>(Info.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlayfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    default: {
      char Text[32];
      std::snprintf(Text, sizeof Text, "0x%" PRIx64, static_cast<uint64_t>(Info.f_type));
      return Text;
    }
  }
}

std::string RunsText(const Options& Opts) {
  const int Runs = Opts.RunCount > 0 ? Opts.RunCount : Opts.Quick ? 1 : 3;
  return Runs == 1 ? "one run" : "median of " + std::to_string(Runs) + " runs";
}

const char* kUsage = "usage: sql_vs_sqlite [--rows N,N,...] [--quick] [--runs R] [--cache-mb M] [--dir PATH] [--only WORKLOAD,...]\n";

}  // namespace

int main(int argc, char** argv) {
  Options Opts;
  for (int i = 1; i < argc; ++i) {
    const std::string Arg = argv[i];
    const bool HasValue = i + 1 < argc;
    if (Arg == "--rows" && HasValue) Opts.Rows = ParseRows(argv[++i]);
    else if (Arg == "--quick") Opts.Quick = true;
    else if (Arg == "--runs" && HasValue) Opts.RunCount = std::max(1, std::stoi(argv[++i]));
    else if (Arg == "--cache-mb" && HasValue) Opts.CacheMB = std::stoll(argv[++i]);
    else if (Arg == "--dir" && HasValue) Opts.Dir = argv[++i];
    else if (Arg == "--only" && HasValue) Opts.Only = bench::SplitNames(argv[++i]);
    else {
      std::fputs(kUsage, Arg == "--help" ? stdout : stderr);
      return Arg == "--help" ? 0 : 1;
    }
  }
  bool OwnDir = false;
  if (Opts.Dir.empty()) {
    std::string Pattern = (std::filesystem::temp_directory_path() / "sql_vs_sqlite.XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) return 2;
    Opts.Dir = Pattern;
    OwnDir = true;
  }
  std::printf("folder %s (%s); cache budget %" PRId64 " MB each; %s\n", Opts.Dir.c_str(),
              FileSystemName(Opts.Dir).c_str(), Opts.CacheMB, RunsText(Opts).c_str());
  std::printf("%-22s %9s %11s %11s %7s %12s %9s %6s\n", "workload", "N", "NIMBRA ms", "SQLite ms", "ratio",
              "us per unit", "units", "goal");
  PerUnitTable PerUnit;
  int Status = 0;
  try {
    for (int32_t N : Opts.Rows) RunSize(Opts, N, PerUnit);
    for (const auto& [Name, Sizes] : PerUnit) {
      if (Sizes.size() < 2) continue;
      const auto& [SmallN, Small] = *Sizes.begin();
      const auto& [LargeN, Large] = *Sizes.rbegin();
      std::printf("scaling %-22s time per unit at %d rows / at %d rows: %.2f\n", Name.c_str(), LargeN, SmallN,
                  Small > 0 ? Large / Small : 0);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "sql_vs_sqlite: %s\n", E.what());
    Status = 2;
  }
  if (OwnDir) std::filesystem::remove_all(Opts.Dir);
  return Status;
}
