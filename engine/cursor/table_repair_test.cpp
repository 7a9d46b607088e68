// Verify and repair of whole tables (TDataCursor::RepairTable): the fixture
// table "Moebel" sound, damaged in its files and damaged on purpose through
// the cursor. Verify writes nothing (the MD5 of every file and the fault
// file's records prove it); a repair ends in a clean verify with every
// record the damage did not touch; the log lines are pinned verbatim with
// the clock fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_repair.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "testkit/allocation_watch.h"
#include "testkit/build_path.h"
#include "testkit/fake_clock.h"
#include "testkit/fault_file.h"
#include "testkit/repair_run.h"
#include "testkit/fixture_table.h"
#include "testkit/record_table.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// The fixture's layout (testkit/fixture_table.h).
constexpr size_t kRecords = 512 + 3 * 768;
constexpr size_t kRecordLength = 64;
constexpr size_t kPages = 0x6200;
constexpr size_t kBlocks = 512;
constexpr size_t kBlockSize = 512;

const std::array<const char*, 3> kExtensions = {".dat", ".idx", ".blb"};
const std::string kTable(testkit::kFixtureTableName);

std::string LE16(uint16_t V) { return {static_cast<char>(V), static_cast<char>(V >> 8)}; }
std::string LE32(int32_t V) {
  std::string out(4, '\0');
  PutLEInt32(reinterpret_cast<uint8_t*>(out.data()), V);
  return out;
}

// A byte patch of one file of the fixture.
struct Patch {
  const char* Extension;
  size_t Offset;
  std::string Bytes;
};

using RunResult = testkit::RepairRun;

class TableRepairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new testkit::TempDir;
    testkit::WriteFixtureTable(pristine_->path());
    enciphered_ = new testkit::TempDir;
    testkit::WriteFixtureTable(enciphered_->path(), "geheim");
  }
  static void TearDownTestSuite() {
    delete pristine_;
    delete enciphered_;
    pristine_ = enciphered_ = nullptr;
  }

  std::string Path(const char* Extension) const { return dir_.file(kTable + Extension); }

  void CopyFixture(const std::vector<Patch>& Patches = {}, bool Enciphered = false) {
    const testkit::TempDir& source = Enciphered ? *enciphered_ : *pristine_;
    for (const char* extension : kExtensions) {
      std::string bytes = testkit::ReadFile(source.file(kTable + extension));
      for (const Patch& p : Patches) {
        if (std::string(p.Extension) != extension) continue;
        bytes.resize(std::max(bytes.size(), p.Offset + p.Bytes.size()));
        bytes.replace(p.Offset, p.Bytes.size(), p.Bytes);
      }
      testkit::WriteFile(Path(extension), bytes);
    }
  }

  // The MD5 of each of the table's files ("" for a missing one) and the
  // names in the folder.
  std::vector<std::string> Digests() const {
    std::vector<std::string> out;
    for (const char* extension : kExtensions)
      out.push_back(std::filesystem::exists(Path(extension))
                        ? MD5DigestToStr(MD5String(testkit::ReadFile(Path(extension))))
                        : "");
    // The database's lock file is the session's, not the run's.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename() != "nimbra.lck") out.push_back(entry.path().filename().string());
    std::sort(out.begin() + 3, out.end());
    return out;
  }

  RunResult Run(const TRepairOptions& Options, const std::string& Password = {}) {
    return testkit::RunRepair(dir_.path(), kTable, Options, Password);
  }
  std::string Contents() const { return testkit::FixtureRows(dir_.path()); }


  static std::vector<std::string> Framed(const char* Mode, std::vector<std::string> Lines) {
    const std::string at = " of table Moebel ";
    Lines.insert(Lines.begin(), std::string(Mode) + at + "started at " + kNow);
    Lines.push_back(std::string(Mode) + at + "completed at " + kNow);
    return Lines;
  }

  static constexpr const char* kNow = "15.01.2026 12:00:00";
  testkit::ScopedTimeZone zone_{"UTC"};
  testkit::FakeClock clock_;  // 2026-01-15 12:00:00 UTC
  static testkit::TempDir* pristine_;
  static testkit::TempDir* enciphered_;
  testkit::TempDir dir_;
};

