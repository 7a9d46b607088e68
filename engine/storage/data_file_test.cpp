// The data file on real files: create, write, reopen, read back; the open
// refusals; the free-record chain, counters and lock ranges.
#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/data_file_test_fixture.h"
#include "engine/storage/data_lock_ranges.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_storage.h"
#include "testkit/golden.h"
#include "testkit/lock_probe.h"

namespace nimbra::data_file_test {
namespace {

using testkit::EngineErrorCode;

using DataFileTest = DataFileFixture<testkit::FakeStorage>;

// Pins the written layout byte for byte, then reads the same file through a second TDataFile, so a
// matching mistake in writing and reading still shows. The size is 512 bytes of header, 768 for
// each of three field definitions and 64 for each of three records: 3,008.
TEST_F(DataFileTest, WrittenTableReopensAndReadsBack) {
  WriteTable();
  const std::string bytes = testkit::ReadFile(path_);
  ASSERT_EQ(bytes.size(), 512u + 3 * 768 + 3 * 64);
  EXPECT_GOLDEN_BYTES(bytes.substr(9, 16), "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC");
  EXPECT_GOLDEN_BYTES(bytes.substr(63, 8), "00 00 00 00 26 C3 23 C1");
  // The record length is stored low byte first: 40 00 is 64.
  EXPECT_GOLDEN_BYTES(bytes.substr(45, 2), "40 00");
  // Record 3 (deleted, the chain's only link) at 512 + 3 x 768 + 2 x 64.
  EXPECT_GOLDEN_BYTES(bytes.substr(2944, 9), "01 00 00 00 00 03 00 00 00");

  // A new object starts with no cached header or records, so the values below come from disk.
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->RecordLength(), 64);
  EXPECT_EQ(file->ClusterSize(), 64);  // the records of 4,096 bytes
  EXPECT_EQ(file->FieldCount(), 3);
  EXPECT_EQ(file->BlobFieldCount(), 1);
  // The deleted record leaves the count but keeps its place and its ID: two live records, last ID
  // 3, and record 3 as the head of the free chain.
  EXPECT_EQ(file->RecordCount(), 2);
  EXPECT_EQ(file->LastRecordID(), 3);
  EXPECT_EQ(file->NextFreeRecordNumber(), 3);
  EXPECT_EQ(file->IOBlocksUsed(), 3);
  EXPECT_EQ(file->Description(), "Moebel");
  EXPECT_EQ(file->UserMinorVersion(), 2);
  EXPECT_EQ(file->IndexPageSize(), 1024);
  EXPECT_EQ(file->BlobBlockSize(), 512);
  // The fixture's fake clock stands at this date, which makes the time stamp repeatable.
  EXPECT_DOUBLE_EQ(file->LastUpdated(), plat::EncodeDate(2026, 1, 1));
  EXPECT_FALSE(file->HeaderIsDirty());
  EXPECT_EQ(file->HeaderSize(), 512 + 3 * 768);

  // Fields start after a fixed part of 25 bytes. Each takes its data size and one more byte: Name
  // 21 + 1 brings 25 to 47, Count 4 + 1 brings 47 to 52.
  const uint16_t offsets[] = {25, 47, 52};
  for (uint16_t pos = 1; pos <= 3; ++pos) {
    ASSERT_NE(file->GetFieldDefinitionByPos(pos), nullptr);
    EXPECT_EQ(file->GetFieldDefinitionByPos(pos)->Offset, offsets[pos - 1]);
  }
  // Names match regardless of case, and the record's built-in columns resolve by name too:
  // RecordHash lies at 9, inside the fixed part. Positions count from 1, so 0 and 4 give null, as
  // an undeclared name does.
  EXPECT_EQ(file->GetFieldNumber("count"), 2);
  EXPECT_EQ(file->GetFieldNumber("RECORDID"), kRecordIDFieldNum);
  EXPECT_EQ(file->GetFieldDefinitionByName("RecordHash")->Offset, 9);
  EXPECT_EQ(file->GetFieldDefinitionByNumber(3)->FieldName, "Memo");
  EXPECT_EQ(file->GetFieldDefinitionByNumber(3)->FieldPos, 3);
  EXPECT_EQ(file->GetFieldDefinitionByName("Preis"), nullptr);
  EXPECT_EQ(file->GetFieldDefinitionByPos(4), nullptr);
  EXPECT_EQ(file->GetFieldDefinitionByPos(0), nullptr);

