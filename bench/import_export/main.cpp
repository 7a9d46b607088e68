// Text import and export, table streams and cached updates, beside SQLite
// on the same rows:
//   NIMBRA  Id INTEGER (unique primary key), Preis FLOAT, Tag DATE,
//           Zeit TIMESTAMP, Titel VARCHAR(40) (secondary index), Aktiv BOOLEAN
//   SQLite  CREATE TABLE Artikel(Id INTEGER PRIMARY KEY, Preis REAL, Tag TEXT,
//           Zeit TEXT, Titel TEXT, Aktiv INTEGER) with an index on Titel
// Workloads at each N (both engines unsynced: no ForceFlush,
// synchronous=OFF; with --synced both synced: the session's
// ForceBufferFlush and commits with ForceFlush, synchronous=FULL):
//   I1 ImportTable of a CSV file, outside a transaction and inside one
//      (the table shared, and opened exclusively); SQLite reads the same
//      file with a plain line splitter and a prepared INSERT per row, in
//      autocommit (up to 10^5 rows) and in one transaction. The imports in
//      one transaction run three times, each into a fresh table: NIMBRA's
//      into new table files, SQLite's into a new database file, so that
//      both grow their files as they import
//   E1 ExportTable; SQLite's SELECT written as CSV
//   S1 SaveToStream and LoadFromStream in mode 0 (no peer)
//   C1 a cache of min(N, 10^5) rows filled, 1 % changed and applied (no peer)
//
//   import_export [--rows N,N,...] [--dir PATH] [--synced] [--check]
//
// --synced runs 10^3 rows unless --rows gives other sizes.
// Prints per workload the time, microseconds per row and the ratio to
// SQLite; for the imports in one transaction the median of the three runs. --check runs 200 rows and exits 1 when the engines hold different
// row counts; it asserts no time.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/median.h"
#include "bench/common/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/transfer/cached_updates.h"
#include "engine/transfer/table_export.h"
#include "engine/transfer/table_import.h"
#include "engine/transfer/table_stream_transfer.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace {

using namespace nimbra;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// The CSV file both engines read: the header line, then N rows.
void WriteCsv(const std::string& Path, int32_t N) {
  static constexpr const char* kWords[] = {"Stuhl", "Tisch", "Lampe", "Regal", "Schrank", "Sofa", "Bank", "Hocker"};
  std::mt19937_64 random(7);
  std::ofstream out(Path, std::ios::binary);
  out << "Id,Preis,Tag,Zeit,Titel,Aktiv\r\n";
  char line[256];
  for (int32_t i = 1; i <= N; ++i) {
    const int day = 1 + static_cast<int>(random() % 28), month = 1 + static_cast<int>(random() % 12);
    std::snprintf(line, sizeof line, "%d,%d.%02d,2024-%02d-%02d,2024-%02d-%02d 12:%02d:%02d.000,\"%s %u\",%s\r\n", i,
                  static_cast<int>(random() % 1000), static_cast<int>(random() % 100), month, day, month, day,
                  static_cast<int>(random() % 60), static_cast<int>(random() % 60), kWords[random() % 8],
                  static_cast<unsigned>(random() % 100000), random() % 2 ? "True" : "False");
    out << line;
  }
}

testkit::TableSpec Spec(const std::string& Name) {
  return {.Name = Name,
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Preis", .DataType = kTypeFloat},
                     {.Name = "Tag", .DataType = kTypeDate},
                     {.Name = "Zeit", .DataType = kTypeTimeStamp},
                     {.Name = "Titel", .Length = 40},
                     {.Name = "Aktiv", .DataType = kTypeBoolean}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {testkit::IndexSpec{.Name = "ByTitel", .Fields = {"Titel"}}},
          .IndexPageSize = 4096};
}

std::vector<TFieldDefinition> AllColumns(TDataCursor& Cursor) {
  std::vector<TFieldDefinition> out;
  for (uint16_t i = 1; i <= Cursor.FieldCount(); ++i) out.push_back(Cursor.GetFieldDefinition(i));
  return out;
}