testkit::TempDir* TableRepairTest::pristine_ = nullptr;
testkit::TempDir* TableRepairTest::enciphered_ = nullptr;

TEST_F(TableRepairTest, TheSoundFixtureVerifiesWithTheStartAndCompletionLinesOnly) {
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    CopyFixture({}, enciphered);
    const RunResult r = Run({.VerifyOnly = true}, enciphered ? "geheim" : "");
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Sound);
    EXPECT_EQ(r.Lines, Framed("Verification", {}));
  }
}

// Offsets of the fixture's values.
constexpr size_t kRecord1 = kRecords, kRecord2 = kRecords + kRecordLength;
constexpr size_t kNameByte = 26, kIDOffset = 5, kMemoOffset = 53;  // in a record
constexpr size_t kBlock1 = kBlocks, kBlock2 = kBlocks + kBlockSize;
constexpr size_t kNextLink = 4, kLengthOffset = 8, kSignatureOffset = 10;  // in a block

// The damage of each case, for the tests that run on damaged copies.
struct Damage {
  const char* Name;
  std::vector<Patch> Patches;
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"sound", {}},
      {"a name byte flipped", {{".dat", kRecord1 + kNameByte, "X"}}},
      {"two records with ID 1", {{".dat", kRecord2 + kIDOffset, LE32(1)}}},
      {"record ID 0", {{".dat", kRecord2 + kIDOffset, LE32(0)}}},
      {"LastRecordID 1", {{".dat", 33, LE32(1)}}},
      {"RecordCount 7", {{".dat", 41, LE32(7)}}},
      {"LastAutoIncID 2147483647", {{".dat", 37, LE32(2147483647)}}},
      {"a partial record", {{".dat", kRecords + 3 * kRecordLength, std::string(10, 'Z')}}},
      {"memo offset past the file", {{".dat", kRecord1 + kMemoOffset, LE32(99)}}},
      {"memo block links to itself", {{".blb", kBlock1 + kNextLink, LE32(1)}}},
      {"memo block links past the file", {{".blb", kBlock2 + kNextLink, LE32(77)}}},
      {"memo block length 100", {{".blb", kBlock2 + kLengthOffset, LE16(100)}}},
      {"memo signature 9", {{".blb", kBlock1 + kSignatureOffset, LE32(9)}}},
      {"free index page 99", {{".idx", 25, LE32(99)}}},
      {"primary root page 0", {{".idx", 34, LE32(0)}}},
      {"text parameters on a key page", {{".idx", 162 + 31 * 4, LE32(1)}}},
      {"a partial BLOB block", {{".blb", kBlocks + 4 * kBlockSize, std::string(100, 'Z')}}},
  };
  return damages;
}

// Verify only, on every damaged copy and with every flag, leaves each file
// byte for byte as it was and makes no write, create, rename or delete.
TEST_F(TableRepairTest, VerifyWritesNothing) {
  const std::vector<TRepairOptions> flags = {
      {.VerifyOnly = true},
      {.VerifyOnly = true, .FixBlobSignatures = true, .ForceIndexRebuild = true, .RecoverDeletedRecords = true},
  };
  for (bool enciphered : {false, true}) {
    for (const Damage& d : Damages()) {
      for (const TRepairOptions& options : flags) {
        SCOPED_TRACE(std::string(d.Name) + (enciphered ? " enciphered" : "") +
                     (options.ForceIndexRebuild ? " with every flag" : ""));
        // Enciphered copies are damaged in their plain header only.
        if (enciphered && !d.Patches.empty() && (d.Patches[0].Extension != std::string(".dat") ||
                                                 d.Patches[0].Offset >= kRecords))
          continue;
        CopyFixture(d.Patches, enciphered);
        const auto before = Digests();
        const RunResult r = Run(options, enciphered ? "geheim" : "");
        EXPECT_EQ(r.Code, 0);
        // A forced rebuild still answers false for an index found broken; only
        // a signature the run may fix leaves the table sound.
        const bool fixed_signature = options.FixBlobSignatures && std::string(d.Name) == "memo signature 9";
        EXPECT_EQ(r.Sound, d.Patches.empty() || fixed_signature);
        EXPECT_EQ(Digests(), before);
        EXPECT_TRUE(r.Changes.empty()) << r.Changes.size() << " changes, the first to " << r.Changes[0].FileName;
      }
    }
  }
}

