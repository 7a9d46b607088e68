// The index file on real files: create, definitions, the free-page chain,
// pages of keys written and read back after reopening, and the refusals of
// damaged headers and chains.
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/storage/index_file_test_fixture.h"
#include "engine/storage/le_bytes.h"
#include "testkit/allocation_watch.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_storage.h"
#include "testkit/golden.h"

namespace nimbra::index_file_test {
namespace {

using testkit::EngineErrorCode;

using IndexFileTest = IndexFileFixture<testkit::FakeStorage>;

// The fixture's file holds a primary index in slot 0 and ByCount in slot 1 but no pages, so its
// size is exactly 512 + 0x6000 = 0x6200 bytes. The raw bytes are checked first, then the same file
// is read through a fresh object, so a matching mistake in writer and reader would still show.
TEST_F(IndexFileTest, CreatedFileHoldsHeaderAndDefinitionArea) {
  CreateFixture();
  const std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 0x6200u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // VersionNum, the digest of "NIMBRA_SIG", NextFreePage 0, NextEndingPage 1,
  // IndexCount 1.
  EXPECT_GOLDEN_BYTES(bytes.substr(8, 26),
                      "06 66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC 00 00 00 00 01 00 00 00 01");
  // Slot 0 starts right after the 512-byte header, so its field at slot offset 128 is file byte
  // 640.
  EXPECT_EQ(b[512 + 128], 1);        // slot 0 KeyUnique
  EXPECT_EQ(b[512 + 129], icFull);
  // Slots are 768 bytes apart, which puts slot 1 at 512 + 768 = 1280. Its name is stored as a
  // length byte followed by the characters.
  EXPECT_EQ(b[512 + 768], 7);  // slot 1 name length: "ByCount"
  EXPECT_EQ(bytes.substr(512 + 769, 7), "ByCount");

  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->IndexCount(), 1);
  EXPECT_EQ(file->GetIndexDefinition(1).IndexName, "ByCount");
  EXPECT_FALSE(file->AutoPrimaryIndex());
  // Index names are compared without regard to case: the stored name is ByCount.
  EXPECT_TRUE(file->IndexExists("bycount"));
  EXPECT_EQ(file->FileSize(), 0x6200);
  file->CheckHeader();
}

// Writes one page for each of the two indexes, then checks the raw bytes and the reopened file.
// The second object starts with no cached pages, so what it returns comes from disk.
TEST_F(IndexFileTest, PagesOfKeysReadBackAfterReopening) {
  CreateFixture();
  {
    auto file = NewFile();
    file->OpenFile();
    WriteTwoPages(*file);
    // The dirty pages and header must reach the disk here, because the size and byte checks below
    // read the file itself.
    Flush(*file);
    file->CloseFile();
  }
  EXPECT_EQ(Bytes().size(), 0x6200u + 2 * kPageSize);
  // Page 2: root leaf, one key, no links, CompressedSize 0 (icNone); the key
  // (not NULL, Count 3, RecordID 1) and record number 1; the rest zero.
  EXPECT_GOLDEN_BYTES(Bytes().substr(0x6200 + kPageSize, 28),
                      "03 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 03 00 00 00 01 01 00 00 00 00 00");

  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->GetRootPageNumber(0), 1);
  TPage* root = nullptr;
  ASSERT_TRUE(file->GetPage(&cursor_, 0, 1, root));
  ASSERT_EQ(root->Entries().NumberOfKeys(), 3);
  EXPECT_EQ(root->Entries().PageType(), ptRootLeaf);
  // Byte 0 of a key is the not-NULL flag, so the text starts at byte 1. Key positions count from
  // 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->Entries().GetKey(3)) + 1), "Tischbein");
  EXPECT_EQ(root->Entries().GetRecordNumber(3), 3);
  // The count of 6 is the flag byte plus the five letters, so the flag takes part in prefix
  // sharing like any other key byte.
  EXPECT_EQ(root->Entries().DuplicateCount(3), 6);  // shares 01 "Tisch" with its predecessor
  file->PutBuffer(root);
  TPage* second = nullptr;
  ASSERT_TRUE(file->GetPage(&cursor_, 1, 2, second));
  EXPECT_EQ(second->Entries().NumberOfKeys(), 1);
  // The count lies after the flag byte with its high byte first, in bytes 1 to 4, so the value 3
  // shows up in byte 4. Record numbers and page links are little-endian instead.
  EXPECT_EQ(second->Entries().GetKey(1)[4], 3);
  file->PutBuffer(second);
}