  for (int32_t n = 1; n <= 2; ++n) {
    TRecord* record = Get(*file, n);
    EXPECT_EQ(record->Status(), 0);
    EXPECT_EQ(record->NextFreeNumber(), 0);
    EXPECT_EQ(record->ID(), n);
    EXPECT_EQ(record->Buffer()[26], 'A' + n);
    file->PutBuffer(record);
  }
  file->CloseFile();
}

TEST_F(DataFileTest, DamagedHeaderIsRefusedAndLeavesTheFileClosed) {
  struct Case {
    const char* What;
    std::function<void(std::string&)> Edit;
    uint16_t Code;
  };
  // Byte 8 holds the version, bytes 9 to 24 the signature and bytes 47 and 48 the field count, low
  // byte first: 01 04 claims 1,025 fields. The last two cases end the file inside the header and
  // inside the third definition.
  const Case cases[] = {
      {"older version", [](std::string& b) { b[8] = 5; }, NIMBRA_OLDVERSION},
      {"newer version", [](std::string& b) { b[8] = 9; }, NIMBRA_BADSIGNATURE},
      {"foreign signature", [](std::string& b) { b[12] ^= 0x55; }, NIMBRA_BADSIGNATURE},
      {"too many fields", [](std::string& b) { b[47] = 0x01; b[48] = 0x04; }, NIMBRA_HEADERCORRUPT},
      {"encrypted without password", [](std::string& b) { b[172] = 1; }, NIMBRA_NOTSUFFTABLERIGHTS},
      {"header cut short", [](std::string& b) { b.resize(300); }, NIMBRA_READERR},
      {"definitions cut short", [](std::string& b) { b.resize(512 + 2 * 768); }, NIMBRA_READERR},
  };
  WriteTable();
  const std::string sound = testkit::ReadFile(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts again from the sound bytes, otherwise the edits would pile up and an
    // earlier one could decide the code.
    testkit::WriteFile(path_, sound);
    Damage(c.Edit);
    auto file = NewFile();
    EXPECT_EQ(EngineErrorCode([&] { file->OpenFile(); }), c.Code);
    EXPECT_FALSE(file->IsOpen());
    // A refused open leaves no definitions behind, even when the failure comes after the header
    // was read.
    EXPECT_EQ(file->FieldCount(), 0);
  }
}

// 24 is one byte short of the fixed part and 0 is the extreme. The open itself succeeds; the
// refusal comes when a record is fetched, and the caller's pointer stays null.
TEST_F(DataFileTest, RecordLengthBelowTheFixedPartServesNoRecord) {
  WriteTable();
  const std::string sound = testkit::ReadFile(path_);
  for (uint8_t length : {24, 0}) {
    SCOPED_TRACE(length);
    testkit::WriteFile(path_, sound);
    Damage([&](std::string& b) { b[45] = static_cast<char>(length); b[46] = 0; });
    auto file = NewFile();
    file->OpenFile();
    TBuffer* buffer = nullptr;
    for (int32_t number : {1, 4}) {  // a cached record and an appended one
      EXPECT_EQ(EngineErrorCode([&] { file->GetBuffer(&cursor_, 0, number, false, 0, buffer); }),
                NIMBRA_FILECORRUPT);
      EXPECT_EQ(buffer, nullptr);
    }
  }
}

TEST_F(DataFileTest, FreeChainHandsOutOnlyFreeRecords) {
  WriteTable();
  auto file = NewFile();
  file->OpenFile();
  // Delete record 1 too: the chain is 1 -> 3 -> 0.
  TRecord* first = Get(*file, 1);
  // Freeing pushes onto the front of the chain: the record takes the old head, 3, as its link and
  // the header then points to 1.
  file->FreeRecord(*first);
  EXPECT_EQ(first->NextFreeNumber(), 3);
  file->PutBuffer(first);
  EXPECT_EQ(file->NextFreeRecordNumber(), 1);

  TRecord* head = Get(*file, 1);
  // Taking works only on the current head and moves the header on to that record's link, here back
  // to 3.
  file->TakeFreeRecord(*head);
  file->PutBuffer(head);
  EXPECT_EQ(file->NextFreeRecordNumber(), 3);

  // A damaged link never becomes the head: beyond the file, itself, or a
  // head that is not deleted.
  TRecord* last = Get(*file, 3);
  const int32_t bad_links[] = {4, 3, -1};
  for (int32_t link : bad_links) {
    last->SetNextFreeNumber(link);
    EXPECT_EQ(EngineErrorCode([&] { file->TakeFreeRecord(*last); }), NIMBRA_FILECORRUPT) << link;
    EXPECT_EQ(file->NextFreeRecordNumber(), 3);
  }
  // The link is made valid again, so that only the status can cause the next refusal.
  last->SetNextFreeNumber(0);
  last->SetStatus(0);
  EXPECT_EQ(EngineErrorCode([&] { file->TakeFreeRecord(*last); }), NIMBRA_FILECORRUPT);
  last->SetStatus(kRecordDeleted);
  file->TakeFreeRecord(*last);
  file->PutBuffer(last);
  EXPECT_EQ(file->NextFreeRecordNumber(), 4);  // the chain is empty: append
  file->FreeBuffers();
}

TEST_F(DataFileTest, CountersWrapAndMarkTheHeaderDirty) {
  WriteTable();
  auto file = NewFile();
  file->OpenFile();
  // Nothing has changed since the open, so no write happens and the stamp in the first four bytes
  // stays at 1.
  EXPECT_FALSE(file->WriteHeader(false));
  EXPECT_EQ(testkit::ReadFile(path_).substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  // Setting the value the header already holds does not mark it dirty.
  file->SetLastRecordID(3);
  EXPECT_FALSE(file->HeaderIsDirty());
  // After the largest 32-bit value both counters go on at 1, never at 0 or a negative number.
  file->SetLastRecordID(2147483647);
  EXPECT_EQ(file->NextRecordID(), 1);
  file->SetLastBlobSignature(2147483647);
  EXPECT_EQ(file->NextBlobSignature(), 1);
  EXPECT_TRUE(file->HeaderIsDirty());
  EXPECT_TRUE(file->WriteHeader(false));
  // The header is clean after the write above, but true forces another. Two writes take the stamp
  // from 1 to 3.
  EXPECT_TRUE(file->WriteHeader(true));
  EXPECT_EQ(file->LastUpdateStamp(), 3);
  // The object's own writes do not count as a change made by someone else.
  EXPECT_FALSE(file->CheckForChanges());
  file->ClearHeader();
  EXPECT_EQ(file->RecordCount(), 0);
  EXPECT_EQ(file->NextFreeRecordNumber(), 1);
  EXPECT_EQ(file->LastBlobSignature(), 1);
  // Clearing also drops the record area: 3,008 bytes shrink to the 2,816 of header and
  // definitions.
  EXPECT_EQ(testkit::ReadFile(path_).size(), 512u + 3 * 768);
}

TEST_F(DataFileTest, DefinitionLimits) {
  auto file = NewFile();
  file->CreateFile();
  std::vector<TFieldDefinition> blobs;
  for (uint16_t n = 1; n <= 256; ++n) blobs.push_back(testkit::FieldDefinition(n, "B", 3, 0, 0, 0));
  file->SetFieldDefinitions(blobs);
  EXPECT_EQ(file->BlobFieldCount(), 256);
  blobs.push_back(testkit::FieldDefinition(257, "B", 3, 0, 0, 0));
  EXPECT_EQ(EngineErrorCode([&] { file->SetFieldDefinitions(blobs); }), NIMBRA_BLOBLIMIT);

  // A string of 20 characters takes 22 bytes in the record, so four of 16,383 take 65,540, more
  // than the 65,535 a 16-bit record length can hold.
  std::vector<TFieldDefinition> wide(4, testkit::FieldDefinition(1, "S", 1, 0, 16383, 0));
  EXPECT_EQ(EngineErrorCode([&] { file->SetFieldDefinitions(wide); }), NIMBRA_RECTOOBIG);
  // The refused sets left the accepted 256 definitions in place.
  EXPECT_EQ(file->BlobFieldCount(), 256);
}

TEST_F(DataFileTest, LocksLandOnTheLockMap) {
  WriteTable();
  auto file = NewFile();
  file->OpenFile();
  struct Case {
    std::function<bool(bool)> Lock;
    TLockRegion Region;
  };
  const Case cases[] = {
      {[&](bool on) { return on ? file->LockRecord(1) : file->UnlockRecord(1); }, RecordLockRegion(engine_, 1)},
      {[&](bool on) { return on ? file->LockTable() : file->UnlockTable(); }, TableLockRegion(engine_)},
      {[&](bool on) { return on ? file->LockSemaphore(1) : file->UnlockSemaphore(1); },
       SemaphoreLockRegion(engine_, 1)},
  };
  // A literal value anchors the map; the loop below compares the locks only with what the region
  // functions return.
  EXPECT_EQ(RecordLockRegion(engine_, 1), (TLockRegion{0xFFFFFFFE, 1}));
  for (const Case& c : cases) {
    ASSERT_TRUE(c.Lock(true));
    // The probe must report exactly the region's offset and length while the lock is held, and
    // nothing there once it is released.
    EXPECT_EQ(testkit::FirstHeldLock(path_, c.Region.Offset, c.Region.Length),
              (testkit::HeldRange{c.Region.Offset, c.Region.Length}));
    ASSERT_TRUE(c.Lock(false));
    EXPECT_FALSE(testkit::FirstHeldLock(path_, c.Region.Offset, c.Region.Length).has_value());
  }
}

TEST_F(DataFileTest, VerifyOnDamagedTableChangesNothing) {
  WriteTable();
  Damage([](std::string& b) {
    // The second definition starts at 512 + 768 and keeps its field offset at byte 172; the low
    // byte goes from 47 to 99.
    b[512 + 768 + 172] = 99;  // Count's offset
    b.append(10, '\0');       // a partial record
  });
  const std::string before = testkit::ReadFile(path_);
  const std::vector<std::string>& lines = cursor_.LogLines();
  {
    auto file = NewFile();
    file->OpenFile();
    // With true the call only verifies: it returns false for the faults, yet neither header nor
    // definitions become dirty, so the writes that follow have nothing to do.
    EXPECT_FALSE(file->RepairHeader(&cursor_, true));
    EXPECT_FALSE(file->HeaderIsDirty());
    EXPECT_FALSE(file->FieldsAreDirty());
    EXPECT_FALSE(file->WriteHeader(false));
    EXPECT_FALSE(file->WriteFieldDefinitions());
    file->FlushBuffers();
    file->CloseFile();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Invalid field offset for field Count in table header",
                                             "Physical records not aligned on even record size boundaries"}));
  EXPECT_EQ(testkit::ReadFile(path_), before);