// A table that cannot be opened, or lacks its index file, ends the run with
// its code: nothing is created or written.
TEST_F(TableRepairTest, ARefusedOpenEndsTheRunWithItsCodeAndWritesNothing) {
  struct Case {
    const char* Name;
    std::vector<Patch> Patches;
    bool RemoveIndex;
    bool VerifyOnly;
    uint16_t Code;
  } cases[] = {
      {"index file missing", {}, true, true, NIMBRA_OSENOENT},
      {"data version 5", {{".dat", 8, "\x05"}}, false, true, NIMBRA_OLDVERSION},
      {"data version 5, repair", {{".dat", 8, "\x05"}}, false, false, NIMBRA_OLDVERSION},
      {"foreign signature", {{".dat", 9, "\xAA"}}, false, false, NIMBRA_BADSIGNATURE},
      {"encrypted without a password", {{".dat", 172, "\x01"}}, false, false, NIMBRA_NOTSUFFTABLERIGHTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyFixture(c.Patches);
    if (c.RemoveIndex) std::filesystem::remove(Path(".idx"));
    const auto before = Digests();
    const RunResult r = Run({.VerifyOnly = c.VerifyOnly});
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_TRUE(r.Lines.empty());
    EXPECT_EQ(Digests(), before);
    EXPECT_TRUE(r.Changes.empty());
  }
}

// A data header whose first field definition is zeroed: the records are
// intact but their layout unknown. The repair names what it found, reads
// no record, writes nothing and fails with 8961, as the open does: fixing
// offsets, hashes and keys by a guessed layout destroyed the records.
TEST_F(TableRepairTest, ARepairThatCannotTellTheFieldLayoutChangesNothingAndFails) {
  const std::string zeroed(512, '\0');
  CopyFixture({{".dat", 512, zeroed}});
  const auto before = Digests();
  const RunResult repair = Run({.ForceIndexRebuild = true});
  EXPECT_EQ(repair.Code, NIMBRA_HEADERCORRUPT);
  EXPECT_EQ(Digests(), before);
  EXPECT_TRUE(repair.Changes.empty());
  EXPECT_EQ(repair.Lines,
            (std::vector<std::string>{
                std::string("Repair of table Moebel started at ") + kNow,
                "Invalid field name (blank) for field # 0 in table header",
                "Invalid field data type (Unknown) for field  in table header, error cannot be fixed",
                "Invalid field offset for field  in table header",
                "Invalid field number for field  in table header",
                "Invalid field offset for field Count in table header",
                "Invalid field offset for field Memo in table header",
                "Invalid physical record length in table header",
            }));
}

// An index file whose header cannot be read is re-created and rebuilt from
// the records, like a missing one: with its definitions when the whole
// definition area is still sound (a header swapped with a page), with the
// automatic primary index when not (a file cut inside its header).
TEST_F(TableRepairTest, AnUnreadableIndexFileIsRebuiltFromTheRecords) {
  const std::string index = testkit::ReadFile(pristine_->file(kTable + ".idx"));
  const std::string swapped =
      index.substr(kPages, 512) + index.substr(512, kPages - 512) + index.substr(0, 512) + index.substr(kPages + 512);
  const std::string rows = [&] {
    CopyFixture();
    return Contents();
  }();
  const struct {
    const char* Name;
    std::string Index;
    uint8_t IndexCount;
  } cases[] = {{"header swapped with a page", swapped, 1}, {"cut inside its header", index.substr(0, 100), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyFixture();
    testkit::WriteFile(Path(".idx"), c.Index);
    const RunResult repair = Run({});
    ASSERT_EQ(repair.Code, 0);
    EXPECT_FALSE(repair.Sound);
    ASSERT_GE(repair.Lines.size(), 2u);
    EXPECT_EQ(repair.Lines[1].rfind("Invalid or corrupt index file ('NIMBRA Engine Error # ", 0), 0u)
        << repair.Lines[1];
    EXPECT_TRUE(Run({.VerifyOnly = true}).Sound);
    TDataEngine engine;
    {
      testkit::TestDatabase db(engine, dir_.path());
      auto cursor = testkit::OpenTableCursor(db.Directory(), kTable);
      EXPECT_EQ(cursor->IndexCount(), c.IndexCount);
      if (c.IndexCount > 0) {
        EXPECT_EQ(cursor->GetIndexDefinition(1)->IndexName, "ByCount");
      }
    }
    engine.Reset();
    if (c.IndexCount > 0) {
      EXPECT_EQ(Contents(), rows);
    }
    EXPECT_EQ(testkit::ReadableRows(dir_.path(), kTable), testkit::ReadableRows(pristine_->path(), kTable));
  }
  // Verify re-creates nothing: the file is refused as it stands.
  CopyFixture();
  testkit::WriteFile(Path(".idx"), swapped);
  const auto before = Digests();
  EXPECT_NE(Run({.VerifyOnly = true}).Code, 0);
  EXPECT_EQ(Digests(), before);
}

std::string Indented(const std::vector<std::string>& Lines) {
  std::string out;
  for (const std::string& line : Lines) out += "  " + line + "\n";
  return out;
}

// Each damaged copy verified, repaired and verified again: the lines of the
// first two runs and the records left are pinned in
// testdata/table_repair_logs.txt; the second verify is always clean.
TEST_F(TableRepairTest, EachDamagedCopyRepairsToACleanVerify) {
  std::string out;
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.Name);
    CopyFixture(d.Patches);
    const RunResult verify = Run({.VerifyOnly = true});
    const RunResult repair = Run({});
    const RunResult again = Run({.VerifyOnly = true});
    EXPECT_EQ(repair.Code, 0);
    EXPECT_EQ(repair.Sound, d.Patches.empty());
    EXPECT_TRUE(again.Sound);
    EXPECT_EQ(again.Lines, Framed("Verification", {}));
    out += std::string("== ") + d.Name + "\nverify" + (verify.Sound ? "" : " (unsound)") + "\n" +
           Indented(verify.Lines) + "repair" + (repair.Sound ? "" : " (unsound)") + "\n" + Indented(repair.Lines) +
           "records\n" + Contents();
  }
  const std::string path = testkit::BuildPath("NIMBRA_CURSOR_TESTDATA") + "/table_repair_logs.txt";
  if (std::getenv("NIMBRA_UPDATE_GOLDENS") != nullptr) testkit::WriteFile(path, out);
  EXPECT_EQ(out, testkit::ReadFile(path)) << "NIMBRA_UPDATE_GOLDENS=1 rewrites " << path;
}