// Follows the free chain through a flush and a reopening: the order in which pages come back
// depends on the links stored in the freed pages, not on anything kept in memory.
TEST_F(IndexFileTest, FreedPagesAreHandedOutAgainLastFreedFirst) {
  CreateFixture();
  auto file = NewFile();
  file->OpenFile();
  std::vector<TPage*> pages;
  // On a file without pages these three calls append pages 1, 2 and 3 and leave NextEndingPage at
  // 4.
  for (int i = 0; i < 3; ++i) pages.push_back(file->AllocatePage(&cursor_, 1, ptLeaf));
  for (TPage* page : pages) file->PutBuffer(page);
  // Freeing 1 and then 3 builds the chain 3 -> 1 -> 0. Page 2 stays in use, so the chain skips
  // over it.
  for (int32_t n : {1, 3}) {
    TPage* page = nullptr;
    ASSERT_TRUE(file->GetPage(&cursor_, 1, n, page));
    // DeallocatePage also gives the buffer back, so a PutBuffer after it would release the page
    // twice.
    file->DeallocatePage(page);
  }
  EXPECT_EQ(file->Header().NextFreePage, 3);
  EXPECT_EQ(file->GetNextFreePageNumber(), 3);
  Flush(*file);
  file->CloseFile();
  // Page 3 links page 1 through RightNumber (page bytes 7..10) and has no keys.
  const std::string bytes = Bytes();
  const auto* page3 = reinterpret_cast<const uint8_t*>(bytes.data()) + 0x6200 + 2 * kPageSize;
  EXPECT_EQ(GetLE16(page3 + 1), 0u);
  EXPECT_EQ(GetLE32(page3 + 7), 1u);

  file = NewFile();
  file->OpenFile();
  std::vector<int32_t> handed;
  for (int i = 0; i < 3; ++i) {
    // Pages freed by index 1 are taken here for index 0: the free chain belongs to the whole file,
    // not to one index.
    TPage* page = file->AllocatePage(&cursor_, 0, ptLeaf);
    handed.push_back(page->Number());
    // While a page is free its RightNumber is the chain link. It must be 0 again when handed out,
    // or page 3 would appear to have page 1 as its right neighbour.
    EXPECT_EQ(page->Entries().RightNumber(), 0);
    file->PutBuffer(page);
  }
  // The head 3 comes first and its link makes 1 the head; the link 0 of page 1 empties the chain,
  // so the third page is appended as number 4 and NextEndingPage becomes 5.
  EXPECT_EQ(handed, (std::vector<int32_t>{3, 1, 4}));
  EXPECT_EQ(file->Header().NextFreePage, 0);
  EXPECT_EQ(file->Header().NextEndingPage, 5);
}

