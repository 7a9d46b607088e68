// Whole-table maintenance beside SQLite on one table shaped like
// Hammerlook's watch list, "Artikel", with the same rows from one seeded
// generator in both engines:
//   NIMBRA  Id CHAR(38) GUID text, the unique primary key, fully compressed;
//           Kat INTEGER with the index "ByKat"; Titel VARCHAR(60) with the
//           index "ByTitel"; Notiz a memo of 100 to 400 characters
//   SQLite  CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER,
//           Titel TEXT, Notiz TEXT) and the two indexes
// Operations at each size, in this order (each leaves the table as it
// found it, or rebuilt with the same rows):
//   verify         RepairTable, verify only   | PRAGMA integrity_check
//   alter-index    one index added            | CREATE INDEX
//   copy           CopyTable with the data    | CREATE TABLE, INSERT ... SELECT,
//                  and indexes                |   CREATE INDEX (the copy's)
//   optimise       OptimizeTable              | VACUUM
//   alter-rebuild  Kat's type changed to      | CREATE new table, INSERT ... SELECT,
//                  CHAR(12) (full rebuild)    |   DROP, ALTER ... RENAME, indexes
//   repair         RepairTable with           | REINDEX
//                  ForceIndexRebuild          |
// Optimisation and alteration keep no backup files (SQLite keeps none).
// Durability matched: no forced flush / synchronous=OFF; cache budget
// matched (--cache-mb for each engine).
//
//   table_maintenance [--rows N,N,...] [--cache-mb M] [--dir PATH] [--only OPERATION,...]
//
// --only: just the named operations (the load runs at every size), to give
// a profile one operation's samples.
// Default sizes 100000 and 300000 (1000000 by --rows: several minutes).
// Prints per operation and size the per-row microseconds of both engines and
// their ratio, then per operation NIMBRA's per-row cost at the largest size
// against the smallest.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/alter_settings.h"

#include "bench/common/guid_text.h"
#include "bench/common/name_list.h"
#include "bench/common/sqlite_peer.h"