// The seed corpus of the table-file fuzz target: each seed is one file of
// the fixture (byte 0: 0 data, 1 index, 2 BLOB; byte 1 bit 0: enciphered;
// the file from byte 6 on) put beside the other two. Verify writes nothing;
// a table that cannot be opened, or whose data header no rule repairs (a
// field's type or length, the IndexPageSize or BlobBlockSize unknown), ends
// the repair with its code and nothing written; an index file whose header
// or definitions cannot be read is re-created and rebuilt; every repair
// that returns leaves a table its verify accepts, with every row a reader
// could read before. No run allocates more
// than the sound table's repair does, or than one record of the largest
// length a data header can state (64 KB). The outcomes are pinned in
// testdata/table_repair_corpus.txt.
TEST_F(TableRepairTest, EachCorpusCopyRepairsOrIsRefusedUntouched) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "allocation sizes need the address sanitizer";
  CopyFixture();
  const size_t sound = std::max(testkit::LargestAllocationDuring([&] { ASSERT_EQ(Run({}).Code, 0); }),
                                 size_t{UINT16_MAX} + 1);
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(testkit::BuildPath("NIMBRA_FILES_CORPUS")))
    seeds.push_back(entry.path());
  std::sort(seeds.begin(), seeds.end());
  std::string out;
  for (const std::filesystem::path& seed : seeds) {
    SCOPED_TRACE(seed.filename().string());
    const std::string bytes = testkit::ReadFile(seed.string());
    ASSERT_GT(bytes.size(), 6u);
    const bool enciphered = (bytes[1] & 1) != 0;
    CopyFixture({}, enciphered);
    testkit::WriteFile(Path(kExtensions[static_cast<size_t>(bytes[0]) % 3]), bytes.substr(6));
    const std::string password = enciphered ? "geheim" : "";
    const std::vector<std::string> readable = testkit::ReadableRows(dir_.path(), kTable, password);
    const auto before = Digests();
    RunResult verify;
    EXPECT_LE(testkit::LargestAllocationDuring([&] { verify = Run({.VerifyOnly = true}, password); }), sound);
    EXPECT_EQ(Digests(), before);
    EXPECT_TRUE(verify.Changes.empty());
    RunResult repair;
    EXPECT_LE(testkit::LargestAllocationDuring([&] { repair = Run({}, password); }), sound);
    std::string outcome;
    if (repair.Code != 0) {
      EXPECT_EQ(Digests(), before);
      EXPECT_TRUE(repair.Changes.empty());
      outcome = "refused " + std::to_string(repair.Code);
    } else {
      // A repair that returns leaves a table its verify accepts, with every
      // row a reader could read before.
      const RunResult again = Run({.VerifyOnly = true}, password);
      EXPECT_TRUE(again.Sound);
      const std::vector<std::string> kept = testkit::ReadableRows(dir_.path(), kTable, password);
      EXPECT_TRUE(std::includes(kept.begin(), kept.end(), readable.begin(), readable.end()))
          << testing::PrintToString(readable) << " not all in " << testing::PrintToString(kept);
      outcome = again.Sound ? "repaired, clean" : "repaired, still: " + again.Lines[1];
    }
    out += seed.filename().string() + ": " + outcome + "\n";
  }
  const std::string path = testkit::BuildPath("NIMBRA_CURSOR_TESTDATA") + "/table_repair_corpus.txt";
  if (std::getenv("NIMBRA_UPDATE_GOLDENS") != nullptr) testkit::WriteFile(path, out);
  EXPECT_EQ(out, testkit::ReadFile(path)) << "NIMBRA_UPDATE_GOLDENS=1 rewrites " << path;
}

