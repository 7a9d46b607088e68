// Backup, backup information and restore: the file's golden bytes and
// structure, the log lines and progress steps, the edge cases of the
// format, damaged backups and untrusted names (a table of cases), the
// previous backup surviving a failed one, and a restore that never leaves a
// table half old and half new.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/database_backup.h"
#include "engine/storage/error_codes.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/copy_format.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "platform/rtl/string_list.h"
#include "testkit/child.h"
#include "testkit/fake_clock.h"
#include "testkit/fault_file.h"
#include "testkit/fixture_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::database_backup_test {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

constexpr plat::TDateTime kNewYear = 46023.0;  // 2026-01-01 00:00

std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetTransLockRetries(3);
  engine->SetTransLockWaitTime(1);
  engine->Initialize("nimbra.lck");
  return engine;
}

std::unique_ptr<plat::TStringList> List(std::initializer_list<std::string> Names) {
  auto list = std::make_unique<plat::TStringList>();
  for (const std::string& name : Names) list->Add(name);
  return list;
}

// A database on a folder with its log lines and progress steps recorded.
class Db {
 public:
  explicit Db(const std::string& Folder) : engine_(NewEngine()), db_(*engine_, Folder) {
    db_.Directory().SetLogCallback(this, [](void* Self, const std::string& Line) {
      static_cast<Db*>(Self)->log.push_back(Line);
    });
    db_.Directory().SetSteppedProgressCallback(this, [](void* Self, const std::string& Step, uint16_t Percent) {
      static_cast<Db*>(Self)->steps.push_back(Step + " " + std::to_string(Percent));
    });
  }
  TDataDirectory& operator*() { return db_.Directory(); }
  TDataDirectory* operator->() { return &db_.Directory(); }
  TDataEngine& engine() { return *engine_; }

  bool Backup(const std::string& File, std::initializer_list<std::string> Tables, uint8_t Level = 0,
              const std::string& Description = "Wochensicherung") {
    return db_.Directory().Backup(File, Description, Level, *List(Tables), false, false);
  }
  bool Restore(const std::string& File, std::initializer_list<std::string> Tables) {
    return db_.Directory().Restore(File, *List(Tables), false, false);
  }
  std::string LastLog() const { return log.empty() ? "" : log.back(); }

  std::vector<std::string> log;
  std::vector<std::string> steps;

 private:
  std::unique_ptr<TDataEngine> engine_;
  testkit::TestDatabase db_;
};

std::string Md5Of(const std::string& Bytes) {
  const TMD5Digest d = MD5Buffer(Bytes.data(), Bytes.size());
  uint8_t raw[16];
  PutDigestBytes(raw, d);
  return std::string(reinterpret_cast<const char*>(raw), 16);
}

std::string Le32(int32_t V) {
  std::string s(4, '\0');
  PutLEInt32(reinterpret_cast<uint8_t*>(s.data()), V);
  return s;
}
std::string Le64(int64_t V) {
  std::string s(8, '\0');
  PutLE64(reinterpret_cast<uint8_t*>(s.data()), static_cast<uint64_t>(V));
  return s;
}
std::string Short(const std::string& Text) { return std::string(1, static_cast<char>(Text.size())) + Text; }

// Every file of a folder by name, the lock file left out.
std::map<std::string, std::string> Folder(const std::string& Path) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Path)) {
    const std::string name = entry.path().filename().string();
    if (name != "nimbra.lck") files[name] = ReadFile(entry.path().string());
  }
  return files;
}

class BackupTest : public ::testing::Test {
 protected:
  BackupTest() {
    const testkit::FixtureTableFiles names = testkit::WriteFixtureTable(source_.path());
    fixture_ = {ReadFile(names.Data), ReadFile(names.Index), ReadFile(names.Blob)};
    clock_.SetNowLocal(kNewYear);
  }

  testkit::FakeClock clock_;
  testkit::TempDir source_;
  testkit::TempDir target_;
  testkit::TempDir files_;
  testkit::FixtureTableFiles fixture_;  // the three files' bytes
};