namespace {

using namespace nimbra;
using Clock = std::chrono::steady_clock;

// The SQL strings below spell the name "Artikel" out rather than using this constant, so a new
// name has to be changed in both places.
constexpr const char* kTable = "Artikel";
constexpr int32_t kPageSize = 4096;
constexpr int32_t kBlobBlockSize = 512;

// ---- The rows ------------------------------------------------------------------------------

struct Row {
  std::string Id;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  int32_t Kat = 0;
  std::string Titel;
  std::string Notiz;
};

// One generator is drawn from in a fixed order (Id, Kat, title words, memo length, memo words), so
// a seed and a size give the same rows on each run. An extra or reordered draw changes the values
// that follow it, and timings from before and after such a change come from different data.
std::vector<Row> Generate(int32_t N, uint64_t Seed) {
  static constexpr const char* kWords[] = {"Stuhl", "Tisch",  "Lampe", "Regal",   "Schrank", "Sofa",
                                           "Bank",  "Hocker", "Bett",  "Spiegel", "Kommode", "Vitrine"};
  std::mt19937_64 random(Seed);
  std::vector<Row> rows(static_cast<size_t>(N));
  for (Row& row : rows) {
    row.Id = bench::RandomGuidText(random);
    row.Kat = static_cast<int32_t>(random() % 1000);
    row.Titel = kWords[random() % 12];
    // Adds one to six words to the first, so a title has two to seven. The result is far from
    // unique, which gives the index on Titel some repeated keys.
    for (int w = 0, words = 1 + static_cast<int>(random() % 6); w < words; ++w)
      row.Titel += std::string(" ") + kWords[random() % 12];
    // Titel is declared with 60 characters. The longest title from the present words is seven
    // words of 7 letters and six blanks, 55 characters, so the cut takes effect only once longer
    // words or more of them are used.
    row.Titel.resize(std::min<size_t>(row.Titel.size(), 60));
    // The remainder of 301 runs from 0 to 300, so the memo's length is 100 to 400. The loop fills
    // in whole words until that length is reached or passed and the resize then cuts to it
    // exactly, so a memo may end inside a word.
    const size_t memo = 100 + random() % 301;
    while (row.Notiz.size() < memo) row.Notiz += std::string(kWords[random() % 12]) + " ";
    row.Notiz.resize(memo);
  }
  return rows;
}

// Seconds on the steady clock, which a change of the system time does not disturb. Callers scale
// by 1e6 / N: 0.6 s over 300000 rows gives 2.0 microseconds per row.
double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// ---- NIMBRA --------------------------------------------------------------------------------

TNewTableDefinition ArtikelDefinition() {
  auto field = [](uint16_t Number, const char* Name, uint8_t Type, uint8_t SubType, uint16_t Length) {
    TFieldDefinition f;
    f.FieldNum = Number;
    f.FieldName = Name;
    f.DataType = Type;
    f.SubType = SubType;
    f.Length = Length;
    return f;
  };
  // Builds an index over a single field. Field is a field number as given to the field helper
  // above, counted from 1, while the slots of KeyFields count from 0.
  auto index = [](const char* Name, uint16_t Field, bool Unique, uint8_t Compression) {
    TIndexDefinition d;
    d.IndexName = Name;
    d.KeyUnique = Unique;
    d.KeyCompressionType = Compression;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = Field;
    return d;
  };
  TNewTableDefinition definition;
  definition.IndexPageSize = kPageSize;
  definition.BlobBlockSize = kBlobBlockSize;
  definition.FieldDefinitions = {field(1, "Id", kTypeString, kSubTypeFixedChar, 38),
                                 field(2, "Kat", kTypeInteger, 0, 0), field(3, "Titel", kTypeString, 0, 60),
                                 field(4, "Notiz", kTypeBlob, kSubTypeMemo, 0)};
  // Slot 0 holds the primary key, which has an empty name; the secondary indexes follow from slot
  // 1.
  definition.IndexDefinitions[0] = index("", 1, true, icFull);
  definition.IndexDefinitions[1] = index("ByKat", 2, false, icNone);
  definition.IndexDefinitions[2] = index("ByTitel", 3, false, icNone);
  // Counts the secondary indexes only: three slots are filled, but the primary key in slot 0 is
  // not included. AddIndex relies on the same counting to find the next free slot.
  definition.NumberOfIndexes = 2;
  return definition;
}

// Owns the engine and holds plain pointers to the session and directory it opens. Cursors made
// here refer to that directory, so they must be gone before the object is destroyed; the
// operations keep theirs in local or temporary objects.
class Nimbra {
 public:
  Nimbra(const std::string& Dir, int64_t CacheBytes) {
    // The budget is split evenly between record, index and blob buffers. The default 64 MB is
    // 67108864 bytes, so each kind gets 22369621. The setters take 32-bit sizes, hence the clamp,
    // which begins to matter at a budget of 6144 MB. The buffer counts are set to the maximum so
    // that the byte sizes are the limit that counts.
    const int64_t third = CacheBytes / 3;
    FEngine.SetMaxDataBufferSize(static_cast<int32_t>(std::min<int64_t>(third, INT32_MAX)));
    FEngine.SetMaxDataBufferCount(INT32_MAX);
    FEngine.SetMaxIndexBufferSize(static_cast<int32_t>(std::min<int64_t>(third, INT32_MAX)));
    FEngine.SetMaxIndexBufferCount(INT32_MAX);
    FEngine.SetMaxBlobBufferSize(static_cast<int32_t>(std::min<int64_t>(third, INT32_MAX)));
    FEngine.SetMaxBlobBufferCount(INT32_MAX);
    FEngine.Initialize("nimbra.lck");
    FSession = FEngine.StartDataSession();
    FSession->SetPrivateDirectory(Dir + "/");
    FDirectory = FSession->OpenDataDirectory("Bench", Dir + "/", false, true, false);
  }
  // Takes down in the reverse order of the constructor: the directory belongs to the session and
  // the session to the engine.
  ~Nimbra() {
    FSession->CloseDataDirectory(FDirectory, true);
    FEngine.CloseDataSession(FSession);
    FEngine.Reset();
  }

