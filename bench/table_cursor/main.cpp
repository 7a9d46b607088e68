// The cursor's record operations and B-tree work beside SQLite on one
// table, "Artikel", with the same rows from one seeded generator in both
// engines:
//   NIMBRA  Id CHAR(38) GUID text, the unique primary key, fully compressed;
//           Kat INTEGER (about 1,000 rows per value) with the non-unique
//           index "ByKat"; Preis FLOAT; Titel VARCHAR(60)
//   SQLite  CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER,
//           Preis REAL, Titel TEXT); CREATE INDEX ByKat ON Artikel(Kat)
// Workloads at each N:
//   insert     N rows by AppendRecord on an exclusive cursor / one SQLite
//              transaction
//   insert-ac  N rows by AppendRecord in autocommit on a shared cursor / one
//              SQLite transaction per row (synced only up to 10^4 rows)
//   lookup     N/10 point lookups by Id, the record read by GetCurrentRecord
//   range      ranges of one Kat value on "ByKat", walked by GetNextRecord,
//              until N/10 rows are read
//   modify     N/10 changes of Preis (no index), found by Id
//   modify-key N/10 changes of Kat (the key of "ByKat"), found by Id
//   delete     N/10 rows deleted by Id
//   scan       then a full scan: NIMBRA in Id order, SQLite in storage order
//              (no ORDER BY): two different walks, the line kept as it was
//   scan-file  the same scan with both in storage order: NIMBRA in physical
//              order (no index), SQLite without ORDER BY
//   scan-key   the same scan with both in Id order: NIMBRA along its primary
//              index, SQLite ORDER BY Id (its key's index, each row fetched
//              by rowid)
// (the changes on an exclusive cursor / in one SQLite transaction), and
// once, with N the value's size: BLOB writes and reads of values of 1 KiB,
// 64 KiB and 1 MiB (32 MiB of each), "blob-w0"/"blob-r0" with compression
// 0 beside an SQLite BLOB column, "blob-w6"/"blob-r6" with compression 6
// (NIMBRA alone). Unsynced (no forced flush, synchronous=OFF) and synced
// (forced flush, synchronous=FULL); the same cache budget for both.
//
//   table_cursor [--rows N,N,...] [--cache-mb M] [--durability unsynced|synced|both]
//                [--dir PATH] [--no-blobs] [--blobs] [--runs R] [--check]
//
// --runs: R runs of every workload (3 unless given), each line the median
// of NIMBRA's and of SQLite's times apart (the counters of the last run).
// --no-blobs leaves the BLOB lines out (the row workloads alone, for
// repeated runs); --blobs runs the BLOB lines alone.
//
// Prints, per workload, N and durability: NIMBRA's time, SQLite's, their
// ratio, NIMBRA's microseconds per row and its cache reads, writes and
// B-tree restarts per operation. --check runs 1,000 rows and exits 1 when
// the engines disagree (a lookup that misses or reads another row, a range
// whose row count or sum differs, the rows after the modify and delete
// lines, a BLOB read back); it asserts no time.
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

#include "bench/common/durability.h"
#include "bench/common/median.h"
#include "bench/common/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/btree_counters.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/field_definition.h"

#include "bench/common/guid_text.h"

namespace {

using namespace nimbra;
using Clock = std::chrono::steady_clock;

constexpr const char* kTable = "Artikel";
constexpr int32_t kPageSize = 4096;
constexpr int32_t kRowsPerKat = 1000;
// BLOB blocks as large as the index pages (the format's default of 512
// bytes makes a 1 MiB value a chain of 2,100 blocks: writes 1.3 to 4 times,
// reads 4 to 8 times slower in one run).
constexpr int32_t kBlobBlockSize = 4096;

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
    row.Id = bench::RandomGuidText(random);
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
  uint64_t Digest = 0;
  bool RowsMatch = true;
};

// FNV-1a over a row's Id, Kat and Preis in cents.
uint64_t Mix(uint64_t Digest, const char* Id, int32_t Kat, int64_t Cents) {
  uint64_t h = Digest == 0 ? 14695981039346656037u : Digest;
  auto add = [&h](const void* Bytes, size_t Count) {
    for (size_t i = 0; i < Count; ++i) h = (h ^ static_cast<const uint8_t*>(Bytes)[i]) * 1099511628211u;
  };
  add(Id, std::strlen(Id));
  add(&Kat, sizeof Kat);
  add(&Cents, sizeof Cents);
  return h;
}

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// ---- NIMBRA --------------------------------------------------------------------------------

