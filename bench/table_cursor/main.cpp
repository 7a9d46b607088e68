// The cursor's B-tree work beside SQLite on one table, "Artikel", with the
// same rows from one seeded generator in both engines:
//   NIMBRA  Id CHAR(38) GUID text, the unique primary key, fully compressed;
//           Kat INTEGER (about 1,000 rows per value) with the non-unique
//           index "ByKat"; Preis FLOAT; Titel VARCHAR(60)
//   SQLite  CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER,
//           Preis REAL, Titel TEXT); CREATE INDEX ByKat ON Artikel(Kat)
// Workloads at each N: the bulk insert of N rows in generator order, N/10
// point lookups by Id, and ranges of one Kat value on "ByKat" until N/10
// rows are read; unsynced (no forced flush, synchronous=OFF) and synced
// (forced flush, synchronous=FULL); the same cache budget for both.
//
//   table_cursor [--rows N,N,...] [--cache-mb M] [--durability unsynced|synced|both]
//                [--dir PATH] [--check]
//
// Prints, per workload, N and durability: NIMBRA's time, SQLite's, their
// ratio, NIMBRA's microseconds per row and its cache reads, writes and
// B-tree restarts per operation. --check runs 1,000 rows and exits 1 when
// the engines disagree (a lookup that misses or reads another row, a range
// whose row count or sum differs); it asserts no time.
#include <sqlite3.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/btree_counters.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/field_definition.h"

namespace {

using namespace nimbra;
using Clock = std::chrono::steady_clock;

constexpr const char* kTable = "Artikel";
constexpr int32_t kPageSize = 4096;
constexpr int32_t kRowsPerKat = 1000;

// ---- The rows ------------------------------------------------------------------------------

struct Row {
  std::string Id;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  int32_t Kat = 0;
  int64_t Cents = 0;  // Preis = Cents / 100
  std::string Titel;
  double Preis() const { return static_cast<double>(Cents) / 100.0; }
};

std::vector<Row> Generate(int32_t N, uint64_t Seed) {
  static constexpr const char* kWords[] = {"Stuhl", "Tisch",  "Lampe", "Regal",  "Schrank", "Sofa",
                                           "Bank",  "Hocker", "Bett",  "Spiegel", "Kommode", "Vitrine"};
  std::mt19937_64 random(Seed);
  const int32_t kats = std::max(1, N / kRowsPerKat);
  std::vector<Row> rows(static_cast<size_t>(N));
  for (Row& row : rows) {
    char id[39];
    const uint64_t a = random(), b = random();
    std::snprintf(id, sizeof id, "{%08X-%04X-%04X-%04X-%012" PRIX64 "}", static_cast<uint32_t>(a >> 32),
                  static_cast<uint32_t>(a >> 16) & 0xFFFF, static_cast<uint32_t>(a & 0x0FFF) | 0x4000,
                  (static_cast<uint32_t>(b >> 48) & 0x3FFF) | 0x8000, static_cast<uint64_t>(b & 0xFFFFFFFFFFFFu));
    row.Id = id;
    row.Kat = static_cast<int32_t>(random() % static_cast<uint64_t>(kats));
    row.Cents = static_cast<int64_t>(random() % 100000);
    row.Titel = kWords[random() % 12];
    const int words = 1 + static_cast<int>(random() % 6);
    for (int w = 0; w < words; ++w) row.Titel += std::string(" ") + kWords[random() % 12];
    row.Titel.resize(std::min<size_t>(row.Titel.size(), 60));
  }
  return rows;
}

// ---- Figures -------------------------------------------------------------------------------

struct Counters {
  int64_t Reads = 0;
  int64_t Writes = 0;
  int64_t Restarts = 0;
};

struct Figure {
  double Seconds = 0;
  int64_t Rows = 0;  // rows inserted, looked up or read
  Counters Cache;
  // What the check compares.
  int64_t Hits = 0;
  int64_t Sum = 0;
  bool RowsMatch = true;
};

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// ---- NIMBRA --------------------------------------------------------------------------------

class Nimbra {
 public:
  Nimbra(const std::string& Dir, int64_t CacheBytes, bool Synced) {
    // The budget: three fifths to the records, two to the index pages.
    const int64_t data = CacheBytes * 3 / 5;
    const int64_t index = CacheBytes - data;
    FEngine.SetMaxDataBufferSize(static_cast<int32_t>(std::min<int64_t>(data, INT32_MAX)));
    FEngine.SetMaxDataBufferCount(INT32_MAX);
    FEngine.SetMaxIndexBufferSize(static_cast<int32_t>(std::min<int64_t>(index, INT32_MAX)));
    FEngine.SetMaxIndexBufferCount(INT32_MAX);
    FEngine.Initialize("nimbra.lck");
    FSession = FEngine.StartDataSession();
    FSession->SetForceBufferFlush(Synced);
    FDirectory = FSession->OpenDataDirectory("Bench", Dir + "/", false, true, false);
  }
  ~Nimbra() {
    FCursor.reset();
    FSession->CloseDataDirectory(FDirectory, true);
    FEngine.CloseDataSession(FSession);
    FEngine.Reset();
  }