// The BLOB space of the fixture: record 1's memo of 1,000 bytes fills three
// blocks, block 4 heads the free chain. A free chain that loops counts each
// block once. The open table's other headers are copies.
TEST_F(TableRepairTest, BlobSpaceCountsChainsByTheirTotalAndTheFreeChainOnce) {
  for (bool looping : {false, true}) {
    SCOPED_TRACE(looping);
    CopyFixture(looping ? std::vector<Patch>{{".blb", kBlocks + 3 * kBlockSize + kNextLink, LE32(4)}}
                        : std::vector<Patch>{});
    TDataEngine engine;
    {
      testkit::TestDatabase db(engine, dir_.path());
      TDataCursor cursor(db.Directory(), false);
      cursor.SetTableName(kTable);
      TIndexHeader index;
      TBlobHeader blob;
      cursor.GetIndexHeader(index);
      cursor.GetBlobHeader(blob);
      EXPECT_EQ(cursor.GetBlobSpaceUsed(), 0) << "closed";
      cursor.SetRepairing(true);  // no header checks: the loop is in the free chain
      cursor.OpenCursor(false, false);
      EXPECT_EQ(cursor.GetBlobSpaceUsed(), 4 * 512);
      cursor.GetIndexHeader(index);
      cursor.GetBlobHeader(blob);
      EXPECT_EQ(index.NextEndingPage, 4);
      EXPECT_EQ(blob.NextFreeBlock, 4);
      EXPECT_EQ(blob.NextEndingBlock, 5);
      cursor.CloseCursor(true);
    }
    engine.Reset();
  }
}

// ---- Damage made on purpose through the cursor -----------------------------------------------------