// ---- SQLite --------------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite(const std::string& Path, bool Synced)
      : FPeer(Path, {.CacheBytes = int64_t{256} * 1024 * 1024, .Synced = Synced, .PageSize = 4096}) {
    Exec("CREATE TABLE Artikel(Id INTEGER PRIMARY KEY, Preis REAL, Tag TEXT, Zeit TEXT, Titel TEXT, Aktiv INTEGER)");
    Exec("CREATE INDEX ByTitel ON Artikel(Titel)");
  }

  // The file through a plain line splitter, a prepared INSERT per row.
  int64_t Import(const std::string& Csv, bool OneTransaction) {
    sqlite3_stmt* insert = FPeer.Prepare("INSERT INTO Artikel VALUES(?,?,?,?,?,?)");
    if (OneTransaction) Exec("BEGIN");
    std::ifstream in(Csv, std::ios::binary);
    std::string line;
    std::getline(in, line);
    int64_t rows = 0;
    std::vector<std::string> cols;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Split(line, cols);
      if (cols.size() != 6) continue;
      sqlite3_bind_int(insert, 1, std::stoi(cols[0]));
      sqlite3_bind_double(insert, 2, std::stod(cols[1]));
      for (int c = 2; c < 5; ++c) sqlite3_bind_text(insert, c + 1, cols[c].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 6, cols[5] == "True");
      sqlite3_step(insert);
      sqlite3_reset(insert);
      ++rows;
    }
    if (OneTransaction) Exec("COMMIT");
    sqlite3_finalize(insert);
    return rows;
  }

  int64_t Export(const std::string& Csv) {
    sqlite3_stmt* select = FPeer.Prepare("SELECT Id, Preis, Tag, Zeit, Titel, Aktiv FROM Artikel ORDER BY Id");
    std::ofstream out(Csv, std::ios::binary);
    out << "Id,Preis,Tag,Zeit,Titel,Aktiv\r\n";
    int64_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      out << sqlite3_column_int(select, 0) << ',' << sqlite3_column_double(select, 1) << ','
          << sqlite3_column_text(select, 2) << ',' << sqlite3_column_text(select, 3) << ",\""
          << sqlite3_column_text(select, 4) << "\"," << (sqlite3_column_int(select, 5) ? "True" : "False") << "\r\n";
      ++rows;
    }
    sqlite3_finalize(select);
    return rows;
  }

 private:
  static void Split(const std::string& Line, std::vector<std::string>& Cols) {
    Cols.clear();
    std::string cell;
    bool quoted = false;
    for (char c : Line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        Cols.push_back(cell);
        cell.clear();
      } else {
        cell.push_back(c);
      }
    }
    Cols.push_back(cell);
  }
  void Exec(const std::string& Sql) { FPeer.Exec(Sql); }
  bench::SqlitePeer FPeer;
};

// ---- The run -------------------------------------------------------------------------------

void Print(const char* Name, int32_t N, double Seconds, double PeerSeconds) {
  std::printf("  %-34s %9.3f s %8.2f us/row", Name, Seconds, Seconds * 1e6 / N);
  if (PeerSeconds > 0) std::printf("   SQLite %8.3f s  ratio %5.2fx", PeerSeconds, Seconds / PeerSeconds);
  std::printf("\n");
}

// The in-transaction imports' runs, each into fresh tables (Runs x 2 tables,
// Runs SQLite files).
constexpr int kTransactionRuns = 3;

// The file imported into a new table Name in one transaction: the time from
// the transaction's start through its commit.
double ImportInTransaction(testkit::TestDatabase& Db, const std::string& Name, const std::string& Csv, bool Exclusive,
                           bool Synced) {
  testkit::CreateRecordTable(Db.Directory(), Spec(Name));
  auto cursor = testkit::OpenTableCursor(Db.Directory(), Name, {.Exclusive = Exclusive});
  const auto t = Clock::now();
  Db.Directory().StartTransaction(false, nullptr);
  ImportTable(*cursor, {.FileToImport = Csv, .ReadHeaders = true});
  Db.Directory().CommitTransaction(Synced, true, false);
  return Since(t);
}

struct TRunOptions {
  std::string Dir;
  bool Check = false;
  bool Synced = false;
};