  void Create() {
    TDataTableDefinition definition;
    definition.IndexPageSize = kPageSize;
    definition.FieldDefinitions = {testkit::FieldDefinition(1, "Id", kTypeString, kSubTypeFixedChar, 38, kIdOffset),
                                   testkit::FieldDefinition(2, "Kat", kTypeInteger, 0, 0, kKatOffset),
                                   testkit::FieldDefinition(3, "Preis", kTypeFloat, 0, 0, kPreisOffset),
                                   testkit::FieldDefinition(4, "Titel", kTypeString, 0, 60, kTitelOffset)};
    TIndexDefinition& primary = definition.IndexDefinitions[0];
    primary.IndexName = "Primary";
    primary.KeyUnique = true;
    primary.KeyCompressionType = icFull;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    primary.KeySize = static_cast<uint16_t>(GetFieldKeySize(kTypeString, definition.FieldDefinitions[0].DataSize) + 1);
    TIndexDefinition& by_kat = definition.IndexDefinitions[1];
    by_kat.IndexName = "ByKat";
    by_kat.KeyFieldCount = 1;
    by_kat.KeyFields[0] = 2;
    by_kat.KeySize = static_cast<uint16_t>(GetFieldKeySize(kTypeInteger, definition.FieldDefinitions[1].DataSize) + 1 + 4);
    definition.NumberOfIndexes = 1;
    TDataTable* table = FDirectory->CreateDataTable(kTable, definition, false, false, false);
    FDirectory->CloseDataTable(table, false, false, false, false);
  }

  void Open(bool Exclusive) {
    FCursor = std::make_unique<TDataCursor>(*FDirectory, false);
    FCursor->SetTableName(kTable);
    FCursor->SetExclusive(Exclusive);
    FCursor->OpenCursor(false, false);
    FRecord.assign(FCursor->RecordSize(), 0);
    FOut.assign(FCursor->RecordSize(), 0);
    FKey.assign(kMaxKeySize, 0);
  }
  void Close() { FCursor.reset(); }

  Counters Snapshot() {
    TDataTable& table = FCursor->DataTable();
    return {int64_t{table.DataFile().Reads()} + table.IndexFile().Reads(),
            int64_t{table.DataFile().Writes()} + table.IndexFile().Writes(), FCursor->BTreeCounters().Restarts};
  }

