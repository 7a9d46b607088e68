/*
 * Checks the page packing in both directions: exact bytes for small pages, capacity and key
 * counts, reuse of a page, refusal of damaged blocks, and round trips of random pages. Most leaves
 * come from one helper that inserts, numbers and then updates the compression of each key, the
 * order the page class needs. Blocks are a 13-byte header plus the data area, so a 1024-byte page
 * has 1011 bytes for entries.
 */
#include "engine/storage/page_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_keys.h"
#include "testkit/allocation_watch.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using Key = std::vector<uint8_t>;

// Takes ints so that letters and values such as 0x80 can share a list without narrowing errors.
Key Bytes(std::initializer_list<int> B) {
  Key k;
  for (int b : B) k.push_back(static_cast<uint8_t>(b));
  return k;
}

// A leaf of the given settings filled with Keys in order, counts kept.
TPageEntries Leaf(const TPageSettings& S, const std::vector<Key>& Keys, uint32_t PageSize = 1024) {
  TPageEntries page(S, PageSize - 13);
  page.SetPageType(ptRootLeaf);
  for (const Key& k : Keys) {
    // Starting from the current count appends the key. InsertKey raises the variable to the new
    // entry's number, which then also serves as its record number, so the expected bytes show
    // records 1, 2, 3.
    uint32_t at = page.NumberOfKeys();
    page.InsertKey(k.data(), at);
    page.SetRecordNumber(at, static_cast<int32_t>(at));
    page.UpdateCompression(at, true, false);
  }
  return page;
}

std::string PackedHex(const TPageEntries& Page) {
  std::vector<uint8_t> block(13 + Page.BufferSize());
  uint32_t length = 0;
  EXPECT_TRUE(Page.Pack(block.data(), &length));
  // Stops at the packed length, so the zero filler after the entries is not part of the compared
  // text.
  return testkit::BytesToHex(std::string(block.begin(), block.begin() + 13 + length));
}

TEST(PageEntries, CompressionCountsAndPackedBytes) {
  const TPageSettings dup{5, true, icDuplicateByte, false};
  const TPageEntries d = Leaf(dup, {Bytes({'A', 'B', 'C', 'D', '1'}), Bytes({'A', 'B', 'C', 'D', '2'}),
                                    Bytes({'A', 'B', 'C', 'E', 0})});
  EXPECT_EQ(d.DuplicateCount(1), 0);
  EXPECT_EQ(d.DuplicateCount(2), 4);
  EXPECT_EQ(d.DuplicateCount(3), 3);
  // The sizes are 5 - 0 + 5, 5 - 4 + 5 and 5 - 3 + 5, together 23, which appears as 17 00 at the
  // end of the header below. The zero that ends the third key is stored, as this type cuts no
  // trailing bytes.
  EXPECT_EQ(d.CompressedSize(), 10u + 6 + 7);
  EXPECT_EQ(PackedHex(d),
            "03 03 00 00 00 00 00 00 00 00 00 17 00 "
            "00 41 42 43 44 31 01 00 00 00 "
            "04 32 02 00 00 00 "
            "03 45 00 03 00 00 00");

  const TPageSettings trailing{10, true, icTrailingByte, false};
  const TPageEntries t = Leaf(trailing, {Bytes({7, 9, 0, 0, 0, 0, 0, 0, 0, 0})});
  EXPECT_EQ(t.TrailingCount(1), 8);
  // Eight of ten key bytes are cut: 10 - 8 + 5 = 7.
  EXPECT_EQ(t.CompressedSize(), 7);
  EXPECT_EQ(PackedHex(t), "03 01 00 00 00 00 00 00 00 00 00 07 00 08 07 09 01 00 00 00");

  // The RecordID suffix of a non-unique key is stored even when zero.
  const TPageSettings nonUnique{9, false, icFull, false};
  const TPageEntries n = Leaf(nonUnique, {Bytes({1, 0x80, 3, 0, 0, 0, 0, 0, 0})});
  // The key ends in six zeros, but the last four are the RecordID, so only two are cut.
  EXPECT_EQ(n.TrailingCount(1), 2);
  EXPECT_EQ(n.CompressedSize(), 9 - 2 + 6);
  EXPECT_EQ(PackedHex(n), "03 01 00 00 00 00 00 00 00 00 00 0D 00 00 02 01 80 03 00 00 00 00 01 00 00 00");
}

