// Transactions beside SQLite on one table with the same rows:
//   NIMBRA  Id CHAR(38) GUID (the unique primary key), Kat INTEGER and
//           Titel VARCHAR(60) (two secondary indexes), Notiz memo
//   SQLite  CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER,
//           Titel TEXT, Notiz TEXT) with indexes on Kat and Titel
// Workloads at each N: N rows in one transaction, in transactions of 100
// rows, and min(N, 10^4) single-row transactions; unsynced (commits without
// ForceFlush, synchronous=OFF) and synced (ForceFlush, synchronous=FULL),
// the same cache budget for both. Then a backup and a restore (into an
// empty database) of the largest database, plain and at level 6, beside
// SQLite's online backup; beside the level-6 backup the time zlib's own
// deflate at level 6 takes for the same table files in one stream.
//
//   transactions [--rows N,N,...] [--runs R] [--single-rows S] [--cache-mb M] [--dir PATH]
//                [--durability unsynced|synced|both] [--only WORKLOAD,...] [--check]
//
// Each workload (with its backup) runs R times (3 unless --runs says
// otherwise), each time into new files, and every figure printed is the
// median of the runs.
//
// --single-rows caps the single-row transactions (default 10^4). --only runs
// just the named workloads ("one-tx", "tx-of-100", "single-row", "backup";
// the backup needs "one-tx" unsynced at the largest N), to give a profile or
// a large N one workload.
//
// Prints per workload the time, microseconds per row, the ratio to SQLite,
// NIMBRA's syncs per commit, the growth of its resident memory at its peak
// while the workload ran (Linux: VmHWM, reset through clear_refs) and the
// size of the table's files afterwards. --check runs 200 rows once and exits 1
// when the engines hold different row counts; it asserts no time.
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "platform/rtl/string_list.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

#include "bench/common/durability.h"
#include "bench/common/guid_text.h"
#include "bench/common/median.h"
#include "bench/common/name_list.h"
#include "bench/common/sqlite_peer.h"

