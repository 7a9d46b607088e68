// The engine dataset beside the bare cursor on one table shape:
//   Id INTEGER (unique primary key), Name VARCHAR(40) holding umlauts with
//   the secondary index "ByName", Preis FLOAT, Stand TIMESTAMP, Aktiv BOOLEAN
// Workloads at each N (10^4 and 10^5 by default), each side in a table of
// its own in one folder, with the same read-ahead and in the same sharing
// mode (printed per line: dataset/cursor):
//   append  dataset: Append, the five field setters (UTF-8 text), Post;
//           cursor:  InitRecord, PutField with pre-encoded cp1252 values,
//                    AppendRecord (both exclusive)
//   scan    dataset: First/Next/Eof reading the five fields through their
//                    getters; cursor: GetNextRecord and GetField (both
//                    exclusive)
// The same workloads through the table component (TNIMBRATable, exclusive)
// beside the exclusive cursor; a forward scan of a live "SELECT * FROM T"
// and a canned "SELECT * FROM T ORDER BY Preis" (unindexed: builds a result
// table, timed with its open) beside a shared cursor's scan of the same
// table; a parameterised point query "SELECT * FROM T WHERE Id=:Id"
// re-opened per row beside a shared cursor that, as each execution of the
// statement does, refreshes (takes and gives back the table read lock,
// seeing other sessions' changes) and then finds the key.
// Prints nanoseconds per row for both sides and the ratio dataset/cursor,
// each side the median of R runs (3 unless --runs gives R), each run on
// tables of its own.
//
//   components [--rows N,N,...] [--runs R] [--dir PATH]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/median.h"
#include "engine/components/nimbra_dataset.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_table.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/get_engine.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/cp1252.h"

namespace {

using namespace nimbra;
using Clock = std::chrono::steady_clock;

constexpr int32_t kReadAhead = 50;

TFieldDefinition Field(uint16_t Number, const char* Name, uint8_t Type, uint16_t Length, uint16_t& Offset) {
  TFieldDefinition f;
  f.FieldNum = Number;
  f.FieldName = Name;
  f.DataType = Type;
  f.Length = Length;
  f.DataSize = CalcFieldDataSize(Type, 0, Length);
  f.Offset = Offset;
  Offset = static_cast<uint16_t>(Offset + f.DataSize + 1);
  return f;
}

TDataTableDefinition TableDefinition() {
  TDataTableDefinition d;
  d.IndexPageSize = 4096;
  d.BlobBlockSize = 512;
  uint16_t offset = 25;
  d.FieldDefinitions = {Field(1, "Id", kTypeInteger, 0, offset), Field(2, "Name", kTypeString, 40, offset),
                        Field(3, "Preis", kTypeFloat, 0, offset), Field(4, "Stand", kTypeTimeStamp, 0, offset),
                        Field(5, "Aktiv", kTypeBoolean, 0, offset)};
  TIndexDefinition& primary = d.IndexDefinitions[0];
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeySize = static_cast<uint16_t>(GetFieldKeySize(kTypeInteger, 4) + 1);
  d.NumberOfIndexes = 1;
  TIndexDefinition& byname = d.IndexDefinitions[1];
  byname.IndexName = "ByName";
  byname.KeyFieldCount = 1;
  byname.KeyFields[0] = 2;
  byname.KeySize = static_cast<uint16_t>(4 + GetFieldKeySize(kTypeString, 41) + 1);
  return d;
}

enum class TSharing { Exclusive, Shared };

const char* ModeName(TSharing Sharing) { return Sharing == TSharing::Exclusive ? "excl" : "shared"; }

std::unique_ptr<TDataCursor> OpenTableCursor(TDataDirectory& Database, const std::string& Table,
                                             TSharing Sharing = TSharing::Exclusive) {
  auto cursor = std::make_unique<TDataCursor>(Database, false);
  cursor->SetTableName(Table);
  cursor->SetExclusive(Sharing == TSharing::Exclusive);
  cursor->OpenCursor(false, false);
  cursor->SetReadAheadRecords(kReadAhead);
  return cursor;
}

// The dataset over one exclusive cursor.
class BenchDataSet : public TNIMBRADataSet {
 public:
  BenchDataSet(TDataDirectory& Database, std::string Table) : FDatabase(Database), FTable(std::move(Table)) {
    SetLocalReadSize(kReadAhead);
  }
  ~BenchDataSet() override {
    Destroying();
    Close();
  }
  void ImportTable(const TDataSetTransferOptions&) override {}
  void ExportTable(const TDataSetTransferOptions&) override {}
  void LoadFromStream(plat::TStream&) override {}
  void SaveToStream(plat::TStream&) override {}

