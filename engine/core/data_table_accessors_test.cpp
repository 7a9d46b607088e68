// The table's pass-through accessors on real files: counters with their
// wrap, the free chains' heads, the BLOB file's values without BLOB fields,
// and the records, pages and blocks handed out through the table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "testkit/bound_cursor.h"
#include "testkit/field_definition.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::FieldDefinition;

// Each test starts from an empty directory and calls Create first, since until then table_ is only
// a name in that directory with no files behind it. The tests then read values back through the
// table and use DataFile() and IndexFile() to check the flags and caches underneath.
class TableAccessorsTest : public ::testing::Test {
 protected:
  // Name string(20), Count integer and, WithBlob, Memo BLOB; page 1024,
  // block 512. The table is left open, exclusively.
  void Create(bool WithBlob) {
    TDataTableDefinition definition;
    definition.UserMajorVersion = 1;
    definition.UserMinorVersion = 2;
    definition.Description = "Moebel";
    definition.FieldDefinitions = {FieldDefinition(1, "Name", 1, 0, 20, 25), FieldDefinition(2, "Count", 6, 0, 0, 47)};
    // Memo is the only difference between the two variants, and it decides whether there is a BLOB
    // file: BlobFileSize() is 512 with it and 0 without it.
    if (WithBlob) definition.FieldDefinitions.push_back(FieldDefinition(3, "Memo", 3, 22, 0, 52));
    table_.SetExclusive(true);
    table_.CreateTable(definition, false, false);
  }

  // Declaration order matters: db_ needs engine_ and dir_, table_ needs db_, and cursor_ is bound
  // to table_. Destruction runs the other way, so the cursor goes before its table and the
  // directory goes last.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TDataTable table_{db_.Directory(), "Moebel"};
  testkit::BoundCursor cursor_{table_, {.Unpositioned = true}};
};

TEST_F(TableAccessorsTest, HeaderValuesComeFromTheFiles) {
  Create(true);
  EXPECT_EQ(table_.FieldCount(), 3);
  EXPECT_EQ(table_.BlobFieldCount(), 1);
  EXPECT_EQ(table_.RecordSize(), 64);
  EXPECT_EQ(table_.RecordBufferSize(), 64);
  EXPECT_EQ(table_.IndexPageSize(), 1024);
  EXPECT_EQ(table_.IndexPageBufferSize(), 1024 - 13);
  EXPECT_EQ(table_.BlobBlockSize(), 512);
  EXPECT_EQ(table_.BlobBlockBufferSize(), 512 - 18);
  EXPECT_EQ(table_.UserMajorVersion(), 1);
  EXPECT_EQ(table_.UserMinorVersion(), 2);
  EXPECT_EQ(table_.VersionNum(), 6);
  EXPECT_EQ(table_.Description(), "Moebel");
  EXPECT_FALSE(table_.Encrypted());
  EXPECT_TRUE(table_.AutoPrimaryIndex());
  EXPECT_EQ(table_.IndexCount(), 0);
  // The field is declared as "Count", so finding it as "count" shows that the lookup ignores case.
  EXPECT_EQ(table_.GetFieldNumber("count"), 2);
  ASSERT_NE(table_.GetFieldDefinitionByName("Memo"), nullptr);
  // Position 0xFFFF is no declared field; it yields the built-in RecordID definition, which
  // FieldCount() leaves out.
  EXPECT_EQ(table_.GetFieldDefinitionByPos(0xFFFF)->FieldName, "RecordID");
  // IndexCount() is 0, yet position 0 still has a definition, keyed on the record ID. Position 255
  // yields null instead, so a caller has to check the result before using it.
  EXPECT_EQ(table_.GetIndexDefinition(0)->KeyFields[0], kRecordIDFieldNum);
  EXPECT_EQ(table_.GetIndexDefinition(255), nullptr);
  EXPECT_EQ(table_.DataFileSize(), 512 + 3 * 768);
  EXPECT_EQ(table_.IndexFileSize(), 0x6200);
  EXPECT_EQ(table_.BlobFileSize(), 512);
}

// The counters hand out the value after the stored one, 1 after the
// largest, store it and flag the header.
TEST_F(TableAccessorsTest, NextCountersWrapToOne) {
  Create(false);
  struct Case {
    int32_t Last;
    int32_t Next;
  };
  // 2147483647 is the largest int32_t, so its successor has to be chosen rather than computed. It
  // becomes 1 and not 0, the value a counter holds before its first use.
  for (const Case c : {Case{0, 1}, Case{41, 42}, Case{2147483647, 1}}) {
    table_.SetLastRecordID(c.Last);
    table_.SetLastBlobSignature(c.Last);
    // Writing the header clears the dirty flag the two setters may have raised, so the flag seen
    // below can only come from GetNextRecordID.
    table_.DataFile().WriteHeader(false);
    EXPECT_EQ(table_.GetNextRecordID(), c.Next) << c.Last;
    EXPECT_EQ(table_.GetLastRecordID(), c.Next);
    EXPECT_TRUE(table_.DataFile().HeaderIsDirty());
    // Both counters flag the same data file header, so it has to be clean again before the BLOB
    // signature is tested.
    table_.DataFile().WriteHeader(false);
    EXPECT_EQ(table_.GetNextBlobSignature(), c.Next) << c.Last;
    EXPECT_EQ(table_.GetLastBlobSignature(), c.Next);
    EXPECT_TRUE(table_.DataFile().HeaderIsDirty());
  }
}