  // Returns a cursor that is set up but not open. Maintenance calls such as RepairTable and
  // AlterTable are made on it as it is, while copying, reading the structure and deleting an index
  // call OpenCursor first.
  std::unique_ptr<TDataCursor> Cursor(const std::string& Name) {
    auto cursor = std::make_unique<TDataCursor>(*FDirectory, false);
    cursor->SetTableName(Name);
    cursor->SetExclusive(true);
    return cursor;
  }

  void Load(const std::vector<Row>& Rows) {
    TNewTableDefinition definition = ArtikelDefinition();
    // The append loop below uses the cursor straight after CreateTable, with no OpenCursor
    // between, so the table has to stay open.
    definition.LeaveOpen = true;
    definition.OverwriteExisting = true;
    auto cursor = Cursor(kTable);
    cursor->CreateTable(definition);
    std::vector<uint8_t> record(cursor->RecordSize());
    // One buffer serves all the text and integer fields. It must hold the longest text and a
    // closing zero: Titel needs 61 bytes and Id 39, so 64 is enough. A longer field needs a larger
    // buffer here, or PutText shortens its value.
    std::vector<uint8_t> value(64);
    for (const Row& row : Rows) {
      cursor->InitRecord(record.data());
      PutText(*cursor, 1, record.data(), row.Id, value);
      PutLEInt32(value.data(), row.Kat);
      cursor->PutField(2, record.data(), value.data(), false, false);
      PutText(*cursor, 3, record.data(), row.Titel, value);
      int32_t size = 0;
      // The memo takes its own path: the blob is opened in the record buffer, then written from
      // offset 0, and both must happen before the record is appended.
      cursor->OpenBlob(4, record.data(), kBlobReadWrite, false, false, size);
      cursor->PutBlob(4, record.data(), 0, reinterpret_cast<const uint8_t*>(row.Notiz.data()),
                      static_cast<int32_t>(row.Notiz.size()), false);
      cursor->AppendRecord(record.data(), {.RefreshFilter = false});
      // Releases this row's blob before the same record buffer is initialised for the next row.
      cursor->FreeAllBlobs(true);
    }
    cursor->CloseCursor(false);
  }

  TDataDirectory& Directory() { return *FDirectory; }

 private:
  static void PutText(TDataCursor& Cursor, uint16_t Field, uint8_t* Record, const std::string& Text,
                      std::vector<uint8_t>& Value) {
    // Clearing the whole buffer removes what the previous field left behind and supplies the
    // closing zero, since at most size - 1 bytes, here 63, are copied over it.
    std::fill(Value.begin(), Value.end(), 0);
    std::memcpy(Value.data(), Text.data(), std::min(Text.size(), Value.size() - 1));
    Cursor.PutField(Field, Record, Value.data(), false, false);
  }

  TDataEngine FEngine;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
};

// ---- SQLite --------------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite(const std::string& Path, int64_t CacheBytes)
      : FPeer(Path, {.CacheBytes = CacheBytes, .DeleteJournal = true}) {}

  void Exec(const std::string& Sql) { FPeer.Exec(Sql); }