  auto file = NewFile();
  file->OpenFile();
  // The repairing run also returns false, because it reports what it found, not what is left. The
  // ten surplus bytes are cut off, which brings the file back to 3,008.
  EXPECT_FALSE(file->RepairHeader(&cursor_, false));
  file->CloseFile();
  EXPECT_EQ(testkit::ReadFile(path_).size(), 512u + 3 * 768 + 3 * 64);
  // Opening again reads the mended offset from disk, and a second verification now finds nothing.
  file->OpenFile();
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->Offset, 47);
  EXPECT_TRUE(file->RepairHeader(&cursor_, true));
  file->CheckHeader();
}

// A query's result table keeps at least 16 MiB of records in its cache
// (written once, read back in another order); every other table the
// engine's data buffer size and count.
TEST_F(DataFileTest, AResultTableCachesAtLeastSixteenMegabytesOfRecords) {
  WriteTable();
  // Far below 16 MiB, so the two passes must arrive at different counts.
  engine_.SetMaxDataBufferSize(32768);
  for (const bool result_set : {false, true}) {
    SCOPED_TRACE(result_set ? "result set" : "table");
    auto file = NewFile();
    // Set before the open, so the cache limit is read with the choice already made.
    file->SetResultSetCache(result_set);
    file->OpenFile();
    // A cached record costs its buffer and the TRecord object that manages it; both limits divide
    // by this sum and round down.
    const int64_t per_record = file->BufferSize() + static_cast<int64_t>(sizeof(TRecord));
    EXPECT_EQ(file->MaxBufferCount(), result_set ? TDataFile::kResultSetCacheBytes / per_record : 32768 / per_record);
    file->CloseFile();
  }
}

}  // namespace
}  // namespace nimbra::data_file_test