// A rollback restores the keys of a page that was already dirty and drops a
// page the operation appended, so the cache never writes half a change.
TEST_F(IndexFileTest, RollbackRestoresPageEntriesAndDropsAppendedPages) {
  CreateFixture();
  auto file = NewFile();
  file->OpenFile();
  uint8_t key[22] = {1, 'A'};
  TPage* page = file->AllocatePage(&cursor_, 0, ptRootLeaf);
  uint32_t counter = 0;
  // InsertKey puts the key behind position counter and moves counter on to the new entry. Starting
  // from 0 it ends at 1, which is why the next two calls can use it as it stands.
  page->ChangeEntries().InsertKey(key, counter);
  page->ChangeEntries().SetRecordNumber(counter, 7);
  page->ChangeEntries().UpdateCompression(counter, true, false);
  const uint16_t compressed = page->Entries().CompressedSize();
  file->PutBuffer(page);

  // Page 1 is dirty and has not been flushed when the operation begins, so the rollback cannot
  // fetch its old content from disk and has to restore it from memory.
  file->BeginOperation();
  ASSERT_TRUE(file->GetPage(&cursor_, 0, 1, page));
  key[1] = 'B';
  counter = 1;
  page->ChangeEntries().InsertKey(key, counter);
  page->ChangeEntries().SetRightNumber(5);
  page->SetIsDirty(true);
  file->PutBuffer(page);
  // The operation appends page 2, which moves NextEndingPage from 2 to 3. The rollback must undo
  // both the header counter and the cached page.
  file->PutBuffer(file->AllocatePage(&cursor_, 0, ptLeaf));
  EXPECT_EQ(file->Header().NextEndingPage, 3);
  file->RollbackOperation();

  EXPECT_EQ(file->Header().NextEndingPage, 2);
  ASSERT_TRUE(file->GetPage(&cursor_, 0, 1, page));
  ASSERT_EQ(page->Entries().NumberOfKeys(), 1);
  EXPECT_EQ(page->Entries().GetKey(1)[1], 'A');
  EXPECT_EQ(page->Entries().GetRecordNumber(1), 7);
  EXPECT_EQ(page->Entries().RightNumber(), 0);
  // The compressed size has to return together with the keys, as it describes the entries that
  // were just put back.
  EXPECT_EQ(page->Entries().CompressedSize(), compressed);
  file->PutBuffer(page);
  // A flush after the rollback shows what the cache still considers worth writing: one page on
  // disk means the dropped page 2 was not written.
  Flush(*file);
  EXPECT_EQ(Bytes().size(), 0x6200u + kPageSize);
}

// Inside an operation a page's before-image is taken at its first change,
// of the entries from the lowest one a change names: a page only read needs
// none and stays as it is, one changed at its end and then further up has
// its image widened, and a page freed by one index and taken by another
// gets its own index's settings and keys back. All were dirty before the
// operation; the rollback leaves them so.
TEST_F(IndexFileTest, ARollbackPutsBackWhatEachChangedPageHeld) {
  CreateFixture();
  auto file = NewFile();
  file->OpenFile();
  WriteTwoPages(*file);
  TPage* page = nullptr;
  ASSERT_TRUE(file->GetPage(&cursor_, 0, 1, page));
  const std::vector<uint8_t> primary = [&] {
    std::vector<uint8_t> image;
    page->SaveImage(image);
    return image;
  }();
  file->PutBuffer(page);

  file->BeginOperation(TBufferedFile::TImages::DirtyOnly);
  ASSERT_TRUE(file->GetPage(&cursor_, 0, 1, page));
  uint8_t key[22] = {1, 'Z'};
  uint32_t counter = 3;
  // The page holds three keys and the new one goes behind the third, so entry 4 is the lowest one
  // touched and the image can start there.
  page->ChangeEntries(4).InsertKey(key, counter);
  page->ChangeEntries(4).SetRecordNumber(counter, 9);
  page->ChangeHeader().SetRightNumber(8);
  // Entry 2 lies in front of the image begun at entry 4, so the image must be widened downwards
  // before the key is overwritten.
  page->ChangeEntries(2).UpdateKey(key, 2);
  page->SetIsDirty(true);
  file->PutBuffer(page);
  ASSERT_TRUE(file->GetPage(&cursor_, 1, 2, page));
  // Page 2 becomes the head of the empty free chain, so the next allocation returns the same page,
  // now for index 0 with its 22-byte keys instead of the 9-byte keys of index 1.
  file->DeallocatePage(page);
  page = file->AllocatePage(&cursor_, 0, ptLeaf);
  ASSERT_EQ(page->Number(), 2);
  counter = 0;
  page->ChangeEntries().InsertKey(key, counter);
  file->PutBuffer(page);
  file->RollbackOperation();

  ASSERT_TRUE(file->GetPage(&cursor_, 0, 1, page));
  std::vector<uint8_t> image;
  page->SaveImage(image);
  EXPECT_EQ(image, primary);
  EXPECT_TRUE(page->IsDirty());
  file->PutBuffer(page);
  ASSERT_TRUE(file->GetPage(&cursor_, 1, 2, page));
  // Restoring the bytes alone would not do: read with index 0's key size, the entries of index 1
  // would be found at the wrong offsets.
  EXPECT_EQ(page->Entries().Settings().KeySize, 9);
  ASSERT_EQ(page->Entries().NumberOfKeys(), 1);
  // The flag byte, then the count 3 and the record ID 1, each in four bytes with the high byte
  // first.
  const uint8_t count_key[9] = {1, 0, 0, 0, 3, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(page->Entries().GetKey(1), count_key, sizeof count_key), 0);
  EXPECT_EQ(page->Entries().GetRecordNumber(1), 1);
  EXPECT_TRUE(page->IsDirty());
  file->PutBuffer(page);
  EXPECT_EQ(file->Header().NextFreePage, 0);
}

