// The fixture table with one stored value damaged, opened and used the way
// cursors use it (every record and field, every memo chain, every index's
// settings and root page, the full-text parameters, the heads of the three
// free chains): each value that sizes memory or drives a loop gives its
// code, and nothing is allocated from the bad value. Verify on a damaged
// table leaves every byte of its three files as it was, also after the
// flush and the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/storage/page.h"
#include "engine/util/field_type_codes.h"
#include "testkit/bound_cursor.h"
#include "testkit/allocation_watch.h"
#include "testkit/cursor_log.h"
#include "testkit/engine_error_code.h"
#include "testkit/fixture_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;

// The fixture's layout (testkit/fixture_table.h).
constexpr size_t kRecords = 512 + 3 * 768;
constexpr size_t kRecordLength = 64;
constexpr size_t kPages = 0x6200;
constexpr size_t kPageSize = 1024;
constexpr size_t kBlocks = 512;
constexpr size_t kBlockSize = 512;
constexpr size_t kSlot1 = 512 + 768;

const std::array<const char*, 3> kExtensions = {".dat", ".idx", ".blb"};

class DamagedTableTest : public ::testing::Test {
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

  static std::string Pristine(const char* Extension, bool Enciphered = false) {
    const testkit::TempDir& dir = Enciphered ? *enciphered_ : *pristine_;
    return testkit::ReadFile(dir.file(std::string(testkit::kFixtureTableName) + Extension));
  }
  std::string Path(const char* Extension) const {
    return dir_.file(std::string(testkit::kFixtureTableName) + Extension);
  }
  std::string Bytes(const char* Extension) const { return testkit::ReadFile(Path(Extension)); }

  // The fixture's three files in dir_, with Extension's file patched at
  // Offset (a patch past the end grows the file).
  void CopyFixture(const char* Extension = "", size_t Offset = 0, const std::string& Patch = {},
                   bool Enciphered = false) {
    for (const char* extension : kExtensions) {
      std::string bytes = Pristine(extension, Enciphered);
      if (std::string(extension) == Extension) {
        bytes.resize(std::max(bytes.size(), Offset + Patch.size()));
        bytes.replace(Offset, Patch.size(), Patch);
      }
      testkit::WriteFile(Path(extension), bytes);
    }
  }

  // A memo chain from First, each block's data read, bounded by the blocks
  // in use.
  static void ReadChain(TDataTable& Table, TDataCursor& Cursor, int32_t First) {
    std::vector<uint8_t> data(static_cast<size_t>(Table.BlobBlockBufferSize()));
    int32_t steps = Table.PhysicalBlocksUsed();
    for (int32_t n = First; n != 0 && steps-- > 0;) {
      TBlock* block = nullptr;
      if (!Table.GetBlock(&Cursor, n, false, 0, block)) return;
      block->GetBlockData(0, static_cast<uint32_t>(data.size()), data.data());
      n = block->NextNumber();
      Table.PutBlock(block);
    }
  }

  static void UseRecords(TDataTable& Table, TDataCursor& Cursor) {
    for (int32_t n = 1; n <= Table.PhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      if (!Table.GetRecord(&Cursor, n, false, 0, record)) return;
      const std::vector<uint8_t> bytes(record->Buffer(), record->Buffer() + Table.RecordSize());
      const bool live = record->Status() != kRecordDeleted;
      Table.PutRecord(record);
      if (!live) continue;
      for (uint16_t pos = 1; pos <= Table.FieldCount(); ++pos) {
        const TFieldDefinition& field = *Table.GetFieldDefinitionByPos(pos);
        std::vector<uint8_t> value(std::max<size_t>(field.DataSize, 8));
        bool blank = true;
        Cursor.GetPhysicalField(field.FieldNum, bytes.data(), value.data(), blank);
        if (field.DataType == kTypeBlob && !blank) ReadChain(Table, Cursor, GetLEInt32(value.data()));
      }
    }
  }

  static void UseIndexes(TDataTable& Table, TDataCursor& Cursor) {
    TIndexFile& index = Table.IndexFile();
    std::vector<uint8_t> positions;
    for (uint8_t pos = 0; pos <= Table.IndexCount(); ++pos) positions.push_back(pos);
    positions.push_back(kTextIndexPos);
    for (uint8_t pos : positions) {
      index.PageSettings(pos);
      const int32_t root = Table.GetRootPageNumber(pos);
      TPage* page = nullptr;
      if (root != 0 && Table.GetPage(&Cursor, pos, root, page)) Table.PutPage(page);
    }
    TTextIndexParams params;
    index.ReadTextIndexParams(&Cursor, params);
  }