int Run(int32_t N, const TRunOptions& Options) {
  const std::string& Dir = Options.Dir;
  const bool Check = Options.Check;
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir + "/db");
  const std::string csv = Dir + "/rows.csv";
  WriteCsv(csv, N);
  std::printf("N = %d%s\n", N, Options.Synced ? ", synced" : "");
  TDataEngine engine;
  engine.SetMaxDataBufferSize(128 << 20);
  engine.SetMaxIndexBufferSize(64 << 20);
  int32_t nimbra_rows = 0;
  int64_t sqlite_rows = 0;
  {
    testkit::TestDatabase db(engine, Dir + "/db");
    db.Session().SetForceBufferFlush(Options.Synced);
    testkit::CreateRecordTable(db.Directory(), Spec("Plain"));
    auto plain = testkit::OpenTableCursor(db.Directory(), "Plain", {.Exclusive = false});
    Sqlite peer(Dir + "/peer.db", Options.Synced);
    auto t = Clock::now();
    nimbra_rows = ImportTable(*plain, {.FileToImport = csv, .ReadHeaders = true});
    const double i_plain = Since(t);
    double s_auto = 0;
    if (N <= 100000) {
      t = Clock::now();
      peer.Import(csv, false);
      s_auto = Since(t);
    }
    Print("I1 import, no transaction", N, i_plain, s_auto);
    std::vector<double> i_tx, i_exclusive, s_tx;
    std::unique_ptr<Sqlite> peer_tx;
    for (int run = 1; run <= kTransactionRuns; ++run) {
      const std::string suffix = std::to_string(run);
      i_tx.push_back(ImportInTransaction(db, "InTx" + suffix, csv, false, Options.Synced));
      peer_tx = std::make_unique<Sqlite>(Dir + "/peer-tx" + suffix + ".db", Options.Synced);
      t = Clock::now();
      sqlite_rows = peer_tx->Import(csv, true);
      s_tx.push_back(Since(t));
      i_exclusive.push_back(ImportInTransaction(db, "InTxExclusive" + suffix, csv, true, Options.Synced));
    }
    Print("I1 import, one transaction", N, bench::Median(i_tx), bench::Median(s_tx));
    Print("I1 import, one transaction, excl.", N, bench::Median(i_exclusive), bench::Median(s_tx));

    t = Clock::now();
    ExportTable(*plain, {.ExportToFile = Dir + "/out.csv", .Columns = AllColumns(*plain), .WriteHeaders = true});
    const double e = Since(t);
    t = Clock::now();
    peer_tx->Export(Dir + "/peer.csv");
    Print("E1 export", N, e, Since(t));

    t = Clock::now();
    const std::vector<uint8_t> stream = SaveToStream(*plain, TStreamMode::AllRecords, false);
    Print("S1 save, mode 0", N, Since(t), 0);
    testkit::CreateRecordTable(db.Directory(), Spec("Loaded"));
    auto loaded = testkit::OpenTableCursor(db.Directory(), "Loaded", {.Exclusive = false});
    t = Clock::now();
    LoadFromStream(*loaded, stream.data(), stream.size(), {});
    Print("S1 load, mode 0", N, Since(t), 0);

    if (N <= 100000) {
      t = Clock::now();
      TDataCursor& cache = GetCachedUpdatesCursor(*plain);
      std::vector<uint8_t> record(cache.RecordSize());
      cache.SetToBegin();
      for (int32_t i = 0; cache.GetNextRecord(record.data()) == 0; ++i) {
        if (i % 100 != 0) continue;
        cache.GetCurrentRecord(record.data(), true);
        testkit::Row row(cache, record.data());
        row.Set("Titel", "geaendert");
        cache.ModifyRecord(row.data());
      }
      ApplyCachedUpdatesToCursor(cache, *plain);
      Print("C1 cache fill, 1 % changed, apply", N, Since(t), 0);
    }
    plain->Refresh();
    nimbra_rows = plain->RecordCount();
  }
  engine.Reset();
  if (Check && nimbra_rows != sqlite_rows) {
    std::printf("row counts differ: NIMBRA %d, SQLite %lld\n", nimbra_rows, static_cast<long long>(sqlite_rows));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> rows{10000, 100000, 1000000};
  TRunOptions options{.Dir = std::filesystem::temp_directory_path().string() + "/nimbra_bench_import_" +
                             std::to_string(getpid())};
  bool rows_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: import_export [--rows N,N,...] [--dir PATH] [--synced] [--check]\n"
                  "  --synced  both engines write through to the disk (10^3 rows unless --rows)\n");
      return 0;
    }
    if (a == "--check") {
      options.Check = true;
      rows = {200};
    } else if (a == "--synced") {
      options.Synced = true;
      if (!rows_given) rows = {1000};
    } else if (a == "--rows" && i + 1 < argc) {
      rows_given = true;
      rows.clear();
      std::stringstream in(argv[++i]);
      for (std::string n; std::getline(in, n, ',');) rows.push_back(std::stoi(n));
    } else if (a == "--dir" && i + 1 < argc) {
      options.Dir = argv[++i];
    } else {
      std::fprintf(stderr, "import_export: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  int status = 0;
  for (int32_t n : rows) status |= Run(n, options);
  std::filesystem::remove_all(options.Dir);
  return status;
}