// A lower-key count changed where the page's image does not cover it is
// kept by itself: a rollback puts back the image, then each count, the
// last kept first, whether the count changed before the image was taken,
// after it, or twice.
TEST_F(IndexFileTest, ARollbackPutsBackCountsChangedOutsideTheImage) {
  struct Case {
    const char* Name;
    std::function<void(TPage&)> Change;
  };
  const uint8_t key[9] = {1, 0, 0, 0, 5, 0, 0, 0, 9};
  // Inserts behind Counter, so the image is asked for from Counter + 1. InsertKey advances the
  // local Counter, and the second line therefore sets the lower-key count of the new entry.
  const auto insert_after = [&](TPage& Page, uint32_t Counter) {
    Page.ChangeEntries(Counter + 1).InsertKey(key, Counter);
    Page.ChangeEntries(Counter).SetLowerKeyCount(Counter, 7);
  };
  // In the third case entry 3's count n is kept and raised to n + 1, then the insert takes an
  // image from entry 2 that already contains n + 1. Putting back the image first and the kept
  // count after it ends at n; the other order would leave n + 1. When one count is kept twice,
  // undoing the last first likewise ends at the oldest value.
  const std::vector<Case> cases = {
      {"a count alone", [](TPage& Page) { Page.ChangeLowerKeyCount(2).IncLowerKeyCount(2); }},
      {"one count twice",
       [](TPage& Page) {
         Page.ChangeLowerKeyCount(2).IncLowerKeyCount(2);
         Page.ChangeLowerKeyCount(2).SetLowerKeyCount(2, 99);
       }},
      {"a count, then an insert in front of it",
       [&](TPage& Page) {
         Page.ChangeLowerKeyCount(3).IncLowerKeyCount(3);
         insert_after(Page, 1);
         Page.ChangeLowerKeyCount(4).IncLowerKeyCount(4);
       }},
      {"an insert, then counts in front of it, then the header",
       [&](TPage& Page) {
         insert_after(Page, 3);
         Page.ChangeLowerKeyCount(2).DecLowerKeyCount(2);
         Page.ChangeLowerKeyCount(1).IncLowerKeyCount(1);
         Page.ChangeHeader().SetRightNumber(8);
         Page.ChangeEntries(1).SetLowerKeyCount(1, 0);
       }},
  };
  CreateFixture();
  auto file = NewFile();
  file->OpenFile();
  TPage* page = file->AllocatePage(&cursor_, 1, ptRoot);
  ASSERT_NE(page, nullptr);
  for (uint32_t counter = 0; counter < 4; ++counter) {
    uint8_t entry_key[9] = {1, 0, 0, 0, static_cast<uint8_t>(10 * counter), 0, 0, 0, 1};
    page->ChangeEntries().InsertKey(entry_key, counter);
    page->ChangeEntries().SetRecordNumber(counter, static_cast<int32_t>(counter + 10));
    page->ChangeEntries().SetLowerKeyCount(counter, static_cast<int32_t>(10 * counter));
  }
  const int32_t number = page->Number();
  std::vector<uint8_t> before;
  page->SaveImage(before);
  file->PutBuffer(page);
  // The cases share one page, and each relies on the rollback before it having restored that page
  // to the state in before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    file->BeginOperation(TBufferedFile::TImages::DirtyOnly);
    ASSERT_TRUE(file->GetPage(&cursor_, 1, number, page));
    c.Change(*page);
    page->SetIsDirty(true);
    std::vector<uint8_t> changed;
    page->SaveImage(changed);
    // Guards against a case that changes nothing, which would pass the comparison after the
    // rollback without testing anything.
    EXPECT_NE(changed, before);
    file->PutBuffer(page);
    file->RollbackOperation();
    ASSERT_TRUE(file->GetPage(&cursor_, 1, number, page));
    std::vector<uint8_t> after;
    page->SaveImage(after);
    EXPECT_EQ(after, before);
    file->PutBuffer(page);
  }
}