  // The heads of the free chains as new records, pages and blocks take them
  // (in memory only; nothing is flushed).
  static void TakeFreeHeads(TDataTable& Table, TDataCursor& Cursor) {
    const int32_t record_number = Table.GetNextFreeRecordNumber();
    TRecord* record = nullptr;
    if (record_number <= Table.PhysicalRecordsUsed() && Table.GetRecord(&Cursor, record_number, false, 0, record)) {
      Table.DataFile().TakeFreeRecord(*record);
      Table.PutRecord(record);
    }
    if (TPage* page = Table.IndexFile().AllocatePage(&Cursor, 0, ptRootLeaf)) Table.PutPage(page);
    const int32_t block_number = Table.GetNextFreeBlockNumber();
    TBlock* block = nullptr;
    if (block_number <= Table.PhysicalBlocksUsed() && Table.GetBlock(&Cursor, block_number, false, 0, block)) {
      Table.BlobFile().TakeFreeBlock(*block);
      Table.PutBlock(block);
    }
  }

  // Opens the table in dir_ (without header checks: the bounds hold
  // without them) and uses all of it; the first engine error code, 0 when
  // everything worked.
  uint16_t OpenAndUse() {
    TDataEngine engine;
    uint16_t code = 0;
    {
      testkit::TestDatabase db(engine, dir_.path());
      TDataTable table(db.Directory(), std::string(testkit::kFixtureTableName));
      testkit::BoundCursor cursor(table, {.Unpositioned = true});
      code = EngineErrorCode([&] {
        table.OpenTable(false, TTableOpenChecks::None);
        UseRecords(table, cursor);
        UseIndexes(table, cursor);
        TakeFreeHeads(table, cursor);
      });
    }
    engine.Reset();
    return code;
  }

  static testkit::TempDir* pristine_;
  static testkit::TempDir* enciphered_;
  testkit::TempDir dir_;
};

testkit::TempDir* DamagedTableTest::pristine_ = nullptr;
testkit::TempDir* DamagedTableTest::enciphered_ = nullptr;

std::string LE16(uint16_t V) { return {static_cast<char>(V), static_cast<char>(V >> 8)}; }
std::string LE32(int32_t V) {
  std::string out(4, '\0');
  PutLEInt32(reinterpret_cast<uint8_t*>(out.data()), V);
  return out;
}

TEST_F(DamagedTableTest, TheFixtureIsUsedWithoutError) {
  CopyFixture();
  EXPECT_EQ(OpenAndUse(), 0);
}

// Each case damages one value. No allocation may pass the largest the sound
// table makes: the values that would size memory (a field count of 65535
// definitions, a page or block size of 2^30, 65535 page entries) are
// refused before anything is allocated from them.
TEST_F(DamagedTableTest, EachBoundGivesItsCodeWithoutAllocatingFromIt) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "allocation sizes need the address sanitizer";
  struct Case {
    const char* Name;
    const char* Extension;
    size_t Offset;
    std::string Patch;
    uint16_t Code;
  } cases[] = {
      // Data file: header, definitions, records, the free-record chain.
      {"data version 5", ".dat", 8, "\x05", NIMBRA_OLDVERSION},
      {"data version 9", ".dat", 8, "\x09", NIMBRA_BADSIGNATURE},
      {"data foreign signature", ".dat", 9, "\xAA", NIMBRA_BADSIGNATURE},
      {"FieldCount 65535", ".dat", 47, LE16(65535), NIMBRA_HEADERCORRUPT},
      {"RecordLength 8", ".dat", 45, LE16(8), NIMBRA_FILECORRUPT},
      {"field Offset past the record", ".dat", 512 + 172, LE16(60), NIMBRA_HEADERCORRUPT},
      {"field Length 600", ".dat", 512 + 166, LE16(600), NIMBRA_HEADERCORRUPT},
      {"free-record head a live record", ".dat", 25, LE32(1), NIMBRA_FILECORRUPT},
      {"free-record link past the file", ".dat", kRecords + 2 * kRecordLength + 1, LE32(99), NIMBRA_FILECORRUPT},
      {"free-record link to itself", ".dat", kRecords + 2 * kRecordLength + 1, LE32(3), NIMBRA_FILECORRUPT},
      {"encrypted without a password", ".dat", 172, "\x01", NIMBRA_NOTSUFFTABLERIGHTS},
      {"IndexPageSize 1000", ".dat", 59, LE32(1000), NIMBRA_INDEXCORRUPT},
      {"IndexPageSize 2^30", ".dat", 59, LE32(1 << 30), NIMBRA_INDEXCORRUPT},
      {"BlobBlockSize 32", ".dat", 51, LE32(32), NIMBRA_MEMOCORRUPT},
      {"BlobBlockSize 2^30", ".dat", 51, LE32(1 << 30), NIMBRA_MEMOCORRUPT},
      // Index file: header, definitions, pages, the free-page chain.
      {"index version 5", ".idx", 8, "\x05", NIMBRA_OLDVERSION},
      {"IndexCount 31", ".idx", 33, "\x1F", NIMBRA_HEADERCORRUPT},
      {"KeySize 5000", ".idx", 512 + 61, LE16(5000), NIMBRA_INDEXCORRUPT},
      {"KeyFieldCount 200", ".idx", kSlot1 + 130, "\xC8", NIMBRA_INDEXCORRUPT},
      {"key field the table lacks", ".idx", kSlot1 + 259, LE16(9), NIMBRA_INDEXCORRUPT},
      {"NumberOfKeys 65535", ".idx", kPages + 1, LE16(65535), NIMBRA_INDEXCORRUPT},
      {"trailing count 255", ".idx", kPages + 14, "\xFF", NIMBRA_INDEXCORRUPT},
      {"free-page link to itself", ".idx", kPages + 2 * kPageSize + 7, LE32(3), NIMBRA_INDEXCORRUPT},
      {"free-page link past the file", ".idx", kPages + 2 * kPageSize + 7, LE32(99), NIMBRA_INDEXCORRUPT},
      {"free-page head a live root page", ".idx", 25, LE32(1), NIMBRA_INDEXCORRUPT},
      {"text parameters on a key page", ".idx", 162 + 31 * 4, LE32(1), NIMBRA_INDEXCORRUPT},
      // BLOB file: header, blocks, the free-block chain.
      {"BLOB version 5", ".blb", 8, "\x05", NIMBRA_OLDVERSION},
      {"block Length 65535", ".blb", kBlocks + 8, LE16(65535), NIMBRA_MEMOCORRUPT},
      {"block Length 495", ".blb", kBlocks + 8, LE16(495), NIMBRA_MEMOCORRUPT},
      {"free-block link past the file", ".blb", kBlocks + 3 * kBlockSize + 4, LE32(99), NIMBRA_MEMOCORRUPT},
      {"free-block link to itself", ".blb", kBlocks + 3 * kBlockSize + 4, LE32(4), NIMBRA_MEMOCORRUPT},
  };
  CopyFixture();
  const size_t sound = testkit::LargestAllocationDuring([&] { ASSERT_EQ(OpenAndUse(), 0); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyFixture(c.Extension, c.Offset, c.Patch);
    uint16_t code = 0;
    const size_t largest = testkit::LargestAllocationDuring([&] { code = OpenAndUse(); });
    EXPECT_EQ(code, c.Code);
    EXPECT_LE(largest, sound);
  }
}

