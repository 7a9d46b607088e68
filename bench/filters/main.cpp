// filters: NIMBRA's cursor filters beside SQLite's WHERE on the same seeded
// table (same rows and indexes; Title indexed as it stands and with
// COLLATE NOCASE; an FTS5 table over Descr), warm caches, the table build
// not timed. Each case reads one column of every match.
//
//   filters [--rows N,N,...] [--runs R] [--only F1,F7,...] [--check]
//
//   F1  Cat = 7                       (0.1 %)
//   F2  Price BETWEEN a AND b         (1 % and 10 %)
//   F3  UPPER(Title) = UPPER('Lampe 123')   SQLite: Title = 'lampe 123' COLLATE NOCASE
//       Title = 'Lam*'                SQLite: Title GLOB 'Lam*'
//   F4  Qty * 2 > 150                 (no index)
//   F5  Cat = 7 AND Qty > 50
//   F6  TEXTSEARCH('vintage lamp*' IN Descr)   SQLite: FTS5 MATCH 'vintage AND lamp*'
//   F7  10^4 ResetFilter probes of Cat = ?     SQLite: a re-bound statement
//
// NIMBRA's side is AddFilter + ActivateFilter + the walk over the visible
// records in physical order (the cursor's walk through its filter bitmap).
// After one untimed run that warms both caches, each side runs R times (3
// unless --runs says otherwise) and the median is printed per case and row
// count: both times, the ratio, the records fetched while building (data
// cache hits and misses) and the matches. --only runs the named cases
// (their first word: F2 is both F2 cases), for a profile of one. --check
// runs 1,000 rows once and exits 1 when the engines' matches differ.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/median.h"
#include "bench/common/name_list.h"
#include "engine/core/cache_budget.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/storage/index_records.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace {

using namespace nimbra;
using bench::Median;
using Clock = std::chrono::steady_clock;

struct Row {
  int32_t Cat, Qty;
  double Price;
  std::string Title, Descr;
};

std::vector<Row> MakeRows(int64_t N) {
  std::mt19937 rng(20261212);
  const char* kinds[] = {"Lampe", "lampe", "Tisch", "Stuhl", "Leuchte"};
  const char* words[] = {"vintage", "lamp", "lampshade", "oak", "table", "red", "brass", "chair", "old", "new"};
  std::vector<Row> rows(static_cast<size_t>(N));
  for (Row& r : rows) {
    r.Cat = static_cast<int32_t>(rng() % 1000);
    r.Qty = static_cast<int32_t>(rng() % 100);
    r.Price = static_cast<double>(rng() % 100000) / 100.0;
    r.Title = std::string(kinds[rng() % 5]) + " " + std::to_string(rng() % 1000);
    for (int w = 0, k = 3 + static_cast<int>(rng() % 4); w < k; ++w) r.Descr += std::string(words[rng() % 10]) + " ";
  }
  return rows;
}

// Both engines' cache: SQLite's page cache, NIMBRA's data and index
// buffers (half each).
constexpr int64_t kCacheBytes = int64_t{1} << 30;

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// ---- NIMBRA --------------------------------------------------------------------------------------