// A change that does not go through ChangeEntries takes no image: without
// NDEBUG the end of the operation finds the page differs from what it held
// at its fetch and stops the program.
TEST_F(IndexFileTest, AChangeWithoutItsImageStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is in builds without NDEBUG";
#else
  // In this style the child process runs the test again from its start instead of continuing from
  // a fork, so the fixture and the two pages are built anew there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CreateFixture();
  auto file = NewFile();
  file->OpenFile();
  WriteTwoPages(*file);
  EXPECT_DEATH(
      {
        file->BeginOperation();
        TPage* page = nullptr;
        if (file->GetPage(&cursor_, 0, 1, page)) {
          // Casting away const reaches the entries without announcing the change, which is exactly
          // what the check at the end of the operation has to notice.
          const_cast<TPageEntries&>(page->Entries()).SetRightNumber(8);
          file->PutBuffer(page);
        }
        file->EndOperation();
      },
      "block 1 changed without its before-image");
#endif
}

// Two pages are appended and page 2 is freed, giving head 2, link 0 and NextEndingPage 3. Each
// case then damages either the head or the link of page 2.
TEST_F(IndexFileTest, DamagedChainIsRefusedWithoutHandingOutAPage) {
  CreateFixture();
  {
    auto file = NewFile();
    file->OpenFile();
    for (int i = 0; i < 2; ++i) file->PutBuffer(file->AllocatePage(&cursor_, 1, ptLeaf));
    TPage* page = nullptr;
    ASSERT_TRUE(file->GetPage(&cursor_, 1, 2, page));
    file->DeallocatePage(page);
    Flush(*file);
    file->CloseFile();
  }
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  // RightNumber lies at byte 7 of a page and the chain head at byte 25 of the header. With
  // NextEndingPage 3, the numbers 9 and 7 are past the pages in use, while 2 makes page 2 follow
  // itself.
  const Case cases[] = {
      {"link beyond the file", 0x6200 + kPageSize + 7, 9},
      {"link to itself", 0x6200 + kPageSize + 7, 2},
      {"head beyond the file", 25, 7},
  };
  const std::string good = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::WriteFile(path_, good);
    uint8_t le[4];
    PutLE32(le, c.value);
    Patch(c.offset, std::string(reinterpret_cast<const char*>(le), 4));
    auto file = NewFile();
    // Opening succeeds because the chain is not examined then; the damage is found when a page is
    // asked for.
    file->OpenFile();
    EXPECT_EQ(EngineErrorCode([&] { file->AllocatePage(&cursor_, 1, ptLeaf); }), NIMBRA_INDEXCORRUPT);
    // A refused allocation must not fall back to appending, so the end of the file stays where it
    // was.
    EXPECT_EQ(file->Header().NextEndingPage, 3);
  }
}