// "Lager": Id (primary, unique), Name (unique index "ByName"), Nr
// (auto-increment), Notiz (memo, full-text indexed); Rows rows
// "Name<i>" with memo "Notiz <i>" for i = 1 .. Rows. Change then edits
// the stored records of an exclusive cursor (its hash kept right unless
// it says otherwise) before the table is closed.
class DamageOnPurposeTest : public TableRepairTest {
 protected:
  using TChange = std::function<void(TDataCursor&)>;
  void MakeTable(int Rows, const TChange& Change = {}) {
    TDataEngine engine;
    {
      testkit::TestDatabase db(engine, dir_.path());
      testkit::CreateRecordTable(
          db.Directory(), {.Name = "Lager",
                           .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                      {.Name = "Name", .Length = 20},
                                      {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
                                      {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                           .Primary = testkit::IndexSpec{.Fields = {"Id"}, .Unique = true},
                           .Secondary = {{.Name = "ByName", .Fields = {"Name"}, .Unique = true}},
                           .TextIndexFields = {"Notiz"}});
      auto cursor = testkit::OpenTableCursor(db.Directory(), "Lager");
      for (int i = 1; i <= Rows; ++i) {
        testkit::Row row(*cursor);
        row.Set("Id", i).Set("Name", "Name" + std::to_string(i)).SetMemo("Notiz", "Notiz " + std::to_string(i));
        cursor->AppendRecord(row.data());
      }
      if (Change) Change(*cursor);
      cursor->CloseCursor(true);
    }
    engine.Reset();
  }

  // Record Number's stored bytes changed by Edit, its hash made right again.
  static void EditRecord(TDataCursor& C, int32_t Number, const std::function<void(testkit::Row&)>& Edit) {
    TRecord* record = nullptr;
    ASSERT_TRUE(C.GetRecord(Number, false, 0, false, record));
    testkit::Row row(C, record->Buffer());
    Edit(row);
    TDataCursor::PutRecordHash(row.data(), C.CalcRecordHash(row.data()));
    std::copy(row.Bytes().begin(), row.Bytes().end(), record->Buffer());
    record->SetIsDirty(true);
    C.PutRecord(record);
  }

  RunResult RunOn(const TRepairOptions& Options) { return testkit::RunRepair(dir_.path(), "Lager", Options); }

  // Id, record ID and name of every live record in primary order.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    TDataEngine engine;
    {
      testkit::TestDatabase db(engine, dir_.path());
      auto cursor = testkit::OpenTableCursor(db.Directory(), "Lager");
      testkit::Row row(*cursor);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(row.data()) == 0)
        out.push_back(std::to_string(row.Int("Id")) + " #" + std::to_string(TDataCursor::GetRecordID(row.data())) +
                      " " + row.Text("Name") + " " + row.Memo("Notiz"));
    }
    engine.Reset();
    return out;
  }

  static std::vector<std::string> Lines(const char* Mode, std::vector<std::string> Lines) {
    const std::string at = " of table Lager ";
    Lines.insert(Lines.begin(), std::string(Mode) + at + "started at " + kNow);
    Lines.push_back(std::string(Mode) + at + "completed at " + kNow);
    return Lines;
  }

  // Repairs, expecting Repair's lines; then a verify is clean.
  void ExpectRepair(const TRepairOptions& Options, bool Sound, const std::vector<std::string>& Repair) {
    const RunResult r = RunOn(Options);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Sound, Sound);
    EXPECT_EQ(r.Lines, Lines("Repair", Repair));
    const RunResult again = RunOn({.VerifyOnly = true});
    EXPECT_TRUE(again.Sound);
    EXPECT_EQ(again.Lines, Lines("Verification", {}));
  }
};