// A setter that stores the value already held leaves the header clean.
TEST_F(TableAccessorsTest, SettersFlagOnlyChanges) {
  Create(false);
  // The first call makes 7 the stored value and the write clears the flag; only the second call
  // tests an unchanged value. The zeros below are what a new table holds already.
  table_.SetLastAutoIncID(7);
  table_.DataFile().WriteHeader(false);
  table_.SetLastAutoIncID(7);
  table_.SetRecordCount(0);
  table_.SetNextFreeRecordNumber(0);
  EXPECT_FALSE(table_.DataFile().HeaderIsDirty());
  table_.IndexFile().WriteHeader(false);
  table_.SetRootPageNumber(3, 0);
  table_.SetIndexCount(0);
  EXPECT_FALSE(table_.IndexFile().HeaderIsDirty());
  // Going from 0 to 1 is a real change, which proves that the clean flag above was not simply
  // stuck.
  table_.SetIndexCount(1);
  EXPECT_TRUE(table_.IndexFile().HeaderIsDirty());
}

TEST_F(TableAccessorsTest, NextFreeRecordIsTheChainHeadElseTheEnd) {
  Create(false);
  EXPECT_EQ(table_.GetNextFreeRecordNumber(), 1);
  TRecord* record = nullptr;
  // Asking for the next free number reserves nothing. It moves from 1 to 2 only because the first
  // pass stores its record before the second pass asks.
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(table_.GetRecord(&cursor_, table_.GetNextFreeRecordNumber(), false, 0, record));
    record->SetID(table_.GetNextRecordID());
    record->SetIsDirty(true);
    // The record count is kept apart from the physical records used, so code that appends has to
    // raise it itself.
    table_.IncRecordCount();
    table_.PutRecord(record);
  }
  EXPECT_EQ(table_.GetNextFreeRecordNumber(), 3);
  EXPECT_EQ(table_.PhysicalRecordsUsed(), 2);
  EXPECT_EQ(table_.RecordCount(), 2);
  ASSERT_TRUE(table_.GetRecord(&cursor_, 1, false, 0, record));
  // Freeing record 1 puts it at the head of the free chain, so the next number drops from 3 back
  // to 1 and the gap is filled before the file grows.
  table_.DataFile().FreeRecord(*record);
  table_.PutRecord(record);
  EXPECT_EQ(table_.GetNextFreeRecordNumber(), 1);
}

TEST_F(TableAccessorsTest, BlobValuesAreZeroWithoutBlobFields) {
  Create(false);
  TBlobHeader header;
  // 99 is a marker: finding it again shows that the call leaves the caller's header untouched, not
  // zeroed, so callers must initialise it themselves.
  header.UpdateStamp = 99;
  table_.GetBlobHeader(header);
  EXPECT_EQ(header.UpdateStamp, 99);
  EXPECT_EQ(table_.BlobFileSize(), 0);
  EXPECT_EQ(table_.LastBlobUpdateStamp(), 0);
  EXPECT_EQ(table_.PhysicalBlocksUsed(), 0);
  EXPECT_EQ(table_.BlobReads(), 0);
}

TEST_F(TableAccessorsTest, BlobValuesWithBlobFields) {
  Create(true);
  TBlobHeader header;
  table_.GetBlobHeader(header);
  EXPECT_EQ(header.NextEndingBlock, 1);
  EXPECT_EQ(table_.LastBlobUpdateStamp(), 1);
  EXPECT_EQ(table_.GetNextFreeBlockNumber(), 1);
  TBlock* block = nullptr;
  // Block 1 lies just past the end of the file, which still holds only its 512 bytes. Getting it
  // and putting it back dirty appends it, so the next free block moves from 1 to 2.
  ASSERT_TRUE(table_.GetBlock(&cursor_, 1, false, 0, block));
  block->SetIsDirty(true);
  table_.PutBlock(block);
  EXPECT_EQ(table_.PhysicalBlocksUsed(), 1);
  EXPECT_EQ(table_.GetNextFreeBlockNumber(), 2);
}

TEST_F(TableAccessorsTest, CreatedPagesAndRecordsAreUncachedAndInitialised) {
  Create(false);
  // The caller owns this page through the unique_ptr, and the buffer count of 0 shows that the
  // index cache knows nothing of it. It therefore goes back through FreePage, which also nulls the
  // pointer, and not through PutPage.
  std::unique_ptr<TPage> page = table_.CreatePage(0);
  EXPECT_EQ(page->Entries().NumberOfKeys(), 0);
  EXPECT_EQ(table_.IndexFile().BufferCount(), 0);
  TDataTable::FreePage(page);
  EXPECT_EQ(page, nullptr);
  std::unique_ptr<TRecord> record = table_.CreateRecord();
  EXPECT_EQ(record->Size(), 56);  // 25 + 21 + 5, rounded to 8
  EXPECT_EQ(record->ID(), 0);
  EXPECT_EQ(table_.DataFile().BufferCount(), 0);
  TDataTable::FreeRecord(record);
  EXPECT_EQ(record, nullptr);
}

TEST_F(TableAccessorsTest, PagesComeThroughTheIndexCache) {
  Create(false);
  TPage* page = table_.IndexFile().AllocatePage(&cursor_, 0, 1);
  ASSERT_NE(page, nullptr);
  // The number is copied while the page is still held, because after PutPage the cache decides
  // what becomes of the buffer.
  const int32_t number = page->Number();
  table_.PutPage(page);
  TPage* again = nullptr;
  ASSERT_TRUE(table_.GetPage(&cursor_, 0, number, again));
  // The same address, not just equal content, shows that the page was served from the cache.
  EXPECT_EQ(again, page);
  table_.PutPage(again);
  EXPECT_EQ(table_.PhysicalPagesUsed(), 1);
  EXPECT_EQ(table_.GetNextFreePageNumber(), 2);
}

}  // namespace
}  // namespace nimbra