  // The indexes are created before the rows go in, as on the NIMBRA side, so both loads pay for
  // index upkeep on each row. A single transaction and one prepared statement keep commit and
  // parsing costs out of the per-row figure.
  void Load(const std::vector<Row>& Rows) {
    Exec("CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER, Titel TEXT, Notiz TEXT)");
    Exec("CREATE INDEX ByKat ON Artikel(Kat)");
    Exec("CREATE INDEX ByTitel ON Artikel(Titel)");
    Exec("BEGIN");
    sqlite3_stmt* insert = FPeer.Prepare("INSERT INTO Artikel VALUES(?,?,?,?)");
    for (const Row& row : Rows) {
      // SQLITE_STATIC makes SQLite use the string's memory without copying it. That holds here
      // because the rows outlive the loop and each is stepped before the next one is bound.
      sqlite3_bind_text(insert, 1, row.Id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, row.Kat);
      sqlite3_bind_text(insert, 3, row.Titel.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, row.Notiz.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

 private:
  bench::SqlitePeer FPeer;
};

// ---- The operations ------------------------------------------------------------------------

// Each NIMBRA operation runs on the closed table "Artikel" of the database.
using NimbraOperation = std::function<void(Nimbra&)>;

void CopyWithData(Nimbra& Engine) {
  auto source = Engine.Cursor(kTable);
  source->OpenCursor(false, false);
  source->CopyTable("", "Kopie", {});
  source->CloseCursor(false);
}

void Verify(Nimbra& Engine) {
  // A false result becomes an exception, which leaves RunSize and ends the whole run with status
  // 2, so no later operation is timed on a damaged table.
  if (!Engine.Cursor(kTable)->RepairTable({.VerifyOnly = true, .SendProgress = false, .SendLog = false}))
    throw std::runtime_error("verify found the table damaged");
}

void RepairRebuildingIndexes(Nimbra& Engine) {
  Engine.Cursor(kTable)->RepairTable({.SendProgress = false, .SendLog = false, .ForceIndexRebuild = true});
}

void Optimise(Nimbra& Engine) { Engine.Cursor(kTable)->OptimizeTable("", true, false); }

// The table's structure as it stands, without backups.
TAlterTableSettings CurrentStructure(Nimbra& Engine) {
  // The settings are returned by value and the cursor is closed first, because the alteration then
  // runs through a fresh cursor on the closed table. AddIndex and ChangeKatToText call this inside
  // their timed part, so the extra opening counts towards their figures.
  auto cursor = Engine.Cursor(kTable);
  cursor->OpenCursor(false, false);
  TAlterTableSettings s = testkit::AlterSettingsOf(*cursor);
  s.SuppressBackups = true;
  s.ConvertValue = &ConvertFieldData;
  cursor->CloseCursor(false);
  return s;
}

void AddIndex(Nimbra& Engine) {
  TAlterTableSettings s = CurrentStructure(Engine);
  // The count is raised first and then used as the slot: with two secondary indexes it becomes 3,
  // the slot after "ByTitel" in 2.
  TIndexDefinition& added = s.Indexes[++s.NumberOfIndexes];
  added.IndexName = "ByKatTitel";
  added.KeyFieldCount = 2;
  added.KeyFields[0] = 2;
  added.KeyFields[1] = 3;
  Engine.Cursor(kTable)->AlterTable(s);
}

void DropAddedIndex(Nimbra& Engine) {
  auto cursor = Engine.Cursor(kTable);
  cursor->OpenCursor(false, false);
  cursor->DeleteIndex("ByKatTitel");
  cursor->CloseCursor(false);
}

void ChangeKatToText(Nimbra& Engine) {
  TAlterTableSettings s = CurrentStructure(Engine);
  // Fields counts from 0, so slot 1 is Kat, whose field number is 2. The values 0 to 999 need at
  // most three of the 12 characters.
  s.Fields[1].DataType = kTypeString;
  s.Fields[1].SubType = kSubTypeFixedChar;
  s.Fields[1].Length = 12;
  Engine.Cursor(kTable)->AlterTable(s);
}

// The After functions may be null when an operation leaves nothing to undo; RunSize tests for that
// before calling them.
struct Operation {
  const char* Name;
  NimbraOperation NimbraRun;
  std::function<void(Sqlite&)> SqliteRun;
  // Untimed: puts both tables back as the next operation expects them.
  std::function<void(Nimbra&)> NimbraAfter;
  std::function<void(Sqlite&)> SqliteAfter;
};

// The order matters. "alter-rebuild" leaves Kat as text in both engines, so "repair" after it
// rebuilds an index on text keys; run alone through --only, "repair" finds Kat still an integer.
std::vector<Operation> Operations() {
  return {
      {"verify", Verify, [](Sqlite& S) { S.Exec("PRAGMA integrity_check"); }, nullptr, nullptr},
      {"alter-index", AddIndex, [](Sqlite& S) { S.Exec("CREATE INDEX ByKatTitel ON Artikel(Kat, Titel)"); },
       DropAddedIndex, [](Sqlite& S) { S.Exec("DROP INDEX ByKatTitel"); }},
      {"copy", CopyWithData,
       [](Sqlite& S) {
         S.Exec("CREATE TABLE Kopie(Id TEXT PRIMARY KEY, Kat INTEGER, Titel TEXT, Notiz TEXT)");
         S.Exec("INSERT INTO Kopie SELECT * FROM Artikel");
         // SQLite keeps index names unique across the database, not per table, so the copy's
         // indexes cannot reuse ByKat and ByTitel.
         S.Exec("CREATE INDEX KopieByKat ON Kopie(Kat)");
         S.Exec("CREATE INDEX KopieByTitel ON Kopie(Titel)");
       },
       [](Nimbra& N) { N.Cursor("Kopie")->DeleteTable(); }, [](Sqlite& S) { S.Exec("DROP TABLE Kopie"); }},
      {"optimise", Optimise, [](Sqlite& S) { S.Exec("VACUUM"); }, nullptr, nullptr},
      {"alter-rebuild", ChangeKatToText,
       [](Sqlite& S) {
         S.Exec("BEGIN");
         S.Exec("CREATE TABLE Neu(Id TEXT PRIMARY KEY, Kat TEXT, Titel TEXT, Notiz TEXT)");
         // Kat's TEXT affinity does the conversion: the integer 417 is stored as '417'. SELECT *
         // matches columns by position, so Neu must list them in Artikel's order.
         S.Exec("INSERT INTO Neu SELECT * FROM Artikel");
         // Dropping the old table frees its name for the rename and removes its indexes too, which
         // is why ByKat and ByTitel can be created again below.
         S.Exec("DROP TABLE Artikel");
         S.Exec("ALTER TABLE Neu RENAME TO Artikel");
         S.Exec("CREATE INDEX ByKat ON Artikel(Kat)");
         S.Exec("CREATE INDEX ByTitel ON Artikel(Titel)");
         S.Exec("COMMIT");
       },
       nullptr, nullptr},
      {"repair", RepairRebuildingIndexes, [](Sqlite& S) { S.Exec("REINDEX"); }, nullptr, nullptr},
  };
}

std::vector<int32_t> ParseRows(const std::string& Text) {
  std::vector<int32_t> rows;
  for (const std::string& name : bench::SplitNames(Text)) rows.push_back(static_cast<int32_t>(std::stol(name)));
  return rows;
}

struct Options {
  std::vector<int32_t> Rows{100000, 300000};
  int64_t CacheMB = 64;
  std::string Dir;
  std::vector<std::string> Only;

  // An empty list selects every operation. Names must match in full, and one that matches nothing
  // is no error: only the load line is then printed.
  bool Runs(const std::string& Name) const {
    return Only.empty() || std::find(Only.begin(), Only.end(), Name) != Only.end();
  }
};

const char* kUsage = "usage: table_maintenance [--rows N,N,...] [--cache-mb M] [--dir PATH] [--only OPERATION,...]\n";

void RunSize(const Options& Opts, int32_t N, std::map<std::string, std::map<int32_t, double>>& PerRow) {
  const std::vector<Row> rows = Generate(N, 0x21A);
  const std::string dir = Opts.Dir + "/n" + std::to_string(N);
  // Clears what an earlier run left in a directory given by --dir; otherwise SQLite's CREATE TABLE
  // would meet an existing table.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const int64_t cache = Opts.CacheMB * 1024 * 1024;
  Nimbra nimbra(dir, cache);
  Sqlite sqlite(dir + "/artikel.sqlite", cache);
  // The load is no maintenance operation: its line shows what appending the
  // rows costs each engine, against which the copy's line reads.
  auto start = Clock::now();
  nimbra.Load(rows);
  const double nimbra_load = Since(start) * 1e6 / N;
  start = Clock::now();
  sqlite.Load(rows);
  const double sqlite_load = Since(start) * 1e6 / N;
  // A ratio above 1 means NIMBRA took longer: 12 against 6 microseconds prints 2.00. The load is
  // not entered in PerRow, so it gets no scaling line.
  std::printf("%-14s %9d %12.3f %12.3f %8.2f\n", "(load)", N, nimbra_load, sqlite_load, nimbra_load / sqlite_load);
  for (const Operation& op : Operations()) {
    if (!Opts.Runs(op.Name)) continue;
    start = Clock::now();
    op.SqliteRun(sqlite);
    const double sqlite_us = Since(start) * 1e6 / N;
    // Runs after the elapsed time has been taken, so restoring the table is not charged to the
    // operation.
    if (op.SqliteAfter) op.SqliteAfter(sqlite);
    start = Clock::now();
    op.NimbraRun(nimbra);
    const double nimbra_us = Since(start) * 1e6 / N;
    if (op.NimbraAfter) op.NimbraAfter(nimbra);
    PerRow[op.Name][N] = nimbra_us;
    std::printf("%-14s %9d %12.3f %12.3f %8.2f\n", op.Name, N, nimbra_us, sqlite_us, nimbra_us / sqlite_us);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value fails its test below and ends in the usage text with
    // exit code 1.
    const bool has_value = i + 1 < argc;
    if (arg == "--rows" && has_value) {
      options.Rows = ParseRows(argv[++i]);
    } else if (arg == "--cache-mb" && has_value) {
      options.CacheMB = std::stoll(argv[++i]);
    } else if (arg == "--dir" && has_value) {
      options.Dir = argv[++i];
    } else if (arg == "--only" && has_value) {
      options.Only = bench::SplitNames(argv[++i]);
    } else {
      std::fputs(kUsage, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 1;
    }
  }
  bool own_dir = false;
  if (options.Dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "table_maintenance.XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so afterwards pattern holds the name of the
    // directory it created.
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    options.Dir = pattern;
    own_dir = true;
  }
  std::printf("cache budget %" PRId64 " MB each; unsynced; microseconds per row\n", options.CacheMB);
  std::printf("%-14s %9s %12s %12s %8s\n", "operation", "N", "NIMBRA", "SQLite", "ratio");
  std::map<std::string, std::map<int32_t, double>> per_row;
  int status = 0;
  try {
    for (int32_t n : options.Rows) RunSize(options, n, per_row);
    for (const auto& [name, sizes] : per_row) {
      // Both maps are ordered by key, so begin is the smallest size and rbegin the largest,
      // whatever order --rows gave. With one distinct size there is nothing to compare. For 2.0
      // microseconds at 100000 rows and 2.4 at 300000 the line shows 1.20; a cost growing in step
      // with the rows stays near 1.
      if (sizes.size() < 2) continue;
      const auto& [small_n, small] = *sizes.begin();
      const auto& [large_n, large] = *sizes.rbegin();
      std::printf("scaling %-14s per-row cost at %d rows / at %d rows: %.2f\n", name.c_str(), large_n, small_n,
                  large / small);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "table_maintenance: %s\n", e.what());
    status = 2;
  }
  // Reached after a caught exception as well, when RunSize has already closed both engines. A
  // directory named by --dir is kept with its databases.
  if (own_dir) std::filesystem::remove_all(options.Dir);
  return status;
}