  // The steps of an append this services cover, one operation
  // bracket per row; one flush at the end.
  void Load(const std::vector<Row>& Rows) {
    TDataCursor& c = *FCursor;
    TDataTable& table = c.DataTable();
    TDataFile& data = table.DataFile();
    TIndexFile& index = table.IndexFile();
    for (const Row& row : Rows) {
      Build(row);
      data.BeginOperation();
      index.BeginOperation();
      c.InternalSetIndexPos(0);
      c.GetKeyValues(FRecord.data(), FKey.data());
      if (c.KeyExists(FKey.data())) c.RaiseDuplicateKey();
      TRecord* record = nullptr;
      if (!c.AllocateRecord(record)) throw std::runtime_error("the table changed under an exclusive cursor");
      const int32_t number = record->OriginalNumber();
      FRecord[0] = 0;
      PutLEInt32(FRecord.data() + 1, 0);
      PutLEInt32(FRecord.data() + 5, data.NextRecordID());
      record->CopyBuffer(FRecord.data());
      record->SetHash(c.CalcRecordHash(record->Buffer()));
      c.PutRecord(record);
      c.IncRecordCount();
      c.InsertKey(FKey.data(), number);
      c.InternalSetIndexPos(1);
      c.GetKeyValues(FRecord.data(), FKey.data());
      c.InsertKey(FKey.data(), number);
      index.EndOperation();
      data.EndOperation();
    }
    c.InternalSetIndexPos(0);
    table.FlushBuffers(false, true, true, false, false);
  }

  // Find with the record copied out.
  Figure Lookups(const std::vector<Row>& Rows, const std::vector<size_t>& Picks) {
    TDataCursor& c = *FCursor;
    c.SetIndexPos(0);
    Figure f;
    const Counters before = Snapshot();
    const auto start = Clock::now();
    for (size_t pick : Picks) {
      std::fill(FRecord.begin(), FRecord.end(), 0);
      c.PutPhysicalField(1, FRecord.data(), reinterpret_cast<const uint8_t*>(Rows[pick].Id.c_str()), false);
      if (c.Find(false, FRecord.data(), 0, false, 0, FOut.data())) {
        ++f.Hits;
        f.RowsMatch = f.RowsMatch && Same(FOut.data(), Rows[pick]);
      }
    }
    f.Seconds = Since(start);
    f.Rows = static_cast<int64_t>(Picks.size());
    f.Cache = Minus(Snapshot(), before);
    return f;
  }

  // Each Kat value of Kats as a range, walked as GetNextRecord will walk
  // it, until Limit rows are read.
  Figure Ranges(const std::vector<int32_t>& Kats, int64_t Limit) {
    TDataCursor& c = *FCursor;
    c.SetIndexPos(1);
    Figure f;
    const Counters before = Snapshot();
    const auto start = Clock::now();
    std::vector<uint8_t> low(c.RecordSize(), 0), high(c.RecordSize(), 0);
    for (size_t k = 0; k < Kats.size() && f.Rows < Limit; ++k) {
      uint8_t kat[4];
      PutLEInt32(kat, Kats[k]);
      c.PutPhysicalField(2, low.data(), kat, false);
      c.PutPhysicalField(2, high.data(), kat, false);
      c.SetRange(false, low.data(), 1, high.data(), 1);
      c.ReadLockOrCheckChanges();
      c.GotoFirst();
      c.RefreshCurrentRecord(1);
      c.VerifyCurrentRecord(1);
      c.ReadUnlockTable();
      while (!c.IsEOF() && f.Rows < Limit && c.RecordCount() > 0) {
        std::memcpy(FOut.data(), c.CurrentRecordBuffer(), FOut.size());
        f.Sum += Cents(FOut.data());
        ++f.Rows;
        c.ReadLockOrCheckChanges();
        c.MoveBy(1);
        if (!c.IsEOF()) {
          c.RefreshCurrentRecord(1);
          c.VerifyCurrentRecord(1);
        }
        c.ReadUnlockTable();
      }
    }
    f.Seconds = Since(start);
    f.Cache = Minus(Snapshot(), before);
    c.ResetRange();
    return f;
  }

 private:
  static constexpr uint16_t kIdOffset = 25;
  static constexpr uint16_t kKatOffset = kIdOffset + 40;
  static constexpr uint16_t kPreisOffset = kKatOffset + 5;
  static constexpr uint16_t kTitelOffset = kPreisOffset + 9;