TEST_F(IndexFileTest, DamagedHeaderIsRefusedOnOpen) {
  CreateFixture();
  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
    uint16_t code;
  };
  // The version is at byte 8, the 16-byte signature at 9 and IndexCount at 33. A count of 31 would
  // put secondary indexes in slots 1 to 31, yet the data root of slot 31 leads to the full-text
  // parameters.
  const Case cases[] = {
      {"older version", 8, std::string(1, '\x05'), NIMBRA_OLDVERSION},
      {"unknown version", 8, std::string(1, '\x63'), NIMBRA_BADSIGNATURE},
      {"foreign signature", 9, "0123456789abcdef", NIMBRA_BADSIGNATURE},
      {"31 secondary indexes", 33, std::string(1, '\x1f'), NIMBRA_HEADERCORRUPT},
  };
  const std::string good = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::WriteFile(path_, good);
    Patch(c.offset, c.bytes);
    auto file = NewFile();
    std::string table;
    EXPECT_EQ(EngineErrorCode([&] { file->OpenFile(); }, &table), c.code);
    EXPECT_EQ(table, "orders");
    // A failed open must not leave the file open behind the error.
    EXPECT_FALSE(file->IsOpen());
  }
  // 600 bytes hold the whole header but just 88 bytes of the 0x6000-byte definition area, so this
  // is a failed read rather than a damaged header.
  testkit::WriteFile(path_, good.substr(0, 600));
  auto file = NewFile();
  EXPECT_EQ(EngineErrorCode([&] { file->OpenFile(); }), NIMBRA_READERR);
}

TEST_F(IndexFileTest, DamagedPageAndUnusableSlotRaiseIndexCorrupt) {
  CreateFixture();
  {
    auto file = NewFile();
    file->OpenFile();
    file->PutBuffer(file->AllocatePage(&cursor_, 1, ptLeaf));
    Flush(*file);
    file->CloseFile();
  }
  const std::string good = Bytes();
  // 200 keys of 19 bytes cannot lie in a 1011-byte data area.
  Patch(0x6200 + 1, std::string("\xC8\x00", 2));
  {
    auto file = NewFile();
    file->OpenFile();
    TPage* page = nullptr;
    EXPECT_EQ(EngineErrorCode([&] { file->GetPage(&cursor_, 1, 1, page); }), NIMBRA_INDEXCORRUPT);
  }
  // A key size beyond the key buffers makes the slot unusable for pages.
  testkit::WriteFile(path_, good);
  // The two bytes give slot 1 a key size of 0x7FFF = 32767. The good file was written back first,
  // so the damaged page does not take part in this check.
  Patch(512 + 768 + 61, std::string("\xFF\x7F", 2));
  auto file = NewFile();
  file->OpenFile();
  // The same bad slot gives two codes: CheckHeader reports the header as damaged, while fetching a
  // page reports the index, because the page settings cannot be built.
  EXPECT_EQ(EngineErrorCode([&] { file->CheckHeader(); }), NIMBRA_HEADERCORRUPT);
  TPage* page = nullptr;
  EXPECT_EQ(EngineErrorCode([&] { file->GetPage(&cursor_, 1, 1, page); }), NIMBRA_INDEXCORRUPT);
}