class Nimbra {
 public:
  Nimbra(const std::string& Dir, int64_t CacheBytes, bool Synced) {
    // The budget: three fifths to the records, two to the index pages; the
    // BLOB lines, where the BLOB file holds nearly all bytes, give it the
    // whole budget.
    const int64_t data = CacheBytes * 3 / 5;
    const int64_t index = CacheBytes - data;
    FEngine.SetMaxDataBufferSize(static_cast<int32_t>(std::min<int64_t>(data, INT32_MAX)));
    FEngine.SetMaxDataBufferCount(INT32_MAX);
    FEngine.SetMaxIndexBufferSize(static_cast<int32_t>(std::min<int64_t>(index, INT32_MAX)));
    FEngine.SetMaxIndexBufferCount(INT32_MAX);
    FEngine.SetMaxBlobBufferSize(static_cast<int32_t>(std::min<int64_t>(CacheBytes, INT32_MAX)));
    FEngine.SetMaxBlobBufferCount(INT32_MAX);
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

  void Create(const char* Table = kTable) {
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
    TDataTable* table = FDirectory->CreateDataTable(Table, definition, false, false, false);
    FDirectory->CloseDataTable(table, false, false, false, false);
  }

  void Open(bool Exclusive, const char* Table = kTable) {
    FCursor = std::make_unique<TDataCursor>(*FDirectory, false);
    FCursor->SetTableName(Table);
    FCursor->SetExclusive(Exclusive);
    FCursor->OpenCursor(false, false);
    FRecord.assign(FCursor->RecordSize(), 0);
    FOut.assign(FCursor->RecordSize(), 0);
    FKey.assign(kMaxKeySize, 0);
  }
  void Close() { FCursor.reset(); }

  Counters Snapshot() {
    TDataTable& table = FCursor->DataTable();
    return {int64_t{table.DataFile().Reads()} + table.IndexFile().Reads() + table.BlobFile().Reads(),
            int64_t{table.DataFile().Writes()} + table.IndexFile().Writes() + table.BlobFile().Writes(),
            FCursor->BTreeCounters().Restarts};
  }

  // AppendRecord for each row; on an exclusive cursor one flush at the
  // end, on a shared one each append flushes itself.
  void Load(const std::vector<Row>& Rows) {
    for (const Row& row : Rows) {
      Build(row);
      FCursor->AppendRecord(FRecord.data());
    }
    Flush();
  }

  // Find with the record read by GetCurrentRecord.
  Figure Lookups(const std::vector<Row>& Rows, const std::vector<size_t>& Picks) {
    return EachFound(Rows, Picks, false,
                     [&](Figure& f, const Row& R) { f.RowsMatch = f.RowsMatch && Same(FOut.data(), R); });
  }

  // Each Kat value of Kats as a range walked by GetNextRecord until Limit
  // rows are read.
  Figure Ranges(const std::vector<int32_t>& Kats, int64_t Limit) {
    TDataCursor& c = *FCursor;
    c.SetIndexPos(1);
    std::vector<uint8_t> low(c.RecordSize(), 0), high(c.RecordSize(), 0);
    Figure figure = Timed(0, [&](Figure& f) {
      for (size_t k = 0; k < Kats.size() && f.Rows < Limit; ++k) {
        uint8_t kat[4];
        PutLEInt32(kat, Kats[k]);
        c.PutPhysicalField(2, low.data(), kat, false);
        c.PutPhysicalField(2, high.data(), kat, false);
        c.SetRange(false, low.data(), 1, high.data(), 1);
        c.SetToBegin();
        while (f.Rows < Limit && c.GetNextRecord(FOut.data()) == kRecordRead) {
          f.Sum += Cents(FOut.data());
          ++f.Rows;
        }
      }
    });
    c.ResetRange();
    return figure;
  }

  // The rows Picks found by Id and changed: Preis + 0.01, or (Key) Kat + 1.
  Figure Modify(const std::vector<Row>& Rows, const std::vector<size_t>& Picks, bool Key) {
    TDataCursor& c = *FCursor;
    return EachFound(Rows, Picks, true, [&](Figure&, const Row&) {
      uint8_t value[8];
      if (Key) {
        int32_t kat = 0;
        bool blank = false;
        c.GetPhysicalField(2, FOut.data(), reinterpret_cast<uint8_t*>(&kat), blank);
        PutLEInt32(value, kat + 1);
        c.PutPhysicalField(2, FOut.data(), value, false);
      } else {
        const double preis = static_cast<double>(Cents(FOut.data()) + 1) / 100.0;
        std::memcpy(value, &preis, 8);
        c.PutPhysicalField(3, FOut.data(), value, false);
      }
      c.ModifyRecord(FOut.data());
    });
  }

  Figure Delete(const std::vector<Row>& Rows, const std::vector<size_t>& Picks) {
    return EachFound(Rows, Picks, false, [&](Figure&, const Row&) { FCursor->DeleteRecord(FOut.data()); });
  }

  // Every row in Id order (Physical: in physical order): the count, the
  // sum of Preis and (Digest) a digest of each row's Id, Kat and Preis.
  Figure Scan(bool Digest, bool Physical = false) {
    TDataCursor& c = *FCursor;
    c.SetIndexPos(Physical ? kNoIndexPos : 0);
    return Timed(0, [&](Figure& f) {
      c.SetToBegin();
      while (c.GetNextRecord(FOut.data()) == kRecordRead) {
        ++f.Rows;
        f.Sum += Cents(FOut.data());
        if (!Digest) continue;
        char id[64] = {};
        int32_t kat = 0;
        bool blank = false;
        c.GetPhysicalField(1, FOut.data(), reinterpret_cast<uint8_t*>(id), blank);
        c.GetPhysicalField(2, FOut.data(), reinterpret_cast<uint8_t*>(&kat), blank);
        f.Digest = Mix(f.Digest, id, kat, Cents(FOut.data()));
      }
    });
  }

  // ---- BLOBs: table "Dokument", Id integer (unique key), Inhalt BLOB ----
  void CreateBlobTable(uint8_t Compression) {
    TDataTableDefinition definition;
    definition.IndexPageSize = kPageSize;
    definition.BlobBlockSize = kBlobBlockSize;
    definition.FieldDefinitions = {testkit::FieldDefinition(1, "Id", kTypeInteger, 0, 0, 25),
                                   testkit::FieldDefinition(2, "Inhalt", kTypeBlob, 0, 0, 30)};
    definition.FieldDefinitions[1].Compression = Compression;
    TIndexDefinition& primary = definition.IndexDefinitions[0];
    primary.IndexName = "Primary";
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    primary.KeySize = static_cast<uint16_t>(GetFieldKeySize(kTypeInteger, definition.FieldDefinitions[0].DataSize) + 1);
    TDataTable* table = FDirectory->CreateDataTable(kBlobTable, definition, false, false, false);
    FDirectory->CloseDataTable(table, false, false, false, false);
  }
  void OpenBlobTable() { Open(true, kBlobTable); }

  Figure WriteBlobs(const std::vector<std::string>& Values) {
    TDataCursor& c = *FCursor;
    return Timed(static_cast<int64_t>(Values.size()), [&](Figure&) {
      for (size_t i = 0; i < Values.size(); ++i) {
        std::fill(FRecord.begin(), FRecord.end(), 0);
        uint8_t id[4];
        PutLEInt32(id, static_cast<int32_t>(i + 1));
        c.PutPhysicalField(1, FRecord.data(), id, false);
        int32_t size = 0;
        c.OpenBlob(2, FRecord.data(), kBlobReadWrite, true, false, size);
        c.PutBlob(2, FRecord.data(), 0, reinterpret_cast<const uint8_t*>(Values[i].data()),
                  static_cast<int32_t>(Values[i].size()), true);
        c.AppendRecord(FRecord.data());
        c.FreeAllBlobs(true);
      }
      Flush();
    });
  }

  // Every value in Id order, read whole; Hits counts those equal to Values.
  Figure ReadBlobs(const std::vector<std::string>& Values) {
    TDataCursor& c = *FCursor;
    c.SetIndexPos(0);
    std::string value;
    return Timed(static_cast<int64_t>(Values.size()), [&](Figure& f) {
      c.SetToBegin();
      for (size_t i = 0; c.GetNextRecord(FOut.data()) == kRecordRead; ++i) {
        int32_t size = 0;
        c.OpenBlob(2, FOut.data(), kBlobRead, true, false, size);
        value.resize(static_cast<size_t>(size));
        int32_t got = 0;
        c.GetBlob(2, FOut.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, true);
        c.FreeBlob(2, FOut.data(), true, false);
        f.Hits += i < Values.size() && got == size && value == Values[i];
      }
    });
  }

 private:
  static constexpr const char* kBlobTable = "Dokument";
  static constexpr uint16_t kIdOffset = 25;

  // The exclusive cursor's buffers written (a shared cursor's change has
  // written them already).
  void Flush() { FCursor->DataTable().FlushBuffers(false, true, true, true, false); }

  bool Seek(const std::string& Id) {
    std::fill(FRecord.begin(), FRecord.end(), 0);
    FCursor->PutPhysicalField(1, FRecord.data(), reinterpret_cast<const uint8_t*>(Id.c_str()), false);
    return FCursor->Find(false, FRecord.data(), 0, false, 0, nullptr);
  }

  // Step for each pick's row, found by Id on the primary index and read
  // into FOut by GetCurrentRecord (LockIt: for an edit), timed; Hits counts
  // the rows found. An exclusive cursor's changes are flushed at the end.
  template <typename Step>
  Figure EachFound(const std::vector<Row>& Rows, const std::vector<size_t>& Picks, bool LockIt, Step Do) {
    TDataCursor& c = *FCursor;
    c.SetIndexPos(0);
    return Timed(static_cast<int64_t>(Picks.size()), [&](Figure& f) {
      for (size_t pick : Picks) {
        if (!Seek(Rows[pick].Id) || c.GetCurrentRecord(FOut.data(), LockIt) != kRecordRead) continue;
        ++f.Hits;
        Do(f, Rows[pick]);
      }
      if (FCursor->Exclusive()) Flush();
    });
  }

  template <typename Work>
  Figure Timed(int64_t Rows, Work Do) {
    Figure f;
    f.Rows = Rows;
    const Counters before = Snapshot();
    const auto start = Clock::now();
    Do(f);
    f.Seconds = Since(start);
    f.Cache = Minus(Snapshot(), before);
    return f;
  }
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
    FPeer = std::make_unique<bench::SqlitePeer>(FPath, bench::SqlitePeerOptions{.CacheBytes = FCacheBytes,
                                                                                .Synced = FSynced,
                                                                                .PageSize = kPageSize,
                                                                                .RemoveExisting = false});
    FDb = FPeer->Handle();
  }
  void Close() {
    FPeer.reset();
    FDb = nullptr;
  }
  void Create() {
    Exec("CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER, Preis REAL, Titel TEXT)");
    Exec("CREATE INDEX ByKat ON Artikel(Kat)");
  }