class Nimbra {
 public:
  Nimbra(const std::string& Folder, const std::vector<Row>& Rows) {
    ApplyCacheBudget(engine_, MatchedCacheBudget(kCacheBytes));
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, Folder);
    testkit::CreateRecordTable(
        db_->Directory(),
        {.Name = "Artikel",
         .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                    {.Name = "Cat", .DataType = kTypeInteger},
                    {.Name = "Price", .DataType = kTypeFloat},
                    {.Name = "Qty", .DataType = kTypeInteger},
                    {.Name = "Title", .Length = 30},
                    {.Name = "Descr", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
         .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
         .Secondary = {{.Name = "ByCat", .Fields = {"Cat"}},
                       {.Name = "ByPrice", .Fields = {"Price"}},
                       {.Name = "ByTitle", .Fields = {"Title"}},
                       {.Name = "ByTitleNC", .Fields = {"Title"}, .CaseInsensitive = true}},
         .TextIndexFields = {"Descr"},
         .IndexPageSize = 4096});
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = true});
    int32_t id = 0;
    for (const Row& r : Rows) {
      testkit::Row row(*cursor_);
      row.Set("Id", ++id).Set("Cat", r.Cat).Set("Qty", r.Qty).Set("Title", r.Title).SetMemo("Descr", r.Descr);
      cursor_->PutField(row.FieldNumber("Price"), row.data(), reinterpret_cast<const uint8_t*>(&r.Price), false,
                        false);
      cursor_->AppendRecord(row.data());
      cursor_->FreeAllBlobs(true);
    }
    id_field_ = testkit::Row(*cursor_).FieldNumber("Id");
    // The walk reads the matches in physical order, through the filter
    // bitmap (as SQLite reads them in the order of the index it chose).
    cursor_->SetIndexPos(kNoIndexPos);
  }
  TDataCursor& Cursor() { return *cursor_; }
  int64_t Fetched() const {
    return static_cast<int64_t>(cursor_->DataTable().DataCacheHits()) + cursor_->DataTable().DataCacheMisses();
  }
  // Walks the visible records reading Id; the matches. (Run, Walk and
  // Probe stay functions of their own, for a profile to focus on.)
  [[gnu::noinline]] int64_t Walk() {
    std::vector<uint8_t> buffer(cursor_->RecordSize());
    uint8_t id[8];
    int64_t matches = 0;
    int64_t sum = 0;
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(buffer.data()) == 0) {
      bool blank = true;
      cursor_->GetField(id_field_, buffer.data(), id, blank);
      int32_t value;
      std::memcpy(&value, id, 4);
      sum += value;
      ++matches;
    }
    sink_ += sum;
    return matches;
  }
  // One case: the filter built and walked; seconds, fetched, matches.
  [[gnu::noinline]] void Run(const std::string& Text, double& Time, int64_t& Fetched, int64_t& Matches) {
    const auto start = Clock::now();
    const int64_t before = this->Fetched();
    const int32_t handle = AddFilter(*cursor_, {.FilterExpr = Text.c_str()});
    cursor_->Filters().ActivateFilter(handle);
    Fetched = this->Fetched() - before;
    Matches = Walk();
    Time = Seconds(start);
    cursor_->Filters().DropFilter(handle);
  }
  // F7's probes: the filter reset to each value and walked; the matches.
  [[gnu::noinline]] int64_t Probe(int32_t Handle, int Probes, pEvaluateFieldCallback Value) {
    int64_t matches = 0;
    for (int32_t k = 0; k < Probes; ++k) {
      int32_t value = k % 1000;
      ResetFilter(*cursor_, Handle, nullptr, &value, Value, 0);
      matches += Walk();
    }
    return matches;
  }
  int64_t Sink() const { return sink_; }

 private:
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
  uint16_t id_field_ = 0;
  int64_t sink_ = 0;
};

// The probe value of F7's parameter.
void ProbeValue(void* ClientData, const void*, TExpToken* Field) {
  Field->IsNull = false;
  Field->SetDataSize(4);
  std::memcpy(Field->Value(), ClientData, 4);
}

// ---- SQLite --------------------------------------------------------------------------------------