// A page size outside 1024..16384 (from a damaged data header) serves no
// page and sizes no buffer: reading page 1 at 2^30 bytes a page allocated
// the whole 1 GiB before the read came up short.
TEST_F(IndexFileTest, PageSizeOutOfRangeServesNoPagesAndAllocatesNothingFromIt) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "allocation sizes need the address sanitizer";
  CreateFixture();
  {
    auto file = NewFile();
    file->OpenFile();
    file->PutBuffer(file->AllocatePage(&cursor_, 0, ptRootLeaf));
    Flush(*file);
  }
  // 1000 and 16385 lie just outside the two ends of the allowed range; 2^30 is the size at which a
  // wrong allocation is unmistakable.
  for (int32_t size : {1000, 16385, 1 << 30}) {
    SCOPED_TRACE(size);
    // This constructor takes the page size as given, without a data file. Opening still works,
    // since the size is checked when pages are used.
    TIndexFile file(table_, fields_, size);
    file.SetFileName(path_);
    file.OpenFile();
    uint16_t code = 0;
    const size_t largest = testkit::LargestAllocationDuring([&] {
      TPage* page = nullptr;
      code = EngineErrorCode([&] { file.GetPage(&cursor_, 0, 1, page); });
    });
    EXPECT_EQ(code, NIMBRA_INDEXCORRUPT);
    // The limit of 1 MiB leaves room for ordinary small allocations, including the error itself,
    // but not for a buffer of 2^30 bytes.
    EXPECT_LT(largest, size_t{1} << 20);
    EXPECT_EQ(EngineErrorCode([&] { file.AllocatePage(&cursor_, 0, ptLeaf); }), NIMBRA_INDEXCORRUPT);
  }
}

TEST_F(IndexFileTest, DefinitionErrorsNameTheTableAndChangeNothing) {
  CreateFixture();
  auto file = NewFile();
  file->OpenFile();
  std::string table;
  // Both refused definitions match ByCount in everything but the name: the first name starts with
  // a digit, the second differs from the existing one in case alone.
  EXPECT_EQ(EngineErrorCode([&] { file->AddSecondaryIndex(Index("1st", 2, 9, false, icNone)); }, &table), 10022);
  EXPECT_EQ(table, "orders");
  EXPECT_EQ(EngineErrorCode([&] { file->AddSecondaryIndex(Index("bycount", 2, 9, false, icNone)); }), 10027);
  EXPECT_EQ(file->IndexCount(), 1);
  // The return value tells whether anything was written. False here proves the two refusals did
  // not mark the definitions dirty.
  EXPECT_FALSE(file->WriteIndexDefinitions(false));
  // Removing the primary definition turns the table to an automatic primary index and marks the
  // definitions dirty, so the unforced write below does write.
  file->DeleteIndex(0, false);
  EXPECT_TRUE(file->AutoPrimaryIndex());
  EXPECT_TRUE(file->WriteIndexDefinitions(false));
}