// The plain backup of the fixture, byte for byte; restored (plain and at
// level 6) into an empty database it gives the fixture's three files.
TEST_F(BackupTest, APlainBackupOfTheFixtureIsGoldenAndRestoresByteForByte) {
  Db db(source_.path());
  const std::string file = files_.file("Woche.nbk");
  ASSERT_TRUE(db.Backup(file, {"Moebel"})) << db.LastLog();
  const std::string bytes = ReadFile(file);
  ASSERT_EQ(bytes.size(), 33848u);
  const std::string header = Md5Of("NIMBRA_SIG") + Le64(44400) +
                             std::string("\x00\x00\x00\x00\xE0\x78\xE6\x40", 8) + Short("Wochensicherung") + Le32(1) +
                             Short("Moebel");
  const std::string expected = header + Short("Moebel.dat") + Le32(1) + Le64(3008) + fixture_.Data +
                               Short("Moebel.idx") + Le64(28160) + fixture_.Index + Short("Moebel.blb") +
                               Le64(2560) + fixture_.Blob;
  EXPECT_TRUE(bytes == expected);
  EXPECT_FALSE(std::filesystem::exists(file + ".partial"));

  for (const uint8_t level : {0, 6}) {
    SCOPED_TRACE("level " + std::to_string(level));
    testkit::TempDir target;
    if (level != 0) {
      ASSERT_TRUE(db.Backup(file, {"Moebel"}, level));
    }
    Db restored(target.path());
    ASSERT_TRUE(restored.Restore(file, {"Moebel"})) << restored.LastLog();
    EXPECT_TRUE(ReadFile(target.file("Moebel.dat")) == fixture_.Data);
    EXPECT_TRUE(ReadFile(target.file("Moebel.idx")) == fixture_.Index);
    EXPECT_TRUE(ReadFile(target.file("Moebel.blb")) == fixture_.Blob);
    EXPECT_EQ(Folder(target.path()).size(), 3u);
  }
}

// A compressed backup is pinned by its structure: the marker, the level,
// each piece's length, and what each piece inflates to.
TEST_F(BackupTest, ACompressedBackupHasTheMarkerTheLevelAndOnePiecePerBlock) {
  Db db(source_.path());
  const std::string file = files_.file("Woche.nbk");
  ASSERT_TRUE(db.Backup(file, {"Moebel"}, 6));
  const std::string bytes = ReadFile(file);
  size_t at = 59 + 11 + 4 + 8;  // header, data name, BLOB count, size
  const std::string marker(reinterpret_cast<const char*>(CopyMarker().data()), 16);
  for (const std::string* original : {&fixture_.Data, &fixture_.Index, &fixture_.Blob}) {
    ASSERT_EQ(bytes.substr(at, 16), marker);
    EXPECT_EQ(bytes[at + 16], 6);
    at += 17;
    const int32_t length = GetLEInt32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
    ASSERT_GT(length, 0);
    const std::vector<uint8_t> inflated =
        db.engine().Decompress(reinterpret_cast<const uint8_t*>(bytes.data() + at + 4), static_cast<size_t>(length),
                               65536);
    EXPECT_TRUE(std::string(inflated.begin(), inflated.end()) == *original);
    at += 4 + static_cast<size_t>(length);
    if (original != &fixture_.Blob) at += 11 + 8;  // the next file's name and size
  }
  EXPECT_EQ(at, bytes.size());
}

