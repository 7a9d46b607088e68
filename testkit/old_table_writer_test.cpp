/*
 * Builds one small table in each old version and checks the writer's files against pinned bytes,
 * the engine's own decoders and offsets worked out by hand. Every case starts from the same
 * description, and the record offsets and block numbers expected here follow from its fields and
 * rows, so a change to it must be carried into them and into the fixtures. The last two cases
 * alter the description before writing: one for the text index and parameter pages of version 5,
 * one for a password.
 */
#include "testkit/old_table_writer.h"

#include <gtest/gtest.h>

#include "engine/storage/blob_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/old_data_header.h"
#include "engine/storage/old_table_layout.h"
#include "engine/util/field_type_codes.h"
#include "engine/storage/md5.h"
#include "engine/util/scramble.h"
#include "testkit/fixture_hex.h"

namespace testkit {
namespace {

using namespace nimbra;

// Name, a memo, a scaled BCD amount and an auto-increment number; two rows,
// the second memo spanning two 64-byte blocks.
OldTableDescription SmallTable(uint8_t Version) {
  OldTableDescription t;
  t.Version = Version;
  t.Description = "Lager";
  t.Fields = {{.Name = "Name", .DataType = kTypeString, .Length = 10},
              {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
              {.Name = "Preis", .DataType = kTypeBCD, .Decimals = 2},
              {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc}};
  // The key sizes equal the fields' space in the record, null byte included: 1 + 4 for Nr and 12
  // for Name.
  t.Indexes = {{.Name = "", .KeyFields = {4}, .Unique = true, .KeySize = 5},
               {.Name = "ByName", .KeyFields = {1}, .Descending = true, .CaseInsensitive = true, .KeySize = 12}};
  // A block holds 64 - 18 = 46 data bytes, so the 60 characters take 46 + 14: block 1 belongs to
  // the first row, blocks 2 and 3 to the second. A default OldValue is NULL, so the second row has
  // no Preis.
  t.Rows = {{OldValue::Of("Tisch"), OldValue::Of("kurz"), OldValue::Of(int64_t{199502}), OldValue::Of(int64_t{1})},
            {OldValue::Of("Stuhl"), OldValue::Of(std::string(60, 'x')), OldValue{}, OldValue::Of(int64_t{2})}};
  return t;
}

// The pointer reaches into S and is not range-checked: S must outlive its use and Offset must lie
// within it.
const uint8_t* Bytes(const std::string& S, size_t Offset = 0) {
  return reinterpret_cast<const uint8_t*>(S.data()) + Offset;
}

TEST(OldTableWriterTest, AVersionThreeTableIsPinnedByItsBytes) {
  const OldTableFiles files = WriteOldTable(SmallTable(3));
  EXPECT_TRUE(MatchesFixtureHex("old_v3.dat.hex", files.Data, "version 3 table, data file"));
  EXPECT_TRUE(MatchesFixtureHex("old_v3.idx.hex", files.Index, "version 3 table, index file"));
  EXPECT_TRUE(MatchesFixtureHex("old_v3.blb.hex", files.Blob, "version 3 table, BLOB file"));
}

// Every version's layout read back field by field.
TEST(OldTableWriterTest, EachVersionReadsBackFromItsLayout) {
  for (uint8_t version : {0, 2, 3, 4, 5}) {
    SCOPED_TRACE(static_cast<int>(version));
    const OldTableFiles files = WriteOldTable(SmallTable(version));
    const TOldDataHeader h = DecodeOldDataHeader(Bytes(files.Data), MD5String("x"));
    EXPECT_EQ(h.Header.VersionNum, version);
    EXPECT_EQ(h.Header.FieldCount, 4);
    EXPECT_EQ(h.Header.BlobFieldCount, 1);
    EXPECT_EQ(h.Header.NextEndingRecord, 3);
    const uint16_t bcdSize = version == 5 ? 34 : 8;
    // Nine bytes stand before the fields; Name takes 12, the memo 1 + 4 + 4, Preis 1 + bcdSize and
    // Nr 1 + 4. That makes 44 bytes for versions 0 to 4 and 70 for version 5.
    EXPECT_EQ(h.Header.RecordLength, 9 + 12 + 9 + 1 + bcdSize + 5);
    const size_t defSize = OldFieldDefinitionSize(version);
    EXPECT_EQ(files.Data.size(), kOldDataHeaderSize + 4 * defSize + 2 * h.Header.RecordLength);

    const TOldFieldDefinition preis = DecodeOldFieldDefinition(Bytes(files.Data, kOldDataHeaderSize + 2 * defSize), version);
    EXPECT_EQ(preis.Name, "Preis");
    // A field's offset is that of its null byte, so its data starts one byte later, as the read of
    // the amount below shows.
    EXPECT_EQ(preis.Offset, 9 + 12 + 9);
    EXPECT_EQ(preis.BcdDecimals, 2);
    const size_t record1 = kOldDataHeaderSize + 4 * defSize;
    if (version <= 4) {
      EXPECT_EQ(static_cast<int64_t>(GetLE64(Bytes(files.Data, record1 + preis.Offset + 1))), 199502);
    }

    // The second row's memo: its first block is block 2, as an offset or a number.
    const size_t record2 = record1 + h.Header.RecordLength;
    // Within the record the memo's null byte is at 21, its position at 22 and its signature at 26.
    const int32_t memo2 = GetLEInt32(Bytes(files.Data, record2 + 9 + 12 + 1));
    EXPECT_EQ(memo2, version == 5 ? 2 : 512 + 64);
    EXPECT_EQ(GetLEInt32(Bytes(files.Data, record2 + 9 + 12 + 5)), version >= 4 ? 2 : 0);
    const TBlockHeader second = DecodeBlockHeader(Bytes(files.Blob, 512 + 64));
    EXPECT_EQ(second.NextNumber, version == 5 ? 3 : 512 + 128);
    EXPECT_EQ(second.Signature, 2);
    EXPECT_EQ(second.TotalLength, 60);
    // The ending block is the one after the last block used: three blocks give number 4, or offset
    // 512 + 192 = 704.
    EXPECT_EQ(DecodeOldBlobHeader(Bytes(files.Blob)).EndingBlock, version == 5 ? 4 : 512 + 3 * 64);

    const TOldIndexPage page = DecodeOldIndexPage(Bytes(files.Index), version);
    EXPECT_EQ(files.Index.size(), OldIndexDefinitionsPageSize(version));
    // The count leaves out the primary index in slot 0, so two indexes give 1 and ByName is found
    // at Indexes[1].
    ASSERT_EQ(page.IndexCount, 1);
    EXPECT_EQ(page.Indexes[1].Name, "ByName");
    EXPECT_TRUE(page.Indexes[1].Descending && page.Indexes[1].CaseInsensitive && !page.Indexes[1].Unique);
    EXPECT_TRUE(page.Indexes[0].Unique);
    EXPECT_EQ(page.Indexes[0].KeyFields[0], 4);
  }
}

TEST(OldTableWriterTest, VersionFiveKeepsItsTextIndexAndParameterChain) {
  OldTableDescription t = SmallTable(5);
  t.NoUserPrimary = true;
  // The slot is blanked, not erased: erasing it would move ByName to position 0, the place of the
  // primary index.
  t.Indexes[0] = {};
  t.TextFields = {1, 2};
  t.ParameterPages = {"erste", "zweite"};
  const OldTableFiles files = WriteOldTable(t);
  // Page 0 holds the definitions and the two parameter pages follow as 1 and 2. The link of page 1
  // names page 2, and a link of 0 ends the chain.
  ASSERT_EQ(files.Index.size(), 3u * 4096);
  const TOldIndexPage page = DecodeOldIndexPage(Bytes(files.Index), 5);
  EXPECT_TRUE(page.NoUserPrimary);
  EXPECT_EQ(page.TextFieldCount, 2);
  EXPECT_EQ(page.TextFields[1], 2);
  EXPECT_EQ(page.FirstParameterPage, 1);
  EXPECT_EQ(GetLEInt32(Bytes(files.Index, 4096 + 7)), 2);
  EXPECT_EQ(GetLEInt32(Bytes(files.Index, 2 * 4096 + 7)), 0);
  EXPECT_EQ(files.Index.substr(2 * 4096 + 13, 6), "zweite");
  EXPECT_EQ(files.Index[4096], 4);  // the page type of the current text-parameter pages

  // The chain on pages of the caller's choice, zero pages between.
  t.ParameterPageNumbers = {5, 9};
  const OldTableFiles spread = WriteOldTable(t);
  // The highest page number sets the file's size: pages 0 to 9 are 10 pages, though only 0, 5 and
  // 9 carry content.
  ASSERT_EQ(spread.Index.size(), 10u * 4096);
  EXPECT_EQ(DecodeOldIndexPage(Bytes(spread.Index), 5).FirstParameterPage, 5);
  EXPECT_EQ(GetLEInt32(Bytes(spread.Index, 5 * 4096 + 7)), 9);
  EXPECT_EQ(GetLEInt32(Bytes(spread.Index, 9 * 4096 + 7)), 0);
  EXPECT_EQ(spread.Index.substr(9 * 4096 + 13, 6), "zweite");
  EXPECT_EQ(spread.Index.substr(4096, 4096), std::string(4096, '\0'));
}

// An encrypted table: each unit scrambled with pair B gives back the plain
// table's bytes; the header's texts are pair A's.
TEST(OldTableWriterTest, AnEncryptedTableScramblesEachUnit) {
  OldTableDescription t = SmallTable(4);
  const OldTableFiles plain = WriteOldTable(t);
  t.Password = "geheim";
  OldTableFiles files = WriteOldTable(t);
  // Scrambling must keep every length, because the steps below find their units by the plain
  // table's offsets.
  ASSERT_EQ(files.Data.size(), plain.Data.size());
  const TOldDataHeader h = DecodeOldDataHeader(Bytes(files.Data), MD5String("x"));
  EXPECT_TRUE(h.Header.Encrypted);
  EXPECT_EQ(h.Password, "geheim");
  EXPECT_EQ(h.Header.Description, "Lager");
  // Relies on ScrambleBuffer undoing itself when run again with the same key and seed. Each call
  // covers one unit, so its bounds must be exactly those the writer used.
  auto unscramble = [](std::string& S, size_t Offset, size_t Count) {
    ScrambleBuffer(S.data() + Offset, static_cast<int32_t>(Count), kOldContentScramble.Key, kOldContentScramble.Seed);
  };
  EXPECT_NE(files.Data.substr(kOldDataHeaderSize), plain.Data.substr(kOldDataHeaderSize));
  for (size_t i = 0; i < 4; ++i) unscramble(files.Data, kOldDataHeaderSize + i * 768, 768);
  // 44 is the version 4 record length, 9 + 12 + 9 + 9 + 5. The data header is left out of the
  // comparison because its password and encrypted flag differ from the plain table's.
  for (size_t r = 0; r < 2; ++r) unscramble(files.Data, kOldDataHeaderSize + 4 * 768 + r * 44, 44);
  EXPECT_EQ(files.Data.substr(kOldDataHeaderSize), plain.Data.substr(kOldDataHeaderSize));
  unscramble(files.Index, 0, files.Index.size());
  EXPECT_EQ(files.Index, plain.Index);
  unscramble(files.Blob, 0, 512);
  for (size_t b = 0; b < 3; ++b) {
    // Each block is two units, 18 header bytes and 46 data bytes; the data unit runs to the
    // block's end even where the value is shorter.
    unscramble(files.Blob, 512 + b * 64, kBlockHeaderSize);
    unscramble(files.Blob, 512 + b * 64 + kBlockHeaderSize, 64 - kBlockHeaderSize);
  }
  EXPECT_EQ(files.Blob, plain.Blob);
}

}  // namespace
}  // namespace testkit