TEST_F(IndexFileTest, VerifyRepairWritesNothing) {
  CreateFixture();
  Patch(25, std::string("\x09\x00\x00\x00", 4));  // free-page head beyond the file
  const std::string before = Bytes();
  // A reference, so lines logged later are visible through it; the comparison must stand before
  // the second repair, which may log again.
  const std::vector<std::string>& lines = cursor_.LogLines();
  {
    auto file = NewFile();
    file->OpenFile();
    // False reports that a problem was found. With VerifyOnly set the head stays as it is and the
    // header is not made dirty, so the flush leaves the file's bytes alone.
    EXPECT_FALSE(file->RepairHeader(&cursor_, true));
    Flush(*file);
    file->CloseFile();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Invalid free index page pointer"}));
  EXPECT_EQ(Bytes(), before);

  auto file = NewFile();
  file->OpenFile();
  // The result is false here too, although the head is repaired: it tells what was found, not
  // whether the header is good afterwards.
  EXPECT_FALSE(file->RepairHeader(&cursor_, false));
  EXPECT_EQ(file->Header().NextFreePage, 0);
}

TTextIndexParams TextParams(int words) {
  TTextIndexParams params;
  // Each word has 50 characters, or 51 from number 10 on. Fifty words make 10 x 50 + 40 x 51 =
  // 2540 characters, more than two data areas of 1011 bytes can hold, so the stream needs three
  // pages.
  for (int i = 0; i < words; ++i) params.StopWords.push_back("stopword-" + std::to_string(i) + std::string(40, 'x'));
  params.SpaceChars.IncludeRange(0, 32);
  params.IncludeChars.IncludeRange('a', 'z');
  return params;
}

TEST_F(IndexFileTest, TextIndexParamsRoundTripOverAChainThatGrowsAndShrinks) {
  CreateFixture();
  auto file = NewFile();
  file->OpenFile();
  TTextIndexParams read;
  // Without a chain the answer is false rather than an error, which lets the caller take default
  // parameters.
  EXPECT_FALSE(file->ReadTextIndexParams(&cursor_, read));

  const TTextIndexParams many = TextParams(50);  // about 2.7 data areas
  file->WriteTextIndexParams(&cursor_, many);
  EXPECT_EQ(file->GetDataRootPageNumber(kTextIndexPos), 1);
  EXPECT_EQ(file->Header().NextEndingPage, 4);
  Flush(*file);
  file->CloseFile();

  file = NewFile();
  file->OpenFile();
  ASSERT_TRUE(file->ReadTextIndexParams(&cursor_, read));
  EXPECT_EQ(read, many);
  const TTextIndexParams few = TextParams(3);
  // Three words fit on page 1, so pages 2 and 3 are freed in that order and the chain becomes 3 ->
  // 2 -> 0. The data root still names page 1.
  file->WriteTextIndexParams(&cursor_, few);
  EXPECT_EQ(file->Header().NextFreePage, 3);  // pages 2 and 3 freed, 3 last
  Flush(*file);
  file->CloseFile();

  file = NewFile();
  file->OpenFile();
  ASSERT_TRUE(file->ReadTextIndexParams(&cursor_, read));
  EXPECT_EQ(read, few);
  // The extra pages come back from the free chain as 3 and then 2, so the file does not grow. A
  // reader must therefore follow the links and cannot assume ascending page numbers.
  file->WriteTextIndexParams(&cursor_, many);  // takes the freed pages back
  EXPECT_EQ(file->Header().NextEndingPage, 4);
  EXPECT_EQ(file->Header().NextFreePage, 0);
  ASSERT_TRUE(file->ReadTextIndexParams(&cursor_, read));
  EXPECT_EQ(read, many);
}

TEST_F(IndexFileTest, DamagedTextIndexChainRaisesIndexCorrupt) {
  CreateFixture();
  {
    auto file = NewFile();
    file->OpenFile();
    file->WriteTextIndexParams(&cursor_, TextParams(50));
    Flush(*file);
    file->CloseFile();
  }
  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
  };
  // Page 2 is the middle of the three-page chain, so page 1 reads normally before damage in page 2
  // is met.
  const size_t page2 = 0x6200 + kPageSize;
  // The data roots are 4-byte numbers from header byte 162, so that of slot 31 is at 162 + 124 =
  // 286. A link of 0 ends the chain while the stream still needs bytes, and the page type is the
  // first byte of a page.
  const Case cases[] = {
      {"chain loops back to its first page", page2 + 7, std::string("\x01\x00\x00\x00", 4)},
      {"link beyond the file", page2 + 7, std::string("\x09\x00\x00\x00", 4)},
      {"chain ends early", page2 + 7, std::string(4, '\0')},
      {"page of another type", page2, std::string(1, '\x02')},
      {"data root beyond the file", 162 + 31 * 4, std::string("\x0A\x00\x00\x00", 4)},
  };
  const std::string good = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::WriteFile(path_, good);
    Patch(c.offset, c.bytes);
    auto file = NewFile();
    file->OpenFile();
    TTextIndexParams read;
    // Each kind of damage must end in the same code, the loop included: following 1 -> 2 -> 1
    // without a check would not come to an end by itself.
    EXPECT_EQ(EngineErrorCode([&] { file->ReadTextIndexParams(&cursor_, read); }), NIMBRA_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace nimbra::index_file_test