  void Build(const Row& R) {
    std::fill(FRecord.begin(), FRecord.end(), 0);
    uint8_t value[8];
    FCursor->PutPhysicalField(1, FRecord.data(), reinterpret_cast<const uint8_t*>(R.Id.c_str()), false);
    PutLEInt32(value, R.Kat);
    FCursor->PutPhysicalField(2, FRecord.data(), value, false);
    const double preis = R.Preis();
    std::memcpy(value, &preis, 8);
    FCursor->PutPhysicalField(3, FRecord.data(), value, false);
    FCursor->PutPhysicalField(4, FRecord.data(), reinterpret_cast<const uint8_t*>(R.Titel.c_str()), false);
  }

  int64_t Cents(const uint8_t* Record) {
    double preis = 0;
    bool blank = false;
    FCursor->GetPhysicalField(3, Record, reinterpret_cast<uint8_t*>(&preis), blank);
    return std::llround(preis * 100.0);
  }

  bool Same(const uint8_t* Record, const Row& R) {
    char text[64] = {};
    bool blank = false;
    FCursor->GetPhysicalField(1, Record, reinterpret_cast<uint8_t*>(text), blank);
    if (R.Id != text) return false;
    std::memset(text, 0, sizeof text);
    FCursor->GetPhysicalField(4, Record, reinterpret_cast<uint8_t*>(text), blank);
    int32_t kat = 0;
    FCursor->GetPhysicalField(2, Record, reinterpret_cast<uint8_t*>(&kat), blank);
    return R.Titel == text && R.Kat == kat && R.Cents == Cents(Record);
  }

  static Counters Minus(Counters A, Counters B) {
    return {A.Reads - B.Reads, A.Writes - B.Writes, static_cast<uint32_t>(A.Restarts - B.Restarts)};
  }

  TDataEngine FEngine;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FRecord, FOut, FKey;
};

// ---- SQLite --------------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite(const std::string& Path, int64_t CacheBytes, bool Synced) : FPath(Path), FCacheBytes(CacheBytes), FSynced(Synced) {}
  ~Sqlite() { Close(); }

  void Open() {
    if (sqlite3_open(FPath.c_str(), &FDb) != SQLITE_OK) Fail("open");
    Exec("PRAGMA page_size = " + std::to_string(kPageSize));
    Exec("PRAGMA cache_size = -" + std::to_string(FCacheBytes / 1024));
    Exec(std::string("PRAGMA synchronous = ") + (FSynced ? "FULL" : "OFF"));
  }
  void Close() {
    if (FDb != nullptr) sqlite3_close(FDb);
    FDb = nullptr;
  }
  void Create() {
    Exec("CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER, Preis REAL, Titel TEXT)");
    Exec("CREATE INDEX ByKat ON Artikel(Kat)");
  }