TEST(PageEntries, DeletingTheFirstEntryResetsItsSuccessor) {
  TPageEntries page = Leaf({5, true, icFull, false}, {Bytes({'A', 'B', 'C', 'D', '1'}), Bytes({'A', 'B', 'C', 'D', '2'})});
  uint32_t k = 1;
  // Runs while both entries exist, because it needs the size of the one leaving and gives its
  // successor a new d.
  page.UpdateCompression(k, false, false);
  page.DeleteKey(k);
  EXPECT_EQ(page.NumberOfKeys(), 1);
  EXPECT_EQ(page.DuplicateCount(1), 0);
  // The survivor has no predecessor, so it is stored whole: the total falls from 11 + 7 to 11.
  EXPECT_EQ(page.CompressedSize(), 5 + 6);
}

TEST(PageEntries, CapacityAndCounts) {
  TPageEntries stats({10, true, icNone, false}, 1011);
  stats.SetPageType(ptRoot);
  TPageEntries noStats({10, true, icNone, true}, 1011);
  noStats.SetPageType(ptInternal);
  // Each entry takes key 10, child 4 and count 4 bytes, giving 56 entries; without statistics it
  // takes 14 bytes, giving 72.
  EXPECT_EQ(stats.MaximumKeys(), 1011u / 18);
  EXPECT_EQ(noStats.MaximumKeys(), 1011u / 14);
  const Key key(10, 1);
  for (uint32_t i = 1; i <= 3; ++i) {
    uint32_t at = stats.NumberOfKeys();
    // The same key goes in three times: InsertKey neither sorts nor rejects duplicates.
    stats.InsertKey(key.data(), at);
    stats.SetLowerKeyCount(at, static_cast<int32_t>(i * 10));
  }
  EXPECT_EQ(stats.TotalLowerKeyCount(), 60);
  // Only entries before the third are summed, 10 + 20.
  EXPECT_EQ(stats.GetPageKeyCount(3), 30);
  // An entry the page lacks reads as 0.
  EXPECT_EQ(stats.GetLowerKeyCount(4), 0);
}

// A page taken over for another index packs as a new one of that index,
// with nothing of its old keys, header or data area, and allocates nothing.
TEST(PageEntries, AResetPageIsANewPageOfTheNewSettings) {
  const TPageSettings old_settings{9, false, icFull, false};
  TPageEntries page = Leaf(old_settings, {Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), Bytes({1, 2, 3, 9, 9, 9, 9, 9, 9})});
  page.SetRightNumber(77);
  // The first use of the data area allocates it, even on a leaf, so Reset has old content there to
  // drop.
  page.Data()[5] = 0xAA;
  const TPageSettings new_settings{4, true, icNone, true};
  EXPECT_EQ(testkit::LargestAllocationDuring([&] { page.Reset(new_settings, 1011); }), 0u);
  TPageEntries fresh(new_settings, 1011);
  for (TPageEntries* p : {&page, &fresh}) {
    p->SetPageType(ptRootLeaf);
    uint32_t at = 0;
    p->InsertKey(Bytes({4, 3, 2, 1}).data(), at);
  }
  EXPECT_EQ(PackedHex(page), PackedHex(fresh));
  EXPECT_EQ(page.RightNumber(), 0);
  // Both calls extend the area to its full size with zeros, so the 0xAA would show if it had
  // survived.
  EXPECT_EQ(page.Data(), fresh.Data());
  EXPECT_EQ(page.Settings().KeySize, 4u);
}