 protected:
  TDataCursor* CreateHandle() override { return ::OpenTableCursor(FDatabase, FTable).release(); }

 private:
  TDataDirectory& FDatabase;
  std::string FTable;
};

std::string NameOf(int Id) { return "Müller-Größe Ärger " + std::to_string(Id); }
double StandOf(int Id) { return 46000.0 + Id / 1440.0; }

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

[[gnu::noinline]] double CursorAppend(TDataCursor& Cursor, int Rows) {
  std::vector<uint8_t> record(Cursor.RecordSize());
  std::vector<std::string> names;
  for (int id = 1; id <= Rows; ++id) names.push_back(plat::Utf8ToCp1252(NameOf(id)));
  const auto start = Clock::now();
  for (int id = 1; id <= Rows; ++id) {
    Cursor.InitRecord(record.data());
    uint8_t value[64] = {};
    PutLEInt32(value, id);
    Cursor.PutField(1, record.data(), value, false, false);
    std::memset(value, 0, sizeof value);
    std::memcpy(value, names[id - 1].data(), names[id - 1].size());
    Cursor.PutField(2, record.data(), value, false, false);
    PutLEDouble(value, id * 0.25);
    Cursor.PutField(3, record.data(), value, false, false);
    PutLEDouble(value, StandOf(id) * 86400000.0);
    Cursor.PutField(4, record.data(), value, false, false);
    PutLE16(value, 1);
    Cursor.PutField(5, record.data(), value, false, false);
    Cursor.AppendRecord(record.data(), TAppendOptions{});
  }
  return Seconds(start);
}

[[gnu::noinline]] double DataSetAppend(TNIMBRADataSet& ds, int Rows) {
  plat::TField& id_field = ds.FieldByName("Id");
  plat::TField& name = ds.FieldByName("Name");
  plat::TField& preis = ds.FieldByName("Preis");
  plat::TField& stand = ds.FieldByName("Stand");
  plat::TField& aktiv = ds.FieldByName("Aktiv");
  std::vector<std::string> names;
  for (int id = 1; id <= Rows; ++id) names.push_back(NameOf(id));
  const auto start = Clock::now();
  for (int id = 1; id <= Rows; ++id) {
    ds.Append();
    id_field.SetAsInteger(id);
    name.SetAsString(names[id - 1]);
    preis.SetAsFloat(id * 0.25);
    stand.SetAsDateTime(StandOf(id));
    aktiv.SetAsBoolean(true);
    ds.Post();
  }
  return Seconds(start);
}

volatile double sink;

[[gnu::noinline]] double CursorScan(TDataCursor& Cursor, int Rows) {
  std::vector<uint8_t> record(Cursor.RecordSize());
  uint8_t value[64];
  bool blank;
  double sum = 0;
  int seen = 0;
  const auto start = Clock::now();
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(record.data()) == 0) {
    for (uint16_t f = 1; f <= 5; ++f) Cursor.GetField(f, record.data(), value, blank);
    sum += value[0];
    ++seen;
  }
  const double seconds = Seconds(start);
  sink = sum;
  if (seen != Rows) std::fprintf(stderr, "cursor scan saw %d rows\n", seen);
  return seconds;
}

[[gnu::noinline]] double DataSetScan(TNIMBRADataSet& ds, int Rows) {
  plat::TField& id_field = ds.FieldByName("Id");
  plat::TField& name = ds.FieldByName("Name");
  plat::TField& preis = ds.FieldByName("Preis");
  plat::TField& stand = ds.FieldByName("Stand");
  plat::TField& aktiv = ds.FieldByName("Aktiv");
  double sum = 0;
  int seen = 0;
  const auto start = Clock::now();
  for (ds.First(); !ds.Eof(); ds.Next()) {
    sum += id_field.AsInteger() + static_cast<double>(name.AsString().size()) + preis.AsFloat() + stand.AsDateTime() +
           (aktiv.AsBoolean() ? 1 : 0);
    ++seen;
  }
  const double seconds = Seconds(start);
  sink = sum;
  if (seen != Rows) std::fprintf(stderr, "dataset scan saw %d rows\n", seen);
  return seconds;
}