  void Load(const std::vector<Row>& Rows) {
    sqlite3_stmt* insert = Prepare("INSERT INTO Artikel VALUES (?, ?, ?, ?)");
    Exec("BEGIN");
    for (const Row& row : Rows) {
      sqlite3_bind_text(insert, 1, row.Id.c_str(), static_cast<int>(row.Id.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, row.Kat);
      sqlite3_bind_double(insert, 3, row.Preis());
      sqlite3_bind_text(insert, 4, row.Titel.c_str(), static_cast<int>(row.Titel.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }

  Figure Lookups(const std::vector<Row>& Rows, const std::vector<size_t>& Picks) {
    sqlite3_stmt* select = Prepare("SELECT Id, Kat, Preis, Titel FROM Artikel WHERE Id = ?");
    Figure f;
    const auto start = Clock::now();
    for (size_t pick : Picks) {
      const Row& row = Rows[pick];
      sqlite3_bind_text(select, 1, row.Id.c_str(), static_cast<int>(row.Id.size()), SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) {
        ++f.Hits;
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        const auto* titel = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
        f.RowsMatch = f.RowsMatch && row.Id == id && row.Kat == sqlite3_column_int(select, 1) &&
                      row.Cents == std::llround(sqlite3_column_double(select, 2) * 100.0) && row.Titel == titel;
      }
      sqlite3_reset(select);
    }
    f.Seconds = Since(start);
    f.Rows = static_cast<int64_t>(Picks.size());
    sqlite3_finalize(select);
    return f;
  }

  Figure Ranges(const std::vector<int32_t>& Kats, int64_t Limit) {
    sqlite3_stmt* select = Prepare("SELECT * FROM Artikel WHERE Kat BETWEEN ? AND ?");
    Figure f;
    const auto start = Clock::now();
    for (size_t k = 0; k < Kats.size() && f.Rows < Limit; ++k) {
      sqlite3_bind_int(select, 1, Kats[k]);
      sqlite3_bind_int(select, 2, Kats[k]);
      while (f.Rows < Limit && sqlite3_step(select) == SQLITE_ROW) {
        f.Sum += std::llround(sqlite3_column_double(select, 2) * 100.0);
        ++f.Rows;
      }
      sqlite3_reset(select);
    }
    f.Seconds = Since(start);
    sqlite3_finalize(select);
    return f;
  }

 private:
  [[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "sqlite %s: %s\n", What, sqlite3_errmsg(FDb));
    std::exit(2);
  }
  void Exec(const std::string& Sql) {
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(Sql.c_str());
  }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql, -1, &statement, nullptr) != SQLITE_OK) Fail(Sql);
    return statement;
  }

  std::string FPath;
  int64_t FCacheBytes;
  bool FSynced;
  sqlite3* FDb = nullptr;
};

// ---- The run -------------------------------------------------------------------------------

struct Options {
  std::vector<int32_t> Rows = {10000, 100000, 1000000};
  // 0: 512 MB, which holds the 10^6-row working set (16 MB with --check).
  int64_t CacheMB = 0;
  std::vector<bool> Synced = {false, true};
  std::string Dir;
  bool Check = false;
};

struct Result {
  Figure Nimbra, Sqlite;
};

void Print(const char* Workload, int32_t N, bool Synced, const Result& R) {
  const double ops = static_cast<double>(std::max<int64_t>(R.Nimbra.Rows, 1));
  std::printf("%-8s %9d %-8s %10.3f %10.3f %7.2f %9.3f %9.3f %9.3f %9.4f\n", Workload, N,
              Synced ? "synced" : "unsynced", R.Nimbra.Seconds, R.Sqlite.Seconds,
              R.Sqlite.Seconds > 0 ? R.Nimbra.Seconds / R.Sqlite.Seconds : 0.0, R.Nimbra.Seconds * 1e6 / ops,
              static_cast<double>(R.Nimbra.Cache.Reads) / ops, static_cast<double>(R.Nimbra.Cache.Writes) / ops,
              static_cast<double>(R.Nimbra.Cache.Restarts) / ops);
  std::fflush(stdout);
}

// Runs the three workloads at N rows; false when the engines disagree.
bool Run(const Options& O, int32_t N, bool Synced) {
  const std::string dir = O.Dir + "/n" + std::to_string(N) + (Synced ? "s" : "u");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const int64_t cache = O.CacheMB * 1024 * 1024;
  const std::vector<Row> rows = Generate(N, 20260101);
  std::mt19937_64 random(17);
  std::vector<size_t> picks(static_cast<size_t>(std::max(1, N / 10)));
  for (size_t& pick : picks) pick = random() % rows.size();
  std::vector<int32_t> kats(static_cast<size_t>(std::max(1, N / kRowsPerKat)));
  for (size_t k = 0; k < kats.size(); ++k) kats[k] = static_cast<int32_t>(k);
  std::shuffle(kats.begin(), kats.end(), random);
  const int64_t limit = std::max(1, N / 10);

  Result load, lookups, ranges;
  {
    Nimbra nimbra(dir, cache, Synced);
    nimbra.Create();
    nimbra.Open(true);
    const Counters before = nimbra.Snapshot();
    auto start = Clock::now();
    nimbra.Load(rows);
    load.Nimbra.Seconds = Since(start);
    load.Nimbra.Rows = N;
    const Counters after = nimbra.Snapshot();
    load.Nimbra.Cache = {after.Reads - before.Reads, after.Writes - before.Writes, after.Restarts - before.Restarts};
    nimbra.Close();
    nimbra.Open(false);
    lookups.Nimbra = nimbra.Lookups(rows, picks);
    ranges.Nimbra = nimbra.Ranges(kats, limit);
  }
  {
    Sqlite sqlite(dir + "/artikel.sqlite", cache, Synced);
    sqlite.Open();
    sqlite.Create();
    auto start = Clock::now();
    sqlite.Load(rows);
    load.Sqlite.Seconds = Since(start);
    load.Sqlite.Rows = N;
    sqlite.Close();
    sqlite.Open();
    lookups.Sqlite = sqlite.Lookups(rows, picks);
    ranges.Sqlite = sqlite.Ranges(kats, limit);
  }
  std::filesystem::remove_all(dir);

  if (!O.Check) {
    Print("insert", N, Synced, load);
    Print("lookup", N, Synced, lookups);
    Print("range", N, Synced, ranges);
  }
  bool agree = true;
  auto expect = [&](bool Condition, const char* What) {
    if (Condition) return;
    std::printf("N=%d %s: %s\n", N, Synced ? "synced" : "unsynced", What);
    agree = false;
  };
  expect(lookups.Nimbra.Hits == lookups.Nimbra.Rows, "a NIMBRA lookup missed");
  expect(lookups.Sqlite.Hits == lookups.Sqlite.Rows, "an SQLite lookup missed");
  expect(lookups.Nimbra.RowsMatch && lookups.Sqlite.RowsMatch, "a lookup read another row");
  expect(ranges.Nimbra.Rows == ranges.Sqlite.Rows, "the ranges' row counts differ");
  expect(ranges.Nimbra.Sum == ranges.Sqlite.Sum, "the ranges' sums differ");
  expect(ranges.Nimbra.Rows == limit, "the ranges read fewer rows than asked");
  return agree;
}

std::vector<int32_t> ParseRows(const std::string& Text) {
  std::vector<int32_t> rows;
  size_t start = 0;
  while (start <= Text.size()) {
    const size_t end = Text.find(',', start);
    rows.push_back(std::stoi(Text.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--check") {
      options.Check = true;
      options.Rows = {1000};
    } else if (arg == "--rows" && has_value) {
      options.Rows = ParseRows(argv[++i]);
    } else if (arg == "--cache-mb" && has_value) {
      options.CacheMB = std::stoll(argv[++i]);
    } else if (arg == "--durability" && has_value) {
      const std::string value = argv[++i];
      options.Synced = value == "synced" ? std::vector<bool>{true}
                       : value == "unsynced" ? std::vector<bool>{false}
                                             : std::vector<bool>{false, true};
    } else if (arg == "--dir" && has_value) {
      options.Dir = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: table_cursor [--rows N,N,...] [--cache-mb M] [--durability unsynced|synced|both]\n"
                   "                    [--dir PATH] [--check]\n");
      return 2;
    }
  }
  if (options.CacheMB <= 0) options.CacheMB = options.Check ? 16 : 512;
  bool own_dir = false;
  if (options.Dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "table_cursor.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    options.Dir = pattern;
    own_dir = true;
  }
  if (!options.Check) {
    std::printf("cache budget %" PRId64 " MB each; index pages %d bytes; times in seconds\n", options.CacheMB, kPageSize);
    std::printf("%-8s %9s %-8s %10s %10s %7s %9s %9s %9s %9s\n", "workload", "N", "durable", "NIMBRA", "SQLite",
                "ratio", "us/row", "reads/op", "writes/op", "restarts");
  }
  bool agree = true;
  try {
    for (int32_t n : options.Rows)
      for (bool synced : options.Synced) agree = Run(options, n, synced) && agree;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "table_cursor: %s\n", error.what());
    agree = false;
  }
  if (own_dir) std::filesystem::remove_all(options.Dir);
  if (options.Check) std::printf(agree ? "both engines found the same rows\n" : "the engines disagree\n");
  return agree ? 0 : 1;
}