// The log lines and progress steps, character for character; BackupInfo
// answers the header.
TEST_F(BackupTest, LogLinesProgressStepsAndInformation) {
  Db db(source_.path());
  const std::string file = files_.file("Woche.nbk");
  ASSERT_TRUE(db.Backup(file, {"Moebel"}));
  const std::string name = db->ProperDataDirectoryName();
  const std::string when = "2026-01-01 00:00";
  EXPECT_EQ(db.log, (std::vector<std::string>{
                        "Backup of database " + name + " started at " + when,
                        "Backup file " + file + " created",
                        "Starting backup of table Moebel",
                        "Backing up table Moebel (data) 3008 bytes",
                        "Backing up table Moebel (index) 28160 bytes",
                        "Backing up table Moebel (BLOBs) 2560 bytes",
                        "Backup of table Moebel completed",
                        "Backup of database " + name + " completed at " + when,
                    }));
  // A file copied in one piece reports 100 when the piece is done and again
  // at the end, as every file copy does.
  EXPECT_EQ(db.steps, (std::vector<std::string>{"Moebel (data) 0", "Moebel (data) 100", "Moebel (data) 100",
                                                "Moebel (indexes) 0", "Moebel (indexes) 100", "Moebel (indexes) 100",
                                                "Moebel (BLOBs) 0", "Moebel (BLOBs) 100", "Moebel (BLOBs) 100"}));

  Db target(target_.path());
  ASSERT_TRUE(target.Restore(file, {"/somewhere/MOEBEL.dat"}));
  const std::string target_name = target->ProperDataDirectoryName();
  EXPECT_EQ(target.log, (std::vector<std::string>{
                            "Restore of database " + target_name + " started at " + when,
                            "Backup file " + file + " read",
                            "Starting restore of table MOEBEL",
                            "Restoring table MOEBEL (data) 3008 bytes",
                            "Restoring table MOEBEL (indexes) 28160 bytes",
                            "Restoring table MOEBEL (BLOBs) 2560 bytes",
                            "Restore of table MOEBEL completed",
                            "Restore of database " + target_name + " completed at " + when,
                        }));
  EXPECT_EQ(target.steps, db.steps);

  std::string description;
  plat::TDateTime date = 0;
  plat::TStringList tables;
  ASSERT_TRUE(target->BackupInfo(file, description, date, tables));
  EXPECT_EQ(description, "Wochensicherung");
  EXPECT_EQ(date, kNewYear);
  ASSERT_EQ(tables.Count(), 1);
  EXPECT_EQ(tables.Strings(0), "Moebel");
}