// One side's time and the sharing mode it ran in.
struct TSide {
  double Seconds;
  TSharing Sharing;
};

// A printed line: a workload's two sides at Rows rows.
struct TLine {
  const char* Workload;
  int Rows;
  TSide DataSet, Cursor;
};
using TLines = std::vector<TLine>;

void Report(const TLine& Line) {
  const double ds_ns = Line.DataSet.Seconds * 1e9 / Line.Rows;
  const double cursor_ns = Line.Cursor.Seconds * 1e9 / Line.Rows;
  const std::string modes = std::string(ModeName(Line.DataSet.Sharing)) + "/" + ModeName(Line.Cursor.Sharing);
  std::printf("%-12s %8d %12.0f %12.0f %8.2f  %s\n", Line.Workload, Line.Rows, ds_ns, cursor_ns, ds_ns / cursor_ns,
              modes.c_str());
  std::fflush(stdout);
}

// The cursor's exact Find on the primary key for every Id, each after a
// refresh (the table read lock taken and given back), as every execution of
// a statement refreshes its source tables.
[[gnu::noinline]] double CursorFind(TDataCursor& Cursor, int Rows) {
  std::vector<uint8_t> record(Cursor.RecordSize()), found(Cursor.RecordSize());
  int hits = 0;
  const auto start = Clock::now();
  for (int id = 1; id <= Rows; ++id) {
    Cursor.InitRecord(record.data());
    uint8_t value[8] = {};
    PutLEInt32(value, id);
    Cursor.PutField(1, record.data(), value, false, false);
    Cursor.Refresh();
    if (Cursor.Find(false, record.data(), 1, false, 0, found.data())) ++hits;
  }
  const double seconds = Seconds(start);
  if (hits != Rows) std::fprintf(stderr, "cursor find hit %d rows\n", hits);
  return seconds;
}

// "SELECT * FROM T WHERE Id=:Id" opened once per Id.
[[gnu::noinline]] double PointQuery(TDataDirectory& Database, const std::string& Table, int Rows) {
  TNIMBRAQuery query;
  query.SetDatabaseName(Database.Directory());
  query.SetSQL("SELECT * FROM " + Table + " WHERE Id=:Id");
  TNIMBRAParam& id_param = query.ParamByName("Id");
  int hits = 0;
  const auto start = Clock::now();
  for (int id = 1; id <= Rows; ++id) {
    id_param.SetAsInteger(id);
    query.Open();
    if (!query.Eof()) ++hits;
    query.Close();
  }
  const double seconds = Seconds(start);
  if (hits != Rows) std::fprintf(stderr, "point query hit %d rows\n", hits);
  return seconds;
}

// A live "SELECT * FROM Table" read forward (its open not timed).
[[gnu::noinline]] double LiveScan(TDataDirectory& Database, const std::string& Table, int Rows) {
  TNIMBRAQuery live;
  live.SetDatabaseName(Database.Directory());
  live.SetRequestLive(true);
  live.SetSQL("SELECT * FROM " + Table);
  live.SetLocalReadSize(kReadAhead);
  live.Open();
  return DataSetScan(live, Rows);
}

// A canned "SELECT * FROM Table ORDER BY Preis" opened and read forward.
[[gnu::noinline]] double CannedScan(TDataDirectory& Database, const std::string& Table, int Rows) {
  TNIMBRAQuery canned;
  canned.SetDatabaseName(Database.Directory());
  canned.SetSQL("SELECT * FROM " + Table + " ORDER BY Preis");
  const auto start = Clock::now();
  canned.Open();
  const double opened = Seconds(start);
  return opened + DataSetScan(canned, Rows);
}

// A shared cursor's scan of Table, as a query's source cursor reads it.
TSide SharedCursorScan(TDataDirectory& Database, const std::string& Table, int Rows) {
  auto cursor = OpenTableCursor(Database, Table, TSharing::Shared);
  const double seconds = CursorScan(*cursor, Rows);
  cursor->CloseCursor(true);
  return {seconds, TSharing::Shared};
}