  // One transaction, or (Autocommit) one per row.
  void Load(const std::vector<Row>& Rows, bool Autocommit = false) {
    sqlite3_stmt* insert = Prepare("INSERT INTO Artikel VALUES (?, ?, ?, ?)");
    if (!Autocommit) Exec("BEGIN");
    for (const Row& row : Rows) {
      sqlite3_bind_text(insert, 1, row.Id.c_str(), static_cast<int>(row.Id.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, row.Kat);
      sqlite3_bind_double(insert, 3, row.Preis());
      sqlite3_bind_text(insert, 4, row.Titel.c_str(), static_cast<int>(row.Titel.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(insert);
    }
    if (!Autocommit) Exec("COMMIT");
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

  // One statement per pick, bound to the pick's Id, in one transaction.
  Figure Changes(const char* Sql, const std::vector<Row>& Rows, const std::vector<size_t>& Picks) {
    sqlite3_stmt* change = Prepare(Sql);
    Figure f;
    const auto start = Clock::now();
    Exec("BEGIN");
    for (size_t pick : Picks) {
      sqlite3_bind_text(change, 1, Rows[pick].Id.c_str(), static_cast<int>(Rows[pick].Id.size()), SQLITE_STATIC);
      if (sqlite3_step(change) != SQLITE_DONE) Fail(Sql);
      f.Hits += sqlite3_changes(FDb);
      sqlite3_reset(change);
    }
    Exec("COMMIT");
    f.Seconds = Since(start);
    f.Rows = static_cast<int64_t>(Picks.size());
    sqlite3_finalize(change);
    return f;
  }

  // In storage order, or (ById) ORDER BY Id; Digest as NIMBRA's.
  Figure Scan(bool Digest, bool ById) {
    sqlite3_stmt* select =
        Prepare(ById ? "SELECT Id, Kat, Preis FROM Artikel ORDER BY Id" : "SELECT Id, Kat, Preis FROM Artikel");
    Figure f;
    const auto start = Clock::now();
    while (sqlite3_step(select) == SQLITE_ROW) {
      ++f.Rows;
      const int64_t cents = std::llround(sqlite3_column_double(select, 2) * 100.0);
      f.Sum += cents;
      if (Digest)
        f.Digest = Mix(f.Digest, reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                       sqlite3_column_int(select, 1), cents);
    }
    f.Seconds = Since(start);
    sqlite3_finalize(select);
    return f;
  }

  Figure WriteBlobs(const std::vector<std::string>& Values) {
    Exec("CREATE TABLE Dokument(Id INTEGER PRIMARY KEY, Inhalt BLOB)");
    sqlite3_stmt* insert = Prepare("INSERT INTO Dokument VALUES (?, ?)");
    Figure f;
    const auto start = Clock::now();
    Exec("BEGIN");
    for (size_t i = 0; i < Values.size(); ++i) {
      sqlite3_bind_int(insert, 1, static_cast<int>(i + 1));
      sqlite3_bind_blob(insert, 2, Values[i].data(), static_cast<int>(Values[i].size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    f.Seconds = Since(start);
    f.Rows = static_cast<int64_t>(Values.size());
    sqlite3_finalize(insert);
    return f;
  }

  Figure ReadBlobs(const std::vector<std::string>& Values) {
    sqlite3_stmt* select = Prepare("SELECT Inhalt FROM Dokument ORDER BY Id");
    Figure f;
    std::string value;
    const auto start = Clock::now();
    for (size_t i = 0; sqlite3_step(select) == SQLITE_ROW; ++i) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, 0));
      value.assign(bytes, static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      f.Hits += i < Values.size() && value == Values[i];
    }
    f.Seconds = Since(start);
    f.Rows = static_cast<int64_t>(Values.size());
    sqlite3_finalize(select);
    return f;
  }

 private:
  [[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "sqlite %s: %s\n", What, sqlite3_errmsg(FDb));
    std::exit(2);
  }
  void Exec(const std::string& Sql) { FPeer->Exec(Sql); }
  sqlite3_stmt* Prepare(const char* Sql) { return FPeer->Prepare(Sql); }

  std::string FPath;
  int64_t FCacheBytes;
  bool FSynced;
  std::unique_ptr<bench::SqlitePeer> FPeer;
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
  bool Blobs = true;
  bool BlobsOnly = false;
  int Runs = 3;
};

struct Result {
  Figure Nimbra, Sqlite;
  bool HasSqlite = true;
};

void Print(const char* Workload, int64_t N, bool Synced, const Result& R) {
  const double ops = static_cast<double>(std::max<int64_t>(R.Nimbra.Rows, 1));
  char sqlite[16] = "         -", ratio[16] = "      -";
  if (R.HasSqlite) {
    std::snprintf(sqlite, sizeof sqlite, "%10.3f", R.Sqlite.Seconds);
    std::snprintf(ratio, sizeof ratio, "%7.2f", R.Sqlite.Seconds > 0 ? R.Nimbra.Seconds / R.Sqlite.Seconds : 0.0);
  }
  std::printf("%-10s %9" PRId64 " %-8s %10.3f %s %s %9.3f %9.3f %9.3f %9.4f\n", Workload, N,
              Synced ? "synced" : "unsynced", R.Nimbra.Seconds, sqlite, ratio, R.Nimbra.Seconds * 1e6 / ops,
              static_cast<double>(R.Nimbra.Cache.Reads) / ops, static_cast<double>(R.Nimbra.Cache.Writes) / ops,
              static_cast<double>(R.Nimbra.Cache.Restarts) / ops);
  std::fflush(stdout);
}

class Agreement {
 public:
  Agreement(int64_t N, bool Synced) : FN(N), FSynced(Synced) {}
  void Expect(bool Condition, const char* What) {
    if (Condition) return;
    std::printf("N=%" PRId64 " %s: %s\n", FN, FSynced ? "synced" : "unsynced", What);
    FAgree = false;
  }
  bool Agree() const { return FAgree; }

 private:
  int64_t FN;
  bool FSynced;
  bool FAgree = true;
};

// A printed line: a workload at N rows (a BLOB line: at N bytes a value).
struct Line {
  std::string Workload;
  int64_t N = 0;
  Result R;
};
using Lines = std::vector<Line>;

// Runs Once O.Runs times and prints the median lines; false when the
// engines disagreed in any run.
template <typename TOnce>
bool RunRepeated(const Options& O, bool Synced, TOnce Once) {
  std::vector<Lines> runs(static_cast<size_t>(O.Runs));
  bool agree = true;
  for (Lines& lines : runs) agree = Once(lines) && agree;
  if (!O.Check)
    for (const Line& line : bench::MedianLines(
             runs, [](auto& L) -> auto& { return L.R.Nimbra.Seconds; }, [](auto& L) -> auto& { return L.R.Sqlite.Seconds; }))
      Print(line.Workload.c_str(), line.N, Synced, line.R);
  return agree;
}

std::string Folder(const Options& O, const std::string& Name) {
  const std::string dir = O.Dir + "/" + Name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// One run of the workloads on "Artikel" at N rows, its lines added to Out;
// false when the engines disagree.
bool RunOnce(const Options& O, int32_t N, bool Synced, Lines& Out) {
  const std::string dir = Folder(O, "n" + std::to_string(N) + (Synced ? "s" : "u"));
  const int64_t cache = O.CacheMB * 1024 * 1024;
  const std::vector<Row> rows = Generate(N, 20260101);
  std::mt19937_64 random(17);
  std::vector<size_t> picks(static_cast<size_t>(std::max(1, N / 10)));
  for (size_t& pick : picks) pick = random() % rows.size();
  std::vector<size_t> doomed(rows.size());
  for (size_t i = 0; i < doomed.size(); ++i) doomed[i] = i;
  std::shuffle(doomed.begin(), doomed.end(), random);
  doomed.resize(picks.size());
  std::vector<int32_t> kats(static_cast<size_t>(std::max(1, N / kRowsPerKat)));
  for (size_t k = 0; k < kats.size(); ++k) kats[k] = static_cast<int32_t>(k);
  std::shuffle(kats.begin(), kats.end(), random);
  const int64_t limit = std::max(1, N / 10);
  // Every row syncs in both engines: only the smallest N.
  const bool autocommit = !Synced || N <= 10000;

  Result load, load_ac, lookups, ranges, modify, modify_key, removal, scan, scan_file, scan_key, after_modify;
  Figure after_delete_nimbra, after_delete_sqlite;
  {
    Nimbra nimbra(dir, cache, Synced);
    nimbra.Create();
    nimbra.Open(true);
    auto start = Clock::now();
    const Counters before = nimbra.Snapshot();
    nimbra.Load(rows);
    load.Nimbra.Seconds = Since(start);
    load.Nimbra.Rows = N;
    const Counters after = nimbra.Snapshot();
    load.Nimbra.Cache = {after.Reads - before.Reads, after.Writes - before.Writes, after.Restarts - before.Restarts};
    nimbra.Close();
    nimbra.Open(false);
    lookups.Nimbra = nimbra.Lookups(rows, picks);
    ranges.Nimbra = nimbra.Ranges(kats, limit);
    nimbra.Close();
    nimbra.Open(true);
    modify.Nimbra = nimbra.Modify(rows, picks, false);
    modify_key.Nimbra = nimbra.Modify(rows, picks, true);
    if (O.Check) after_modify.Nimbra = nimbra.Scan(true);
    removal.Nimbra = nimbra.Delete(rows, doomed);
    scan.Nimbra = nimbra.Scan(false);
    scan_file.Nimbra = nimbra.Scan(O.Check, true);
    scan_key.Nimbra = nimbra.Scan(O.Check);
    if (O.Check) after_delete_nimbra = nimbra.Scan(true);
    nimbra.Close();
    if (autocommit) {
      nimbra.Create("ArtikelAC");
      nimbra.Open(false, "ArtikelAC");
      start = Clock::now();
      nimbra.Load(rows);
      load_ac.Nimbra.Seconds = Since(start);
      load_ac.Nimbra.Rows = N;
    }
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
    modify.Sqlite = sqlite.Changes("UPDATE Artikel SET Preis = ROUND(Preis * 100 + 1) / 100 WHERE Id = ?", rows, picks);
    modify_key.Sqlite = sqlite.Changes("UPDATE Artikel SET Kat = Kat + 1 WHERE Id = ?", rows, picks);
    if (O.Check) after_modify.Sqlite = sqlite.Scan(true, true);
    removal.Sqlite = sqlite.Changes("DELETE FROM Artikel WHERE Id = ?", rows, doomed);
    scan.Sqlite = sqlite.Scan(false, false);
    scan_file.Sqlite = sqlite.Scan(O.Check, false);
    scan_key.Sqlite = sqlite.Scan(O.Check, true);
    if (O.Check) after_delete_sqlite = sqlite.Scan(true, true);
    sqlite.Close();
    if (autocommit) {
      Sqlite ac(dir + "/artikel_ac.sqlite", cache, Synced);
      ac.Open();
      ac.Create();
      start = Clock::now();
      ac.Load(rows, true);
      load_ac.Sqlite.Seconds = Since(start);
      load_ac.Sqlite.Rows = N;
    }
  }
  std::filesystem::remove_all(dir);

  Out.push_back({"insert", N, load});
  if (autocommit) Out.push_back({"insert-ac", N, load_ac});
  for (const auto& [name, result] : {std::pair<const char*, const Result&>{"lookup", lookups},
                                     {"range", ranges},
                                     {"modify", modify},
                                     {"modify-key", modify_key},
                                     {"delete", removal},
                                     {"scan", scan},
                                     {"scan-file", scan_file},
                                     {"scan-key", scan_key}})
    Out.push_back({name, N, result});
  Agreement check(N, Synced);
  check.Expect(lookups.Nimbra.Hits == lookups.Nimbra.Rows, "a NIMBRA lookup missed");
  check.Expect(lookups.Sqlite.Hits == lookups.Sqlite.Rows, "an SQLite lookup missed");
  check.Expect(lookups.Nimbra.RowsMatch && lookups.Sqlite.RowsMatch, "a lookup read another row");
  check.Expect(ranges.Nimbra.Rows == ranges.Sqlite.Rows, "the ranges' row counts differ");
  check.Expect(ranges.Nimbra.Sum == ranges.Sqlite.Sum, "the ranges' sums differ");
  check.Expect(ranges.Nimbra.Rows == limit, "the ranges read fewer rows than asked");
  check.Expect(modify.Nimbra.Hits == modify.Sqlite.Hits && modify_key.Nimbra.Hits == modify_key.Sqlite.Hits,
               "the modifies found different rows");
  check.Expect(removal.Nimbra.Hits == limit && removal.Sqlite.Hits == limit, "a delete missed its row");
  for (const Result* each : {&scan, &scan_file, &scan_key}) {
    check.Expect(each->Nimbra.Rows == N - limit && each->Sqlite.Rows == N - limit, "the scan's row count is wrong");
    check.Expect(each->Nimbra.Sum == each->Sqlite.Sum, "the scans' sums differ");
  }
  if (O.Check) {
    check.Expect(after_modify.Nimbra.Digest == after_modify.Sqlite.Digest, "the rows differ after the modifies");
    check.Expect(after_delete_nimbra.Digest == after_delete_sqlite.Digest, "the rows differ after the delete");
    check.Expect(scan_file.Nimbra.Digest == scan_file.Sqlite.Digest, "the storage-order scans differ");
    check.Expect(scan_key.Nimbra.Digest == scan_key.Sqlite.Digest, "the Id-order scans differ");
  }
  return check.Agree();
}

// Text-like values (words, so that compression has work) of Size bytes.
std::vector<std::string> BlobValues(size_t Size, size_t Count) {
  static constexpr const char* kWords[] = {"Eiche ", "Buche ", "massiv ", "geoelt ", "Tisch ", "Stuhl ",
                                           "Kiefer ", "lackiert ", "Nussbaum ", "furniert "};
  std::mt19937_64 random(Size);
  std::vector<std::string> values(Count);
  for (std::string& value : values) {
    value.reserve(Size + 16);
    while (value.size() < Size) {
      value += kWords[random() % 10];
      if (random() % 8 == 0) value += std::to_string(random() % 100000) + " ";
    }
    value.resize(Size);
  }
  return values;
}

bool Run(const Options& O, int32_t N, bool Synced) {
  return RunRepeated(O, Synced, [&](Lines& Out) { return RunOnce(O, N, Synced, Out); });
}

// One run of the BLOB lines: 32 MiB of values of each size (1 MiB with
// --check), written and read back whole.
bool RunBlobsOnce(const Options& O, bool Synced, Lines& Out) {
  const int64_t cache = O.CacheMB * 1024 * 1024;
  const size_t volume = O.Check ? size_t{1} << 20 : size_t{32} << 20;
  Agreement check(0, Synced);
  for (const size_t size : {size_t{1} << 10, size_t{64} << 10, size_t{1} << 20}) {
    const std::vector<std::string> values = BlobValues(size, std::max<size_t>(1, volume / size));
    for (const uint8_t compression : {uint8_t{0}, uint8_t{6}}) {
      const std::string dir = Folder(O, "blob" + std::to_string(size) + "c" + std::to_string(compression));
      Result write, read;
      write.HasSqlite = read.HasSqlite = compression == 0;
      {
        Nimbra nimbra(dir, cache, Synced);
        nimbra.CreateBlobTable(compression);
        nimbra.OpenBlobTable();
        write.Nimbra = nimbra.WriteBlobs(values);
        nimbra.Close();
        nimbra.OpenBlobTable();
        read.Nimbra = nimbra.ReadBlobs(values);
      }
      if (compression == 0) {
        Sqlite sqlite(dir + "/blob.sqlite", cache, Synced);
        sqlite.Open();
        write.Sqlite = sqlite.WriteBlobs(values);
        sqlite.Close();
        sqlite.Open();
        read.Sqlite = sqlite.ReadBlobs(values);
        check.Expect(read.Sqlite.Hits == static_cast<int64_t>(values.size()), "an SQLite BLOB read back differs");
      }
      std::filesystem::remove_all(dir);
      check.Expect(read.Nimbra.Hits == static_cast<int64_t>(values.size()), "a NIMBRA BLOB read back differs");
      Out.push_back({compression == 0 ? "blob-w0" : "blob-w6", static_cast<int64_t>(size), write});
      Out.push_back({compression == 0 ? "blob-r0" : "blob-r6", static_cast<int64_t>(size), read});
    }
  }
  return check.Agree();
}

bool RunBlobs(const Options& O, bool Synced) {
  return RunRepeated(O, Synced, [&](Lines& Out) { return RunBlobsOnce(O, Synced, Out); });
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
    } else if (arg == "--blobs") {
      options.BlobsOnly = true;
    } else if (arg == "--rows" && has_value) {
      options.Rows = ParseRows(argv[++i]);
    } else if (arg == "--cache-mb" && has_value) {
      options.CacheMB = std::stoll(argv[++i]);
    } else if (arg == "--durability" && has_value) {
      options.Synced = bench::DurabilityChoice(argv[++i]);
    } else if (arg == "--dir" && has_value) {
      options.Dir = argv[++i];
    } else if (arg == "--no-blobs") {
      options.Blobs = false;
    } else if (arg == "--runs" && has_value) {
      options.Runs = std::max(1, std::stoi(argv[++i]));
    } else {
      const bool help = arg == "--help" || arg == "-h";
      std::fprintf(help ? stdout : stderr,
                   "usage: table_cursor [--rows N,N,...] [--cache-mb M] [--durability unsynced|synced|both]\n"
                   "                    [--dir PATH] [--no-blobs] [--blobs] [--runs R] [--check]\n");
      return help ? 0 : 2;
    }
  }
  if (options.CacheMB <= 0) options.CacheMB = options.Check ? 16 : 512;
  if (options.Check) options.Runs = 1;
  bool own_dir = false;
  if (options.Dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "table_cursor.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    options.Dir = pattern;
    own_dir = true;
  }
  if (!options.Check) {
    std::printf("cache budget %" PRId64 " MB each; index pages %d bytes; times in seconds, median of %d runs\n",
                options.CacheMB, kPageSize, options.Runs);
    std::printf("%-10s %9s %-8s %10s %10s %7s %9s %9s %9s %9s\n", "workload", "N", "durable", "NIMBRA", "SQLite",
                "ratio", "us/row", "reads/op", "writes/op", "restarts");
  }
  bool agree = true;
  try {
    if (!options.BlobsOnly)
      for (int32_t n : options.Rows)
        for (bool synced : options.Synced) agree = Run(options, n, synced) && agree;
    if (options.Blobs)
      for (bool synced : options.Synced) agree = RunBlobs(options, synced) && agree;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "table_cursor: %s\n", error.what());
    agree = false;
  }
  if (own_dir) std::filesystem::remove_all(options.Dir);
  if (options.Check) std::printf(agree ? "both engines found the same rows\n" : "the engines disagree\n");
  return agree ? 0 : 1;
}