// Zero tables: the header with count 0 only. A table without BLOB fields
// has no BLOB section. A file's copy has one piece per 65,536 bytes.
// A list naming no table of the backup restores nothing and returns True.
TEST_F(BackupTest, EdgeCasesOfTheFormat) {
  Db db(source_.path());
  const std::string empty = files_.file("leer.nbk");
  ASSERT_TRUE(db.Backup(empty, {}, 0, "x"));
  EXPECT_EQ(ReadFile(empty).size(), 16u + 8 + 8 + 2 + 4);

  testkit::CreateRecordTable(*db, {.Name = "Plain", .Fields = {{.Name = "Text", .Length = 200}}});
  {
    auto cursor = testkit::OpenTableCursor(*db, "Plain", {.Exclusive = false});
    for (int i = 0; i < 400; ++i) {
      testkit::Row row(*cursor);
      row.Set("Text", std::string(150, static_cast<char>('a' + i % 26)));
      cursor->AppendRecord(row.data());
    }
  }
  const std::string plain = files_.file("plain.nbk");
  ASSERT_TRUE(db.Backup(plain, {"Plain"}, 1)) << db.LastLog();
  const std::string bytes = ReadFile(plain);
  // The data file's copy: one piece per 65,536 bytes and no empty piece
  // after an exact multiple (the copy format's own tests pin the sizes
  // 65,536 x k).
  const int64_t data_size = static_cast<int64_t>(ReadFile(source_.file("Plain.dat")).size());
  size_t at = 16 + 8 + 8 + 16 + 4 + 6 + 10 + 4 + 8 + 17;  // up to the first piece
  for (int64_t done = 0; done < data_size; done += 65536) {
    ASSERT_LT(at + 4, bytes.size());
    at += 4 + static_cast<size_t>(GetLEInt32(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  EXPECT_EQ(bytes.substr(at, 10), Short("Plain.idx"));
  EXPECT_EQ(bytes.find("Plain.blb"), std::string::npos);

  Db target(target_.path());
  ASSERT_TRUE(target.Restore(plain, {"Andere"}));
  EXPECT_TRUE(Folder(target_.path()).empty());
  ASSERT_TRUE(target.Restore(plain, {"plain"}));
  EXPECT_TRUE(ReadFile(target_.file("Plain.dat")) == ReadFile(source_.file("Plain.dat")));
  EXPECT_FALSE(std::filesystem::exists(target_.file("Plain.blb")));
}

// A failure at each write of a backup over an existing one leaves the old
// file as it was and answers False with its log line; the next backup of
// that name replaces the leftover.
TEST_F(BackupTest, APreviousBackupSurvivesEveryFailedWrite) {
  Db db(source_.path());
  const std::string file = files_.file("Woche.nbk");
  ASSERT_TRUE(db.Backup(file, {"Moebel"}, 0, "alt"));
  const std::string old = ReadFile(file);
  auto plan = testkit::InstallFaultFiles(db.engine());
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    plan->ClearFaults();
    plan->FailFromNow(testkit::FaultOp::Write, nth, ENOSPC);
    const bool ok = db.Backup(file, {"Moebel"}, 6, "neu");
    plan->ClearFaults();
    if (ok) break;
    EXPECT_EQ(db.LastLog().rfind("Error during backup of database ", 0), 0u) << db.LastLog();
    EXPECT_TRUE(ReadFile(file) == old);
    EXPECT_FALSE(std::filesystem::exists(file + ".partial"));
    ASSERT_LT(nth, 100);
  }
  EXPECT_FALSE(ReadFile(file) == old);
  std::string description;
  plat::TDateTime date = 0;
  plat::TStringList tables;
  ASSERT_TRUE(db->BackupInfo(file, description, date, tables));
  EXPECT_EQ(description, "neu");
  // A leftover of a killed backup is replaced by the next one.
  WriteFile(file + ".partial", "Rest");
  ASSERT_TRUE(db.Backup(file, {"Moebel"}));
  EXPECT_FALSE(std::filesystem::exists(file + ".partial"));
}

// Refusals before anything is written: a backup name that is a file of the
// database, a compression level above 9; a description is cut to 255.
TEST_F(BackupTest, RefusedTargetsAndLevelsLeaveNothingBehind) {
  Db db(source_.path());
  const auto before = Folder(source_.path());
  for (const std::string name : {"nimbra.lck", "Neu.dat", "Neu.IDX", "neu.blb"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(db.Backup(source_.file(name), {"Moebel"}));
    EXPECT_NE(db.LastLog().find("11013"), std::string::npos) << db.LastLog();
    EXPECT_EQ(Folder(source_.path()), before);
  }
  EXPECT_FALSE(db.Backup(files_.file("x.nbk"), {"Moebel"}, 10));
  EXPECT_TRUE(Folder(files_.path()).empty());
  ASSERT_TRUE(db.Backup(files_.file("x.nbk"), {}, 0, std::string(300, 'D')));
  EXPECT_EQ(ReadFile(files_.file("x.nbk")).size(), 16u + 8 + 8 + 256 + 4);
}

// ---- Damaged backups ------------------------------------------------------------------------

struct Damage {
  const char* Name;
  std::function<std::string(const std::string& Bytes)> Apply;
};

// Offsets in the fixture's plain backup.
constexpr size_t kHeaderEnd = 59;
constexpr size_t kDataCopy = kHeaderEnd + 11 + 4 + 8;

std::string Cut(const std::string& Bytes, size_t At) { return Bytes.substr(0, At); }
std::string Put32(std::string Bytes, size_t At, int32_t V) {
  PutLEInt32(reinterpret_cast<uint8_t*>(Bytes.data() + At), V);
  return Bytes;
}
std::string Put64(std::string Bytes, size_t At, int64_t V) {
  PutLE64(reinterpret_cast<uint8_t*>(Bytes.data() + At), static_cast<uint64_t>(V));
  return Bytes;
}

// Each gives False with its log line, leaves the live files as they were
// and leaves no staged or partial file behind.
TEST_F(BackupTest, DamagedBackupsChangeNothing) {
  Db source(source_.path());
  const std::string plain_file = files_.file("plain.nbk");
  const std::string packed_file = files_.file("packed.nbk");
  ASSERT_TRUE(source.Backup(plain_file, {"Moebel"}));
  ASSERT_TRUE(source.Backup(packed_file, {"Moebel"}, 6));
  const std::string plain = ReadFile(plain_file);
  const std::string packed = ReadFile(packed_file);
  const size_t piece = kDataCopy + 17;  // the first piece's length in the packed backup
  const std::vector<Damage> damages = {
      {"cut in the signature", [](const std::string& B) { return Cut(B, 10); }},
      {"cut in the version", [](const std::string& B) { return Cut(B, 20); }},
      {"cut in the date", [](const std::string& B) { return Cut(B, 28); }},
      {"cut in the description", [](const std::string& B) { return Cut(B, 40); }},
      {"cut in the count", [](const std::string& B) { return Cut(B, 50); }},
      {"cut in a table name", [](const std::string& B) { return Cut(B, 55); }},
      {"cut in the data name", [](const std::string& B) { return Cut(B, kHeaderEnd + 5); }},
      {"cut in the BLOB count", [](const std::string& B) { return Cut(B, kHeaderEnd + 13); }},
      {"cut in the size", [](const std::string& B) { return Cut(B, kHeaderEnd + 17); }},
      {"cut in a plain copy", [](const std::string& B) { return Cut(B, kDataCopy + 1000); }},
      {"cut in the index name", [](const std::string& B) { return Cut(B, kDataCopy + 3008 + 4); }},
      {"cut at the end", [](const std::string& B) { return Cut(B, B.size() - 1); }},
      {"a foreign signature", [](std::string B) { return B.replace(0, 3, "XYZ"); }},
      {"a negative count", [](const std::string& B) { return Put32(B, 48, -1); }},
      {"a count the file cannot hold", [](const std::string& B) { return Put32(B, 48, 2000000000); }},
      {"a negative size", [](const std::string& B) { return Put64(B, kHeaderEnd + 15, -5); }},
      {"a size past the end", [](const std::string& B) { return Put64(B, kHeaderEnd + 15, 1 << 30); }},
      {"a negative BLOB count", [](const std::string& B) { return Put32(B, kHeaderEnd + 11, -1); }},
      {"an empty data name", [](std::string B) { return B.replace(kHeaderEnd, 11, std::string(1, '\0')); }},
      {"a data name with a path", [](std::string B) { return B.replace(kHeaderEnd + 1, 10, "../oebel.d"); }},
      {"a data name with a backslash", [](std::string B) { return B.replace(kHeaderEnd + 1, 10, "a\\ebel.dat"); }},
      {"the lock file as data name", [](std::string B) { return B.replace(kHeaderEnd, 11, Short("nimbra.lck")); }},
      {"an index name repeating the data name",
       [](std::string B) { return B.replace(kDataCopy + 3008 + 1, 10, "Moebel.dat"); }},
      {"an index name of another table",
       [](std::string B) { return B.replace(kDataCopy + 3008 + 1, 10, "Moebxl.idx"); }},
  };
  const std::vector<Damage> packed_damages = {
      {"cut in a compressed piece", [&](const std::string& B) { return Cut(B, piece + 4 + 10); }},
      {"a piece length of 0", [&](const std::string& B) { return Put32(B, piece, 0); }},
      {"a negative piece length", [&](const std::string& B) { return Put32(B, piece, -7); }},
      {"a piece length above 131,072", [&](const std::string& B) { return Put32(B, piece, 131073); }},
      {"a piece length past the end", [&](const std::string& B) { return Put32(B, piece, 100000); }},
      {"a piece that inflates short",
       [&](const std::string& B) {
         // The first piece replaced by a stream of 100 bytes of the data.
         const std::vector<uint8_t> short_piece =
             source.engine().Compress(reinterpret_cast<const uint8_t*>(B.data()), 100, 6);
         const int32_t old_length = GetLEInt32(reinterpret_cast<const uint8_t*>(B.data() + piece));
         std::string out = Put32(B, piece, static_cast<int32_t>(short_piece.size()));
         return out.replace(piece + 4, static_cast<size_t>(old_length),
                            std::string(short_piece.begin(), short_piece.end()));
       }},
      {"a flipped byte in a piece",
       [&](std::string B) {
         B[piece + 4 + 20] = static_cast<char>(B[piece + 4 + 20] ^ 0x5A);
         return B;
       }},
  };
  // A live table of the same name in the target: it must stay as it is.
  const auto live = Folder(source_.path());
  Db target(source_.path());
  auto run = [&](const Damage& D, const std::string& Original) {
    SCOPED_TRACE(D.Name);
    const std::string broken = files_.file("broken.nbk");
    WriteFile(broken, D.Apply(Original));
    EXPECT_FALSE(target.Restore(broken, {"Moebel"}));
    EXPECT_EQ(target.LastLog().rfind("Error during restore of database ", 0), 0u) << target.LastLog();
    EXPECT_EQ(Folder(source_.path()), live);
    // A backup cut inside its header is no backup for BackupInfo either.
    if (D.Apply(Original).size() < kHeaderEnd) {
      std::string description;
      plat::TDateTime date = 0;
      plat::TStringList tables;
      EXPECT_FALSE(target->BackupInfo(broken, description, date, tables));
    }
  };
  for (const Damage& d : damages) run(d, plain);
  for (const Damage& d : packed_damages) run(d, packed);
  // BackupInfo: a foreign signature and impossible counts give False.
  std::string description;
  plat::TDateTime date = 0;
  plat::TStringList tables;
  for (const std::string& bytes : {damages[12].Apply(plain), damages[13].Apply(plain), damages[14].Apply(plain)}) {
    WriteFile(files_.file("info.nbk"), bytes);
    EXPECT_FALSE(target->BackupInfo(files_.file("info.nbk"), description, date, tables));
  }
  // A flipped byte inside a plain copy cannot be detected: it is restored
  // as stored.
}

// A restore over a table open elsewhere gives False with the 11013 line,
// and every live file stays as it was.
TEST_F(BackupTest, ARestoreOverAnOpenTableChangesNothing) {
  Db source(source_.path());
  const std::string file = files_.file("Woche.nbk");
  ASSERT_TRUE(source.Backup(file, {"Moebel"}));
  testkit::WriteFixtureTable(target_.path());
  WriteFile(target_.file("Moebel.dat"), ReadFile(target_.file("Moebel.dat")) + "x");  // tell the files apart
  const auto live = Folder(target_.path());
  Db other(target_.path());
  TDataTable* open = other->OpenDataTable("Moebel", "Moebel", false, false, false, false, false, TTableOpenChecks::None);
  Db target(target_.path());
  EXPECT_FALSE(target.Restore(file, {"Moebel"}));
  EXPECT_NE(target.LastLog().find("11013"), std::string::npos) << target.LastLog();
  EXPECT_EQ(Folder(target_.path()), live);
  other->CloseDataTable(open, false, false, false, false);
  ASSERT_TRUE(target.Restore(file, {"Moebel"})) << target.LastLog();
  EXPECT_TRUE(ReadFile(target_.file("Moebel.dat")) == fixture_.Data);
  EXPECT_EQ(Folder(target_.path()).size(), 3u);
}


// The in-memory database restores through the same steps: a backup of the
// restored "Memory" tables is the backup it came from, and a second restore
// over them replaces them whole (level 6 on the way).
TEST_F(BackupTest, TheMemoryDatabaseRestoresAndBacksUpTheSameBytes) {
  Db source(source_.path());
  const std::string plain = files_.file("Woche.nbk");
  const std::string packed = files_.file("Woche6.nbk");
  ASSERT_TRUE(source.Backup(plain, {"Moebel"}));
  ASSERT_TRUE(source.Backup(packed, {"Moebel"}, 6));
  Db memory("Memory");
  for (const std::string& file : {plain, packed}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(memory.Restore(file, {"Moebel"})) << memory.LastLog();
    const std::string again = files_.file("Again.nbk");
    ASSERT_TRUE(memory.Backup(again, {"Moebel"})) << memory.LastLog();
    EXPECT_TRUE(ReadFile(again) == ReadFile(plain));
  }
}

}  // namespace
}  // namespace nimbra::database_backup_test