// The table component's append and scan, a live and a canned query's scan.
void RunComponents(TDataDirectory& Database, int Rows, const std::string& Suffix, TSide CursorAppendSide,
                   TSide CursorScanSide, TLines& Out) {
  const std::string name = "Table" + Suffix;
  TDataTable* created = Database.CreateDataTable(name, TableDefinition(), false, false, false);
  Database.CloseDataTable(created, false, false, false, false);
  {
    TNIMBRATable table;
    table.SetDatabaseName(Database.Directory());
    table.SetTableName(name);
    table.SetExclusive(true);
    table.SetLocalReadSize(kReadAhead);
    table.Open();
    Out.push_back({"table-append", Rows, {DataSetAppend(table, Rows), TSharing::Exclusive}, CursorAppendSide});
    Out.push_back({"table-scan", Rows, {DataSetScan(table, Rows), TSharing::Exclusive}, CursorScanSide});
  }
  const TSide shared_scan = SharedCursorScan(Database, name, Rows);
  Out.push_back({"live-scan", Rows, {LiveScan(Database, name, Rows), TSharing::Shared}, shared_scan});
  Out.push_back({"canned-scan", Rows, {CannedScan(Database, name, Rows), TSharing::Shared}, shared_scan});
}

// One run of every workload at Rows rows, on tables named with Suffix.
void RunSize(TDataDirectory& Database, int Rows, const std::string& Suffix, TLines& Out) {
  const std::string cursor_table = "Cursor" + Suffix;
  const std::string ds_table = "DataSet" + Suffix;
  for (const std::string& name : {cursor_table, ds_table}) {
    TDataTable* table = Database.CreateDataTable(name, TableDefinition(), false, false, false);
    Database.CloseDataTable(table, false, false, false, false);
  }
  auto cursor = OpenTableCursor(Database, cursor_table);
  BenchDataSet ds(Database, ds_table);
  ds.Open();
  const TSide cursor_append{CursorAppend(*cursor, Rows), TSharing::Exclusive};
  const TSide ds_append{DataSetAppend(ds, Rows), TSharing::Exclusive};
  Out.push_back({"append", Rows, ds_append, cursor_append});
  const TSide cursor_scan{CursorScan(*cursor, Rows), TSharing::Exclusive};
  const TSide ds_scan{DataSetScan(ds, Rows), TSharing::Exclusive};
  Out.push_back({"scan", Rows, ds_scan, cursor_scan});
  cursor->CloseCursor(true);
  RunComponents(Database, Rows, Suffix, cursor_append, cursor_scan, Out);
  const std::string table = "Table" + Suffix;
  auto shared = OpenTableCursor(Database, table, TSharing::Shared);
  const TSide cursor_find{CursorFind(*shared, Rows), TSharing::Shared};
  shared->CloseCursor(true);
  Out.push_back({"point", Rows, {PointQuery(Database, table, Rows), TSharing::Shared}, cursor_find});
}

std::vector<int> ParseRows(const char* Text) {
  std::vector<int> rows;
  for (const char* p = Text; *p;) {
    rows.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rows = {10000, 100000};
  std::string dir;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--rows") == 0 && has_value) {
      rows = ParseRows(argv[++i]);
    } else if (std::strcmp(argv[i], "--runs") == 0 && has_value) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--dir") == 0 && has_value) {
      dir = argv[++i];
    } else {
      const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
      std::fprintf(help ? stdout : stderr, "usage: components [--rows N,N,...] [--runs R] [--dir PATH]\n");
      return help ? 0 : 2;
    }
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    char pattern[] = "/tmp/bench_components_XXXXXX";
    dir = mkdtemp(pattern);
  } else {
    std::filesystem::create_directories(dir);
  }
  TDataEngine& engine = GetEngine();
  if (!engine.Initialized()) engine.Initialize("nimbra.lck");
  TDataSession* session = engine.StartDataSession();
  TDataDirectory* database = session->OpenDataDirectory("Bench", dir, false, true, false);
  std::printf("median of %d runs\n", runs);
  std::printf("%-12s %8s %12s %12s %8s  %s\n", "workload", "rows", "dataset ns", "cursor ns", "ratio", "modes");
  for (int n : rows) {
    std::vector<TLines> measured(static_cast<size_t>(runs));
    for (size_t r = 0; r < measured.size(); ++r)
      RunSize(*database, n, std::to_string(n) + "_" + std::to_string(r + 1), measured[r]);
    for (const TLine& line : bench::MedianLines(
             measured, [](auto& L) -> auto& { return L.DataSet.Seconds; }, [](auto& L) -> auto& { return L.Cursor.Seconds; }))
      Report(line);
  }
  session->CloseDataDirectory(database, true);
  engine.CloseDataSession(session);
  if (own_dir) std::filesystem::remove_all(dir);
  return 0;
}