// The damaged pages the reader must refuse, each from a good one-entry leaf.
TEST(PageEntries, DamagedPagesAreRefused) {
  const TPageSettings full{9, false, icFull, false};
  // The second entry shares 01 80 with the first and drops two zeros, so its good values are d 2
  // and t 2; the cases below overwrite these.
  const TPageEntries good = Leaf(full, {Bytes({1, 0x80, 3, 0, 0, 0, 0, 0, 1}), Bytes({1, 0x80, 4, 0, 0, 0, 0, 0, 2})});
  // Entry 1 packs into 13 bytes, so entry 2's d and t are at 26 and 27.
  std::vector<uint8_t> block(1024);
  ASSERT_TRUE(good.Pack(block.data()));
  // Each case breaks one rule for the 9-byte key. A d or t of 10 is too long alone; 5 and 5 fit
  // singly but add up to 10; 2 and 4 stay within the key yet leave 3 bytes where the RecordID
  // needs 4.
  struct Case {
    const char* Name;
    size_t Offset;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"huge key count", 1, {0xFF, 0xFF}},
      {"count just past the area", 1, {0xA9, 0x00}},  // 169 x 6 > 1011
      {"duplicate count above the key", 26, {10}},
      {"trailing count above the key", 27, {10}},
      {"d + t above the key", 26, {5, 5}},
      {"t cuts into the RecordID", 26, {2, 4}},
      {"unknown page type", 0, {9}},
  };
  for (const Case& c : cases) {
    // Every case starts from the good block, so its own change is the only reason for the refusal.
    std::vector<uint8_t> bad = block;
    std::copy(c.Bytes.begin(), c.Bytes.end(), bad.begin() + static_cast<ptrdiff_t>(c.Offset));
    TPageEntries page(full, 1011);
    EXPECT_FALSE(page.Unpack(bad.data())) << c.Name;
    // A refused page must also be left empty, not half filled.
    EXPECT_EQ(page.NumberOfKeys(), 0) << c.Name;
  }
  // Entries that run past the data area: every packed entry is 6..15 bytes,
  // so 100 entries of a page filled with key bytes pass its end.
  std::vector<uint8_t> overrun(1024, 0);
  overrun[0] = ptLeaf;
  overrun[1] = 160;
  // An entry here takes 9 + 4 = 13 bytes, so 160 of them would need 2080 of the 1011 bytes
  // available.
  TPageEntries page({9, true, icNone, false}, 1011);
  EXPECT_FALSE(page.Unpack(overrun.data()));
  // The unchanged block must still unpack, which shows that the refusals come from the changes.
  TPageEntries fits(full, 1011);
  EXPECT_TRUE(fits.Unpack(block.data()));
  EXPECT_EQ(fits.NumberOfKeys(), 2);
}