namespace {

using namespace nimbra;
using bench::Median;
using Clock = std::chrono::steady_clock;

struct Row {
  std::string Id;
  int32_t Kat = 0;
  std::string Titel;
  std::string Notiz;
};

std::vector<Row> Generate(int32_t N, uint64_t Seed) {
  static constexpr const char* kWords[] = {"Stuhl", "Tisch", "Lampe", "Regal", "Schrank", "Sofa", "Bank", "Hocker"};
  std::mt19937_64 random(Seed);
  std::vector<Row> rows(static_cast<size_t>(N));
  for (Row& row : rows) {
    row.Id = bench::RandomGuidText(random);
    row.Kat = static_cast<int32_t>(random() % 1000);
    row.Titel = std::string(kWords[random() % 8]) + " " + std::to_string(random() % 100000);
    row.Notiz = "Notiz zu " + row.Titel + std::string(40 + random() % 80, 'x');
  }
  return rows;
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in bytes, 0 if absent.
int64_t StatusBytes(const std::string& Key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(Key, 0) == 0) return std::stoll(line.substr(Key.size())) * 1024;
  return 0;
}

// The heap's free memory goes back to the system first, so that what an
// earlier workload freed does not hide the next one's growth; the resident
// peak then starts again from the present size.
void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

int64_t TableFileBytes(const std::string& Folder) {
  int64_t bytes = 0;
  for (const char* name : {"Artikel.dat", "Artikel.idx", "Artikel.blb"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(Folder + "/" + name, error);
    if (!error) bytes += static_cast<int64_t>(size);
  }
  return bytes;
}

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// ---- NIMBRA --------------------------------------------------------------------------------

class Nimbra {
 public:
  // Without WithTable an empty database (a restore's target).
  Nimbra(const std::string& Dir, int64_t CacheBytes, bool WithTable = true) {
    FEngine.SetMaxDataBufferSize(static_cast<int32_t>(std::min<int64_t>(CacheBytes / 2, INT32_MAX)));
    FEngine.SetMaxDataBufferCount(INT32_MAX);
    FEngine.SetMaxIndexBufferSize(static_cast<int32_t>(std::min<int64_t>(CacheBytes / 3, INT32_MAX)));
    FEngine.SetMaxIndexBufferCount(INT32_MAX);
    FEngine.SetMaxBlobBufferSize(static_cast<int32_t>(std::min<int64_t>(CacheBytes / 6, INT32_MAX)));
    FEngine.SetMaxBlobBufferCount(INT32_MAX);
    FPlan = testkit::InstallFaultFiles(FEngine);
    FDb = std::make_unique<testkit::TestDatabase>(FEngine, Dir);
    if (!WithTable) return;
    testkit::CreateRecordTable(FDb->Directory(),
                               {.Name = "Artikel",
                                .Fields = {{.Name = "Id", .Length = 38},
                                           {.Name = "Kat", .DataType = kTypeInteger},
                                           {.Name = "Titel", .Length = 60},
                                           {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                .Secondary = {testkit::IndexSpec{.Name = "ByKat", .Fields = {"Kat"}},
                                              testkit::IndexSpec{.Name = "ByTitel", .Fields = {"Titel"}}},
                                .IndexPageSize = 4096});
    FCursor = testkit::OpenTableCursor(FDb->Directory(), "Artikel", {.Exclusive = false});
  }
  ~Nimbra() {
    FCursor.reset();
    FDb.reset();
  }

  // Rows [From, To) in transactions of Batch rows (0: no transaction).
  void Insert(const std::vector<Row>& Rows, size_t From, size_t To, size_t Batch, bool Synced) {
    TDataDirectory& db = FDb->Directory();
    for (size_t at = From; at < To;) {
      const size_t end = Batch == 0 ? at + 1 : std::min(To, at + Batch);
      db.StartTransaction(false, nullptr);
      for (; at < end; ++at) Append(Rows[at]);
      db.CommitTransaction(Synced, true, false);
      ++FCommits;
    }
  }
  int64_t Syncs() const { return FPlan->Count(testkit::FaultOp::Flush); }
  int64_t Commits() const { return FCommits; }
  int32_t Count() {
    FCursor->Refresh();
    return FCursor->TotalRecordCount();
  }
  int32_t CountOf(const std::string& Table) {
    return testkit::OpenTableCursor(FDb->Directory(), Table, {.Exclusive = false})->TotalRecordCount();
  }
  TDataDirectory& Db() { return FDb->Directory(); }
  std::string Folder() const { return FDb->Directory().Directory(); }
  void CloseCursor() { FCursor.reset(); }

 private:
  void Append(const Row& R) {
    testkit::Row row(*FCursor);
    row.Set("Id", R.Id).Set("Kat", R.Kat).Set("Titel", R.Titel).SetMemo("Notiz", R.Notiz);
    FCursor->AppendRecord(row.data());
    FCursor->FreeAllBlobs(true);
  }

  TDataEngine FEngine;
  std::shared_ptr<testkit::FaultPlan> FPlan;
  std::unique_ptr<testkit::TestDatabase> FDb;
  std::unique_ptr<TDataCursor> FCursor;
  int64_t FCommits = 0;
};

// Seconds zlib's deflate at level 6 takes for the table's files as one
// stream, read into memory first: the reference for a level-6 backup.
double ZlibDeflateSeconds(const std::string& Folder) {
  std::vector<uint8_t> bytes;
  for (const char* name : {"Artikel.dat", "Artikel.idx", "Artikel.blb"}) {
    std::ifstream in(Folder + "/" + name, std::ios::binary);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(bytes.size())));
  uLongf length = static_cast<uLongf>(out.size());
  const auto start = Clock::now();
  if (compress2(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK) return 0;
  return Since(start);
}

// ---- SQLite --------------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite(const std::string& Path, int64_t CacheBytes, bool Synced)
      : FPeer(Path, {.CacheBytes = CacheBytes, .Synced = Synced, .PageSize = 4096, .DeleteJournal = true}) {
    Exec("CREATE TABLE Artikel(Id TEXT PRIMARY KEY, Kat INTEGER, Titel TEXT, Notiz TEXT)");
    Exec("CREATE INDEX ByKat ON Artikel(Kat)");
    Exec("CREATE INDEX ByTitel ON Artikel(Titel)");
    FInsert = FPeer.Prepare("INSERT INTO Artikel VALUES(?,?,?,?)");
  }
  ~Sqlite() { sqlite3_finalize(FInsert); }
  void Insert(const std::vector<Row>& Rows, size_t From, size_t To, size_t Batch) {
    for (size_t at = From; at < To;) {
      const size_t end = Batch == 0 ? at + 1 : std::min(To, at + Batch);
      Exec("BEGIN");
      for (; at < end; ++at) {
        const Row& r = Rows[at];
        sqlite3_bind_text(FInsert, 1, r.Id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(FInsert, 2, r.Kat);
        sqlite3_bind_text(FInsert, 3, r.Titel.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(FInsert, 4, r.Notiz.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(FInsert);
        sqlite3_reset(FInsert);
      }
      Exec("COMMIT");
    }
  }
  int64_t Count() {
    sqlite3_stmt* s = nullptr;
    s = FPeer.Prepare("SELECT count(*) FROM Artikel");
    sqlite3_step(s);
    const int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }
  // The online backup of the whole database into File, one step.
  double Backup(const std::string& File) {
    const auto start = Clock::now();
    sqlite3* to = nullptr;
    sqlite3_open(File.c_str(), &to);
    sqlite3_backup* b = sqlite3_backup_init(to, "main", FPeer.Handle(), "main");
    sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    sqlite3_close(to);
    return Since(start);
  }

 private:
  void Exec(const std::string& Sql) { FPeer.Exec(Sql); }
  bench::SqlitePeer FPeer;
  sqlite3_stmt* FInsert = nullptr;
};

struct Options {
  std::vector<int32_t> Rows{10000, 100000, 1000000};
  int32_t SingleRows = 10000;
  int64_t CacheMB = 512;
  std::string Dir;
  std::vector<bool> Synced{false, true};
  std::vector<std::string> Only;
  int Repeats = 3;
  bool Check = false;

  bool Runs(const std::string& Name) const {
    return Only.empty() || std::find(Only.begin(), Only.end(), Name) != Only.end();
  }
};

struct Memory {
  int64_t PeakGrowth = 0;
  int64_t FileBytes = 0;
};

void Print(const char* Workload, int64_t N, bool Synced, double Nimbra, double Sqlite, int64_t Rows, double Syncs,
           const Memory& M) {
  std::printf("%-12s %8" PRId64 " %-8s %9.3f %9.3f %6.2f %8.2f %8.2f %8.1f %8.1f\n", Workload, N,
              Synced ? "synced" : "unsynced", Nimbra, Sqlite, Nimbra / std::max(Sqlite, 1e-9),
              Nimbra * 1e6 / static_cast<double>(Rows), Syncs, static_cast<double>(M.PeakGrowth) / 1048576.0,
              static_cast<double>(M.FileBytes) / 1048576.0);
}

struct Workload {
  const char* Name;
  const char* Key;  // its name in --only
  size_t Batch;
  size_t Count;
};

// One run of a workload: both engines' times, NIMBRA's syncs per commit
// and memory.
struct Measured {
  double Nimbra = 0;
  double Sqlite = 0;
  double Syncs = 0;
  Memory M;
};

// One backup and restore of the filled table at one level, beside SQLite's
// online backup and zlib's own deflate of the same files.
struct BackupRun {
  double Backup = 0;
  double Restore = 0;
  double SqliteBackup = 0;
  double Zlib = 0;
  double Bytes = 0;
};
constexpr uint8_t kBackupLevels[] = {0, 6};
using BackupRuns = std::array<BackupRun, std::size(kBackupLevels)>;

bool BackupAndRestore(Nimbra& Db, const std::string& Dir, const std::vector<Row>& Rows, size_t Count, int64_t Cache,
                      BackupRuns& Out) {
  Db.CloseCursor();
  plat::TStringList tables;
  tables.Add("Artikel");
  Sqlite sqlite(Dir + "/sqlite.db", Cache, false);
  sqlite.Insert(Rows, 0, Count, Count);
  const double sqlite_backup = sqlite.Backup(Dir + "/sqlite.bak");
  const double zlib_s = ZlibDeflateSeconds(Dir);
  bool agree = true;
  for (size_t k = 0; k < std::size(kBackupLevels); ++k) {
    const std::string file = Dir + "/artikel.nbk";
    auto t = Clock::now();
    const bool backed_up = Db.Db().Backup(file, "bench", kBackupLevels[k], tables, false, false);
    const double backup_s = Since(t);
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    const std::string target = Dir + "/restored";
    std::filesystem::create_directories(target);
    {
      Nimbra restored_db(target, Cache, false);
      t = Clock::now();
      const bool restored = restored_db.Db().Restore(file, tables, false, false);
      const double restore_s = Since(t);
      agree = agree && backed_up && restored && restored_db.CountOf("Artikel") == static_cast<int32_t>(Count);
      Out[k] = {backup_s, restore_s, sqlite_backup, zlib_s, bytes};
    }
    std::filesystem::remove_all(target);
  }
  return agree;
}

// Backups (when given) are taken of the table the workload filled.
bool MeasureOnce(const Options& O, const Workload& W, int32_t N, bool Synced, const std::vector<Row>& Rows,
                 Measured& Out, BackupRuns* Backups) {
  const std::string dir = O.Dir + "/n" + std::to_string(N) + W.Name[0] + (Synced ? "s" : "u");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const int64_t cache = O.CacheMB << 20;
  bool agree = true;
  {
    Nimbra nimbra(dir, cache);
    const int64_t syncs_before = nimbra.Syncs();
    const int64_t resident_before = StatusBytes("VmRSS:");
    ResetPeakMemory();
    const auto start = Clock::now();
    nimbra.Insert(Rows, 0, W.Count, W.Batch, Synced);
    Out.Nimbra = Since(start);
    Out.M = {StatusBytes("VmHWM:") - resident_before, TableFileBytes(dir)};
    Out.Syncs = static_cast<double>(nimbra.Syncs() - syncs_before) / static_cast<double>(std::max<int64_t>(1, nimbra.Commits()));
    agree = nimbra.Count() == static_cast<int32_t>(W.Count);
    if (Backups != nullptr) agree = BackupAndRestore(nimbra, dir, Rows, W.Count, cache, *Backups) && agree;
  }
  {
    Sqlite sqlite(dir + "/sqlite.db", cache, Synced);
    const auto start = Clock::now();
    sqlite.Insert(Rows, 0, W.Count, W.Batch);
    Out.Sqlite = Since(start);
    agree = agree && sqlite.Count() == static_cast<int64_t>(W.Count);
  }
  std::filesystem::remove_all(dir);
  return agree;
}

// The median of each figure over the runs.
template <typename T, typename Field>
double MedianOf(const std::vector<T>& Runs, Field Get) {
  std::vector<double> values;
  for (const T& run : Runs) values.push_back(Get(run));
  return Median(values);
}

void PrintBackups(int32_t N, const std::vector<BackupRuns>& Runs) {
  for (size_t k = 0; k < std::size(kBackupLevels); ++k) {
    const double backup_s = MedianOf(Runs, [&](const BackupRuns& r) { return r[k].Backup; });
    const double restore_s = MedianOf(Runs, [&](const BackupRuns& r) { return r[k].Restore; });
    const double sqlite_backup = MedianOf(Runs, [&](const BackupRuns& r) { return r[k].SqliteBackup; });
    const double zlib_s = MedianOf(Runs, [&](const BackupRuns& r) { return r[k].Zlib; });
    const double bytes = Runs.back()[k].Bytes;
    std::printf("%-12s %8d level %d  backup %7.3f s  restore %7.3f s  SQLite backup %7.3f s  ratios %5.2f %5.2f"
                "  restore/backup %5.2f  %6.2f ns/byte",
                "backup", N, kBackupLevels[k], backup_s, restore_s, sqlite_backup, backup_s / sqlite_backup,
                restore_s / sqlite_backup, restore_s / backup_s, backup_s * 1e9 / bytes);
    if (kBackupLevels[k] > 0) std::printf("  zlib level 6 %7.3f s  backup/zlib %5.2f", zlib_s, backup_s / zlib_s);
    std::printf("\n");
  }
}

bool Run(const Options& O, int32_t N, bool Synced, bool Backups) {
  const std::vector<Row> rows = Generate(N, 20261212);
  const Workload workloads[] = {{"one tx", "one-tx", static_cast<size_t>(N), static_cast<size_t>(N)},
                                {"tx of 100", "tx-of-100", 100, static_cast<size_t>(N)},
                                {"single-row", "single-row", 1, static_cast<size_t>(std::min(N, O.SingleRows))}};
  bool agree = true;
  for (const Workload& w : workloads) {
    if (!O.Runs(w.Key)) continue;
    const bool backups = Backups && w.Batch == static_cast<size_t>(N) && !O.Check && O.Runs("backup");
    std::vector<Measured> runs(static_cast<size_t>(O.Check ? 1 : O.Repeats));
    std::vector<BackupRuns> backup_runs(backups ? runs.size() : 0);
    for (size_t r = 0; r < runs.size(); ++r)
      agree = MeasureOnce(O, w, N, Synced, rows, runs[r], backups ? &backup_runs[r] : nullptr) && agree;
    if (O.Check) continue;
    if (backups) PrintBackups(N, backup_runs);
    const Memory memory{static_cast<int64_t>(MedianOf(runs, [](const Measured& m) { return static_cast<double>(m.M.PeakGrowth); })),
                        runs.back().M.FileBytes};
    Print(w.Name, N, Synced, MedianOf(runs, [](const Measured& m) { return m.Nimbra; }),
          MedianOf(runs, [](const Measured& m) { return m.Sqlite; }), static_cast<int64_t>(w.Count),
          MedianOf(runs, [](const Measured& m) { return m.Syncs; }), memory);
  }
  return agree;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--check") {
      options.Check = true;
      options.Rows = {200};
    } else if (arg == "--rows" && has_value) {
      options.Rows.clear();
      for (std::string list = argv[++i]; !list.empty();) {
        const size_t comma = list.find(',');
        options.Rows.push_back(std::stoi(list.substr(0, comma)));
        list = comma == std::string::npos ? "" : list.substr(comma + 1);
      }
    } else if (arg == "--runs" && has_value) {
      options.Repeats = std::max(1, std::stoi(argv[++i]));
    } else if (arg == "--single-rows" && has_value) {
      options.SingleRows = std::stoi(argv[++i]);
    } else if (arg == "--cache-mb" && has_value) {
      options.CacheMB = std::stoll(argv[++i]);
    } else if (arg == "--dir" && has_value) {
      options.Dir = argv[++i];
    } else if (arg == "--durability" && has_value) {
      options.Synced = bench::DurabilityChoice(argv[++i]);
    } else if (arg == "--only" && has_value) {
      options.Only = bench::SplitNames(argv[++i]);
    } else {
      std::printf("usage: transactions [--rows N,N,...] [--runs R] [--single-rows S] [--cache-mb M] [--dir PATH]\n"
                  "                    [--durability unsynced|synced|both] [--only WORKLOAD,...] [--check]\n");
      return arg == "--help" ? 0 : 2;
    }
  }
  bool own_dir = false;
  if (options.Dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "transactions.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    options.Dir = pattern;
    own_dir = true;
  }
  if (!options.Check) {
    std::printf("cache budget %" PRId64 " MB each; times in seconds\n", options.CacheMB);
    std::printf("%-12s %8s %-8s %9s %9s %6s %8s %8s %8s %8s\n", "workload", "N", "durable", "NIMBRA", "SQLite", "ratio",
                "us/row", "syncs/tx", "peak MB", "files MB");
  }
  bool agree = true;
  try {
    for (size_t k = 0; k < options.Rows.size(); ++k) {
      for (const bool synced : options.Synced) agree = Run(options, options.Rows[k], synced, !synced && k + 1 == options.Rows.size()) && agree;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "transactions: %s\n", error.what());
    agree = false;
  }
  if (own_dir) std::filesystem::remove_all(options.Dir);
  if (options.Check) std::printf(agree ? "both engines hold the same rows\n" : "the engines disagree\n");
  return agree ? 0 : 1;
}