TEST_F(DamageOnPurposeTest, TheLaterOfTwoRecordsWithOneUniqueKeyIsDeleted) {
  MakeTable(3, [](TDataCursor& C) { EditRecord(C, 3, [](testkit::Row& R) { R.Set("Name", "Name1"); }); });
  EXPECT_EQ(RunOn({.VerifyOnly = true}).Lines,
            Lines("Verification", {"Indexes do not match record data and are invalid"}));
  ExpectRepair({}, false,
               {"Indexes do not match record data and are invalid, starting to fix indexes",
                "Error rebuilding index keys for physical record # 3 (logical record ID of 3), error fixed but "
                "physical record deleted",
                "Invalid indexes fixed"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 #1 Name1 Notiz 1", "2 #2 Name2 Notiz 2"}));
}

TEST_F(DamageOnPurposeTest, RecoveredDeletedRecordsComeBackWithTheirIndexes) {
  MakeTable(3, [](TDataCursor& C) {
    for (int id : {1, 3}) {
      testkit::Row key(C);
      key.Set("Id", id);
      testkit::Row row(C);
      ASSERT_TRUE(C.Find(false, key.data(), 0, false, 0, row.data()));
      C.DeleteRecord(row.data());
    }
  });
  ExpectRepair({.RecoverDeletedRecords = true}, false, {"Record count adjusted to reflect undeleted records"});
  // A deleted record's memo was emptied with its delete.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 #1 Name1 ", "2 #2 Name2 Notiz 2", "3 #3 Name3 "}));
}

TEST_F(DamageOnPurposeTest, ARebuildOfSoundIndexesLeavesTheTableSound) {
  MakeTable(3);
  const RunResult verify = RunOn({.VerifyOnly = true, .ForceIndexRebuild = true});
  EXPECT_TRUE(verify.Sound);
  EXPECT_EQ(verify.Lines, Lines("Verification", {"Indexes do not match record data and are invalid"}));
  ExpectRepair({.ForceIndexRebuild = true}, true, {});
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(DamageOnPurposeTest, ALowAutoIncrementCounterIsRaised) {
  MakeTable(3, [](TDataCursor& C) { C.DataTable().SetLastAutoIncID(1); });
  ExpectRepair({}, false, {"Invalid next available auto-increment value of 1, error fixed"});
  TDataEngine engine;
  {
    testkit::TestDatabase db(engine, dir_.path());
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Lager");
    EXPECT_EQ(cursor->LastAutoIncID(), 3);
  }
  engine.Reset();
}

// LastRecordID fell behind (as a crash in the middle of a write leaves it)
// and two records repeat IDs: their new IDs lie above every ID.
TEST_F(DamageOnPurposeTest, NewRecordIDsLieAboveEveryIDInUse) {
  MakeTable(5, [](TDataCursor& C) {
    EditRecord(C, 2, [](testkit::Row& R) { TDataCursor::PutRecordID(R.data(), 5); });
    EditRecord(C, 4, [](testkit::Row& R) { TDataCursor::PutRecordID(R.data(), 1); });
    C.DataTable().SetLastRecordID(2);
  });
  EXPECT_EQ(RunOn({.VerifyOnly = true}).Lines,
            Lines("Verification", {"Record ID 1 for physical record # 4 is invalid",
                                   "Record ID 5 for physical record # 5 is invalid",
                                   "Indexes do not match record data and are invalid",
                                   "Invalid next available record ID of 2"}));
  ExpectRepair({}, false,
               {"Record ID 1 for physical record # 4 is invalid, error fixed",
                "Record ID 5 for physical record # 5 is invalid, error fixed",
                "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed",
                "Invalid next available record ID of 2, error fixed"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 #1 Name1 Notiz 1", "2 #5 Name2 Notiz 2", "3 #3 Name3 Notiz 3",
                                              "4 #6 Name4 Notiz 4", "5 #7 Name5 Notiz 5"}));
}

// A memo that grew to four blocks and shrank to one keeps the other three
// for its reuse: a sound chain, not a size mismatch.
TEST_F(DamageOnPurposeTest, AShrunkMemoKeepsItsSpareBlocksAndVerifiesClean) {
  MakeTable(1, [](TDataCursor& C) {
    for (const std::string& memo : {std::string(1800, 'x'), std::string("kurz")}) {
      testkit::Row row(C);
      C.SetToBegin();
      ASSERT_EQ(C.GetNextRecord(row.data()), 0);
      row.SetMemo("Notiz", memo);
      C.ModifyRecord(row.data());
    }
  });
  const RunResult verify = RunOn({.VerifyOnly = true});
  EXPECT_TRUE(verify.Sound);
  EXPECT_EQ(verify.Lines, Lines("Verification", {}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 #1 Name1 kurz"}));
}

// A memo field that is not NULL but has no first block.
TEST_F(DamageOnPurposeTest, AMemoWithoutABlockIsSetNull) {
  MakeTable(2, [](TDataCursor& C) {
    EditRecord(C, 2, [&](testkit::Row& R) {
      uint8_t* value = R.data() + C.GetFieldDefinitionByName("Notiz").Offset;
      value[0] = 1;
      PutLEInt32(value + 1, 0);
    });
  });
  ExpectRepair({}, false,
               {"Invalid BLOB offset into BLOB file for physical record # 2(logical record ID of 2), error fixed",
                "Indexes do not match record data and are invalid, starting to fix indexes",
                "Invalid indexes fixed"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 #1 Name1 Notiz 1", "2 #2 Name2 "}));
}

}  // namespace
}  // namespace nimbra