TEST(PageEntries, TextParameterPagesCopyTheirDataArea) {
  TPageEntries page({}, 1011);
  page.SetPageType(ptTextParams);
  // The first call to Data sizes the area, so the loop covers all 1011 bytes.
  for (size_t i = 0; i < page.Data().size(); ++i) page.Data()[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> block(1024);
  ASSERT_TRUE(page.Pack(block.data()));
  TPageEntries back({}, 1011);
  ASSERT_TRUE(back.Unpack(block.data()));
  EXPECT_EQ(back.Data(), page.Data());
}

// A flush packs page after page into one reused block: whatever an earlier
// page left there, the bytes after this page's entries are written as zeros.
TEST(PageEntries, PackingZeroesWhatFollowsTheEntries) {
  TPageEntries leaf = Leaf({9, false, icFull, false}, {Bytes({1, 0x80, 3, 0, 0, 0, 0, 0, 1})});
  TPageEntries internal({5, true, icNone, false}, 1011);
  internal.SetPageType(ptInternal);
  uint32_t at = 0;
  const Key key = Bytes({'A', 'B', 'C', 'D', 'E'});
  internal.InsertKey(key.data(), at);
  TPageEntries text({}, 1011);
  text.SetPageType(ptTextParams);
  const struct {
    const char* Name;
    const TPageEntries& Page;
  } cases[] = {{"leaf", leaf}, {"internal", internal}, {"text parameters", text}};
  for (const auto& c : cases) {
    // Filled with a non-zero value, so a byte that Pack fails to write is noticed.
    std::vector<uint8_t> block(1024, 0xAA);
    uint32_t length = 0;
    ASSERT_TRUE(c.Page.Pack(block.data(), &length)) << c.Name;
    // Pack reports the full area as the length of a text parameter page. This one never had its
    // data set, so everything after the header must be zero.
    const size_t end = c.Page.PageType() == ptTextParams ? 13 : 13 + length;
    EXPECT_TRUE(std::all_of(block.begin() + static_cast<ptrdiff_t>(end), block.end(), [](uint8_t b) { return b == 0; }))
        << c.Name;
  }
}

// unpack(pack(page)) is the page, and CompressedSize is the packed length,
// for random keys under every compression type and page size.
TEST(PageEntries, PackUnpackProperty) {
  // The fixed seed repeats the same keys on every run, so a failure can be reproduced.
  std::mt19937 rng(20260101);
  for (uint32_t pageSize : {1024u, 2048u, 4096u, 8192u, 16384u}) {
    for (uint8_t type : {icNone, icDuplicateByte, icTrailingByte, icFull}) {
      for (bool unique : {true, false}) {
        // The 300-byte key is longer than the largest d or t, 254, so the limit on both is
        // exercised too.
        for (uint16_t keySize : {5, 9, 23, 300}) {
          if (keySize * 3 > pageSize - 13) continue;
          const TPageSettings s{keySize, unique, type, false};
          // Keys with shared prefixes and zero tails, in random order of insertion.
          std::vector<Key> keys;
          for (int i = 0; i < 400; ++i) {
            Key k(keySize, 0);
            const size_t used = rng() % (keySize + 1);
            // The first half draws from two letters to give long common prefixes; bytes from used
            // onwards stay zero to give trailing runs.
            for (size_t j = 0; j < used; ++j) k[j] = static_cast<uint8_t>(j < keySize / 2 ? 'A' + rng() % 2 : rng());
            // RecordIDs 0 to 2 are mostly or wholly zero bytes, which must not be cut.
            if (!unique) IntegerToKey(static_cast<int32_t>(rng() % 3), k.data() + keySize - 4);
            keys.push_back(k);
          }
          TPageEntries page(s, pageSize - 13);
          page.SetPageType(ptLeaf);
          for (const Key& k : keys) {
            // Counts the entries smaller than k. InsertKey places the key after that many, so a
            // duplicate lands in front of its equal.
            uint32_t at = 0;
            while (at < page.NumberOfKeys() && std::lexicographical_compare(page.GetKey(at + 1), page.GetKey(at + 1) + keySize, k.begin(), k.end())) ++at;
            page.InsertKey(k.data(), at);
            page.SetRecordNumber(at, static_cast<int32_t>(rng()));
            page.UpdateCompression(at, true, false);
            if (page.PageDataOverflowed()) {
              // Takes the overflowing key out again, in the same order as any deletion, and ends
              // the filling with a page that fits.
              page.UpdateCompression(at, false, false);
              page.DeleteKey(at);
              break;
            }
            // Deletes a random entry after about one insert in five, so d and the size are also
            // tested where neighbours change, but never empties the page.
            if (rng() % 5 == 0 && page.NumberOfKeys() > 1) {
              uint32_t victim = 1 + rng() % page.NumberOfKeys();
              page.UpdateCompression(victim, false, false);
              page.DeleteKey(victim);
            }
          }
          const std::string where = "page " + std::to_string(pageSize) + " type " + std::to_string(type) +
                                    (unique ? " unique" : " non-unique") + " key " + std::to_string(keySize);
          // The size kept step by step must equal the sum over all entries.
          const uint16_t kept = page.CompressedSize();
          page.CalcCompressedSize();
          EXPECT_EQ(page.CompressedSize(), kept) << where;
          std::vector<uint8_t> block(pageSize, 0xEE);
          uint32_t length = 0;
          ASSERT_TRUE(page.Pack(block.data(), &length)) << where;
          // Without compression CompressedSize is 0, so only the other types can match the packed
          // length.
          if (type != icNone) {
            EXPECT_EQ(page.CompressedSize(), length) << where;
          }
          TPageEntries back(s, pageSize - 13);
          ASSERT_TRUE(back.Unpack(block.data())) << where;
          ASSERT_EQ(back.NumberOfKeys(), page.NumberOfKeys()) << where;
          EXPECT_EQ(back.CompressedSize(), page.CompressedSize()) << where;
          for (uint32_t k = 1; k <= page.NumberOfKeys(); ++k) {
            // The 10 extra bytes take in the record number, d and t, not just the key.
            ASSERT_TRUE(std::equal(page.GetKey(k), page.GetKey(k) + keySize + 10, back.GetKey(k))) << where << " entry " << k;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// A page claiming 65535 entries of a 4000-byte key is refused before an
// entry array is sized from the count.
TEST(PageEntries, NoAllocationSizedFromADamagedCount) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "allocation sizes need the address sanitizer";
  std::vector<uint8_t> block(16384, 0);
  block[0] = ptLeaf;
  block[1] = 0xFF;
  block[2] = 0xFF;
  TPageEntries page({4000, true, icNone, false}, 16384 - 13);
  // Starts as true, so the check below also proves that Unpack ran and returned false.
  bool read = true;
  const size_t largest = testkit::LargestAllocationDuring([&] { read = page.Unpack(block.data()); });
  EXPECT_FALSE(read);
  // An array sized from the claimed count would take 65535 x 4010 bytes, about 262 million; the
  // limit is one page.
  EXPECT_LT(largest, 16384u);
}

}  // namespace
}  // namespace nimbra