class Lite {
 public:
  Lite(const std::string& Path, const std::vector<Row>& Rows) {
    if (sqlite3_open(Path.c_str(), &db_) != SQLITE_OK) Fail("open");
    Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    Exec("CREATE TABLE Artikel (Id INTEGER PRIMARY KEY, Cat INTEGER, Price REAL, Qty INTEGER, Title TEXT, Descr TEXT)");
    Exec("CREATE VIRTUAL TABLE ArtikelText USING fts5(Descr)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO Artikel VALUES (?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* text = Prepare("INSERT INTO ArtikelText (rowid, Descr) VALUES (?, ?)");
    int64_t id = 0;
    for (const Row& r : Rows) {
      ++id;
      sqlite3_bind_int64(insert, 1, id);
      sqlite3_bind_int(insert, 2, r.Cat);
      sqlite3_bind_double(insert, 3, r.Price);
      sqlite3_bind_int(insert, 4, r.Qty);
      sqlite3_bind_text(insert, 5, r.Title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, r.Descr.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(insert);
      sqlite3_bind_int64(text, 1, id);
      sqlite3_bind_text(text, 2, r.Descr.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(text) != SQLITE_DONE) Fail("insert text");
      sqlite3_reset(text);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(text);
    Exec("COMMIT");
    Exec("CREATE INDEX ByCat ON Artikel (Cat); CREATE INDEX ByPrice ON Artikel (Price);"
         "CREATE INDEX ByTitle ON Artikel (Title); CREATE INDEX ByTitleNC ON Artikel (Title COLLATE NOCASE);"
         "ANALYZE;");
  }
  ~Lite() { sqlite3_close(db_); }
  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(Sql);
    return s;
  }
  int64_t Step(sqlite3_stmt* S) {
    int64_t matches = 0;
    while (sqlite3_step(S) == SQLITE_ROW) {
      sink_ += sqlite3_column_int64(S, 0);
      ++matches;
    }
    sqlite3_reset(S);
    return matches;
  }
  void Run(const std::string& Sql, double& Time, int64_t& Matches) {
    const auto start = Clock::now();
    sqlite3_stmt* s = Prepare(Sql);
    Matches = Step(s);
    sqlite3_finalize(s);
    Time = Seconds(start);
  }

 private:
  void Exec(const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) Fail(Sql + ": " + (error ? error : ""));
  }
  [[noreturn]] void Fail(const std::string& What) {
    std::cerr << "sqlite: " << What << ": " << sqlite3_errmsg(db_) << "\n";
    std::exit(2);
  }
  sqlite3* db_ = nullptr;
  int64_t sink_ = 0;
};

struct Case {
  const char* Name;
  std::string Nimbra;
  std::string Sqlite;
};

// The cases --only names by their first word (all without it).
struct CaseChoice {
  std::vector<std::string> Only;
  bool Runs(const std::string& Name) const {
    const std::string word = Name.substr(0, Name.find(' '));
    return Only.empty() || std::find(Only.begin(), Only.end(), word) != Only.end();
  }
};

bool RunSize(int64_t N, bool Check, int Runs, const CaseChoice& Choice) {
  testkit::TempDir dir;
  const std::vector<Row> rows = MakeRows(N);
  Nimbra nimbra(dir.path(), rows);
  Lite lite(dir.file("lite.db"), rows);
  const Case cases[] = {
      {"F1 Cat = 7", "Cat = 7", "SELECT Id FROM Artikel WHERE Cat = 7"},
      {"F2 Price 1 %", "Price BETWEEN 100.0 AND 109.99", "SELECT Id FROM Artikel WHERE Price BETWEEN 100.0 AND 109.99"},
      {"F2 Price 10 %", "Price BETWEEN 100.0 AND 199.99",
       "SELECT Id FROM Artikel WHERE Price BETWEEN 100.0 AND 199.99"},
      {"F3 UPPER(Title)", "UPPER(Title) = UPPER('Lampe 123')",
       "SELECT Id FROM Artikel WHERE Title = 'lampe 123' COLLATE NOCASE"},
      {"F3 Title Lam*", "Title = 'Lam*'", "SELECT Id FROM Artikel WHERE Title GLOB 'Lam*'"},
      {"F4 Qty * 2 > 150", "Qty * 2 > 150", "SELECT Id FROM Artikel WHERE Qty * 2 > 150"},
      {"F5 Cat AND Qty", "Cat = 7 AND Qty > 50", "SELECT Id FROM Artikel WHERE Cat = 7 AND Qty > 50"},
      {"F6 TEXTSEARCH", "TEXTSEARCH('vintage lamp*' IN Descr)",
       "SELECT rowid FROM ArtikelText WHERE ArtikelText MATCH 'vintage AND lamp*'"},
  };
  bool same = true;
  for (const Case& c : cases) {
    if (!Choice.Runs(c.Name)) continue;
    double nimbra_time = 0, lite_time = 0;
    int64_t fetched = 0, nimbra_matches = 0, lite_matches = 0;
    // Warm both caches with one untimed run.
    nimbra.Run(c.Nimbra, nimbra_time, fetched, nimbra_matches);
    lite.Run(c.Sqlite, lite_time, lite_matches);
    std::vector<double> nimbra_times, lite_times;
    for (int run = 0; run < Runs; ++run) {
      nimbra.Run(c.Nimbra, nimbra_time, fetched, nimbra_matches);
      lite.Run(c.Sqlite, lite_time, lite_matches);
      nimbra_times.push_back(nimbra_time);
      lite_times.push_back(lite_time);
      same = same && nimbra_matches == lite_matches;
    }
    nimbra_time = Median(nimbra_times);
    lite_time = Median(lite_times);
    std::printf("%-18s %9lld %10.5f %10.5f %7.2f %9lld %9lld %9lld\n", c.Name, static_cast<long long>(N), nimbra_time,
                lite_time, lite_time > 0 ? nimbra_time / lite_time : 0.0, static_cast<long long>(fetched),
                static_cast<long long>(nimbra_matches), static_cast<long long>(lite_matches));
  }
  if (!Choice.Runs("F7")) {
    std::fflush(stdout);
    return same;
  }
  // F7: probes of Cat = ? through ResetFilter and a re-bound statement.
  const int probes = Check ? 100 : 10000;
  ExpTokenArena arena;
  TDataCursor& cursor = nimbra.Cursor();
  const TFilterCompileContext context{.TableName = "Artikel", .FieldClientData = &cursor,
                                      .FieldCallback = VerifyFilterField};
  ExpTokenHolder parsed(CompileFilterExpression("Cat = 0", arena, context));
  ExpTokenHolder tree(PrepareFilterExpression(parsed.get(), &cursor, GetFilterFieldValue, 0, false, false));
  ExpTokenHolder param(arena.NewToken());
  param->TokenType = etFIELD;
  param->FieldName = "Outer";
  param->DataType = kTypeInteger;
  param->SetDataSize(4);
  tree->RightExpToken->ParamExpToken = param.get();
  const int32_t handle = AddFilter(cursor, {.NextToken = tree.get()});
  cursor.Filters().ActivateFilter(handle);
  sqlite3_stmt* probe = lite.Prepare("SELECT Id FROM Artikel WHERE Cat = ?");
  int64_t nimbra_matches = 0, lite_matches = 0;
  std::vector<double> nimbra_times, lite_times;
  for (int run = 0; run < Runs; ++run) {
    nimbra_matches = lite_matches = 0;
    auto start = Clock::now();
    nimbra_matches = nimbra.Probe(handle, probes, ProbeValue);
    nimbra_times.push_back(Seconds(start));
    start = Clock::now();
    for (int32_t k = 0; k < probes; ++k) {
      sqlite3_bind_int(probe, 1, k % 1000);
      lite_matches += lite.Step(probe);
    }
    lite_times.push_back(Seconds(start));
    same = same && nimbra_matches == lite_matches;
  }
  cursor.Filters().DropFilter(handle);
  sqlite3_finalize(probe);
  const double nimbra_time = Median(nimbra_times);
  const double lite_time = Median(lite_times);
  std::printf("%-18s %9lld %10.5f %10.5f %7.2f %9s %9lld %9lld\n", "F7 10^4 probes", static_cast<long long>(N),
              nimbra_time, lite_time, lite_time > 0 ? nimbra_time / lite_time : 0.0, "-",
              static_cast<long long>(nimbra_matches), static_cast<long long>(lite_matches));
  std::fflush(stdout);
  if (nimbra.Sink() == 42) std::printf(" ");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes{10000, 100000, 1000000};
  bool check = false;
  int runs = 3;
  CaseChoice choice;
  const char* usage = "usage: filters [--rows N,N,...] [--runs R] [--only F1,F7,...] [--check]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::cout << usage;
      return 0;
    }
    if (a == "--check") {
      check = true;
      runs = 1;
      sizes = {1000};
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      choice.Only = bench::SplitNames(argv[++i]);
    } else if (a == "--rows" && i + 1 < argc) {
      sizes.clear();
      std::stringstream in(argv[++i]);
      for (std::string n; std::getline(in, n, ',');) sizes.push_back(std::atoll(n.c_str()));
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  std::printf("times in seconds (median of %d); ratio = NIMBRA / SQLite; fetched = records NIMBRA fetched while "
              "building; cache %lld MB each\n", runs, static_cast<long long>(kCacheBytes >> 20));
  std::printf("%-18s %9s %10s %10s %7s %9s %9s %9s\n", "case", "rows", "NIMBRA", "SQLite", "ratio", "fetched",
              "matches", "sqlite");
  bool same = true;
  for (int64_t n : sizes) same = RunSize(n, check, runs, choice) && same;
  if (!same) std::printf("MATCHES DIFFER\n");
  return check && !same ? 1 : 0;
}