// A damaged table verified: every damaged file reports, and no byte of the
// three files changes, neither by the verify, nor by the flush and close
// after it. The enciphered table is damaged where no ciphertext changes.
TEST_F(DamagedTableTest, VerifyLeavesEveryByteUnchanged) {
  const std::string record_line = "Physical records not aligned on even record size boundaries";
  const std::string page_line = "Invalid free index page pointer";
  const std::string block_line = "BLOB blocks not aligned on even block size boundaries";
  struct Case {
    const char* Name;
    bool Enciphered;
    bool DamageIndex;  // NextFreePage 99
    std::vector<std::string> Lines;
  } cases[] = {
      {"plain", false, true, {record_line, page_line, block_line}},
      {"enciphered", true, false, {record_line, block_line}},
  };
  auto digests = [&] {
    std::array<std::string, 3> out;
    for (size_t i = 0; i < 3; ++i) out[i] = MD5DigestToStr(MD5String(Bytes(kExtensions[i])));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A partial record, a partial BLOB block, and the index damage.
    CopyFixture(".dat", Pristine(".dat", c.Enciphered).size(), std::string(10, '\x5A'), c.Enciphered);
    testkit::WriteFile(Path(".blb"), Bytes(".blb") + std::string(100, '\x5A'));
    if (c.DamageIndex) testkit::WriteFile(Path(".idx"), Bytes(".idx").replace(25, 4, LE32(99)));
    const auto before = digests();

    TDataEngine engine;
    {
      testkit::TestDatabase db(engine, dir_.path());
      if (c.Enciphered) db.Session().AddPassword("geheim");
      TDataTable table(db.Directory(), std::string(testkit::kFixtureTableName));
      testkit::BoundCursor cursor(table, {.Unpositioned = true});
      testkit::CursorLog log(cursor);
      table.OpenTable(false, TTableOpenChecks::None);
      bool data_valid = true, index_valid = true, blob_valid = true;
      table.RepairHeaders(&cursor, true, data_valid, index_valid, blob_valid);
      EXPECT_FALSE(data_valid);
      EXPECT_EQ(index_valid, !c.DamageIndex);
      EXPECT_FALSE(blob_valid);
      EXPECT_EQ(log.lines(), c.Lines);
      EXPECT_EQ(digests(), before);
      table.FlushBuffers(true, false, false, false, true);
      EXPECT_EQ(digests(), before);
      table.CloseTable(false, false);
    }
    engine.Reset();
    EXPECT_EQ(digests(), before);
  }
}

}  // namespace
}  // namespace nimbra
