// The golden fixture table: its three files byte for byte, read back after
// reopening, and the same table enciphered with "geheim".
#include "testkit/bound_cursor.h"
#include "testkit/fixture_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/blowfish.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/storage/page.h"
#include "testkit/blob_fixture.h"
#include "testkit/fixture_hex.h"
#include "testkit/golden.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace testkit {
namespace {

using namespace nimbra;

constexpr size_t kRecordsStart = 2816;  // 512 + 3 x 768
constexpr size_t kRecordLength = 64;
constexpr size_t kBlockSize = 512;
constexpr size_t kPageSize = 1024;
// 0x6200 is 512 + 0x6000: the index header, then the index definitions.
constexpr size_t kPagesStart = 0x6200;

struct Files {
  std::string Data, Index, Blob;
};

Files Read(const FixtureTableFiles& Paths) { return {ReadFile(Paths.Data), ReadFile(Paths.Index), ReadFile(Paths.Blob)}; }

// With NIMBRA_UPDATE_GOLDENS=1 the three whole-file checks write the fixtures and pass, so the
// checks at fixed offsets are what still tests the layout in such a run.
TEST(FixtureTable, FilesMatchTheHexFixtures) {
  TempDir dir;
  const Files files = Read(WriteFixtureTable(dir.path()));
  EXPECT_TRUE(MatchesFixtureHex("Moebel.dat.hex", files.Data, "Moebel.dat: the fixture table's data file"));
  EXPECT_TRUE(MatchesFixtureHex("Moebel.blb.hex", files.Blob, "Moebel.blb: the fixture table's BLOB file"));
  EXPECT_TRUE(MatchesFixtureHex("Moebel.idx.hex", files.Index, "Moebel.idx: the fixture table's index file"));

  const std::string& d = files.Data;
  // 2816 + 3 x 64 = 3008: the deleted record keeps its place in the file. The assert stops the
  // test before the substr calls below could run past the end of a shorter file.
  ASSERT_EQ(d.size(), kRecordsStart + 3 * kRecordLength);
  // The signature digest (MD5 of "NIMBRA_SIG"), LastUpdated (2026-01-01
  // 00:00 - 693594.0), RecordLength 64.
  EXPECT_GOLDEN_BYTES(d.substr(9, 16), "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC");
  // 2026-01-01 is day 46023, and 46023 - 693594 = -647571, stored as a little-endian double; the
  // sign bit sits in the last byte.
  EXPECT_GOLDEN_BYTES(d.substr(63, 8), "00 00 00 00 26 C3 23 C1");
  EXPECT_GOLDEN_BYTES(d.substr(45, 2), "40 00");
  // NextFreeRecord 3, NextEndingRecord 4, LastRecordID 3, LastAutoIncID 0,
  // RecordCount 2.
  EXPECT_GOLDEN_BYTES(d.substr(25, 20), "03 00 00 00 04 00 00 00 03 00 00 00 00 00 00 00 02 00 00 00");
  // Field offsets 25, 47, 52.
  const uint16_t offsets[] = {25, 47, 52};
  // Definitions are 768 bytes apart after the 512-byte header, with the offset at byte 172 of
  // each; for n = 2 this reads at 2220.
  for (size_t n = 0; n < 3; ++n) EXPECT_EQ(GetLE16(reinterpret_cast<const uint8_t*>(&d[512 + n * 768 + 172])), offsets[n]);
  // Record 1: live, ID 1, "Tisch", Count 3, Memo first block 1 signature 1.
  const std::string tisch = d.substr(kRecordsStart, kRecordLength);
  // Status 0, four zero bytes, then the ID as a little-endian integer at byte 5.
  EXPECT_GOLDEN_BYTES(tisch.substr(0, 9), "00 00 00 00 00 01 00 00 00");
  // A stored field starts with a flag byte, 01 when it has a value, so the name's text begins at
  // 26.
  EXPECT_GOLDEN_BYTES(tisch.substr(25, 6), "01 54 69 73 63 68");
  // Fourteen bytes cover two fields: flag and Count at 47 to 51, then the memo's flag, first block
  // and signature from 52.
  EXPECT_GOLDEN_BYTES(tisch.substr(47, 14), "01 03 00 00 00 01 01 00 00 00 01 00 00 00");
  // Record 2: "Stuhl", Count and Memo NULL. Record 3: deleted, the chain's
  // last link.
  EXPECT_GOLDEN_BYTES(d.substr(kRecordsStart + kRecordLength + 47, 14), "00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // Deletion sets the status and keeps the ID, 3; the zero link between them ends the chain.
  EXPECT_GOLDEN_BYTES(d.substr(kRecordsStart + 2 * kRecordLength, 9), "01 00 00 00 00 03 00 00 00");

  const std::string& b = files.Blob;
  // Blocks are numbered from 1, so block n starts at n x 512. The freed block 4 is still part of
  // the file.
  ASSERT_EQ(b.size(), kBlockSize + 4 * kBlockSize);
  // NextFreeBlock 4, NextEndingBlock 5.
  EXPECT_GOLDEN_BYTES(b.substr(25, 8), "04 00 00 00 05 00 00 00");
  // The memo's blocks: 494 + 494 + 12 bytes, TotalLength and signature in
  // the first; block 4 freed (its links 0: the chain's only block).
  EXPECT_GOLDEN_BYTES(b.substr(512, 18), "00 00 00 00 02 00 00 00 EE 01 01 00 00 00 E8 03 00 00");
  // Previous block 1, next block 3, then length 0x01EE = 494. The signature and total length are
  // zero here because the chain's first block carries them.
  EXPECT_GOLDEN_BYTES(b.substr(1024, 18), "01 00 00 00 03 00 00 00 EE 01 00 00 00 00 00 00 00 00");
  EXPECT_GOLDEN_BYTES(b.substr(1536, 18), "02 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00 00 00");
  EXPECT_GOLDEN_BYTES(b.substr(2048, 8), "00 00 00 00 00 00 00 00");
  std::string memo;
  const size_t lengths[] = {494, 494, 12};
  // Skips each block's 18-byte header, which leaves 512 - 18 = 494 bytes for data; the 1000-byte
  // memo therefore needs 494 + 494 + 12.
  for (size_t block = 0; block < 3; ++block) memo += b.substr(512 + block * kBlockSize + 18, lengths[block]);
  EXPECT_EQ(memo, FixtureMemo());

  const std::string& x = files.Index;
  ASSERT_EQ(x.size(), kPagesStart + 3 * kPageSize);
  // NextFreePage 3, NextEndingPage 4, IndexCount 1, root pages 1 and 2.
  EXPECT_GOLDEN_BYTES(x.substr(25, 17), "03 00 00 00 04 00 00 00 01 01 00 00 00 02 00 00 00");
  // Page 1: root-leaf, 2 keys; page 3: freed, no keys, no next link.
  EXPECT_GOLDEN_BYTES(x.substr(kPagesStart, 3), "03 02 00");
  // The type byte is still 03 because the fixture sets the page type before giving the page back,
  // and freeing it leaves that byte alone.
  EXPECT_GOLDEN_BYTES(x.substr(kPagesStart + 2 * kPageSize, 11), "03 00 00 00 00 00 00 00 00 00 00");
}

// Reads through a new engine, database and table object, so the values come from the files and not
// from the writer's buffers. WriteFixtureTable has closed its table and reset its own engine by
// the time it returns.
TEST(FixtureTable, ReopensAndReadsBackEqual) {
  TempDir dir;
  WriteFixtureTable(dir.path());
  TDataEngine engine;
  TestDatabase database(engine, dir.path());
  TDataTable table(database.Directory(), "Moebel");
  table.OpenTable(false, TTableOpenChecks::Headers);
  testkit::BoundCursor cursor(table, {.Unpositioned = true});

  TDataFile& data = table.DataFile();
  // The count leaves out the deleted record 3, whose slot heads the free chain.
  EXPECT_EQ(data.RecordCount(), 2);
  EXPECT_EQ(data.NextFreeRecordNumber(), 3);
  const TFieldDefinition memo = *data.GetFieldDefinitionByPos(3);
  const std::vector<uint8_t> tisch = ReadStoredRecord(cursor, 1);
  // Byte 25 is the flag, so the text starts at 26. The string constructor stops at the zero byte
  // that follows the name in the zero-filled field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tisch[26])), "Tisch");
  EXPECT_EQ(GetLEInt32(&tisch[48]), 3);
  const StoredBlob blob = GetBlobField(memo, tisch.data());
  EXPECT_EQ(ReadBlob(&cursor, table.BlobFile(), blob.FirstBlock, blob.Signature), FixtureMemo());
  const std::vector<uint8_t> stuhl = ReadStoredRecord(cursor, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stuhl[26])), "Stuhl");
  EXPECT_EQ(stuhl[47], 0);
  EXPECT_EQ(stuhl[52], 0);
  // A deleted record can still be read by its number; status 1 marks it.
  EXPECT_EQ(ReadStoredRecord(cursor, 3)[0], 1);
  // The stored hash is the cursor's.
  for (int32_t n : {1, 2}) {
    std::vector<uint8_t> record = ReadStoredRecord(cursor, n);
    TMD5Digest stored;
    // The hash fills bytes 9 to 24, just before the first field. The writer computed it before
    // storing it, while here the buffer already holds it, so the two agree only if CalcRecordHash
    // leaves these 16 bytes out.
    std::memcpy(&stored, &record[9], 16);
    EXPECT_EQ(cursor.CalcRecordHash(record.data()), stored) << "record " << n;
  }

  TIndexFile& index = table.IndexFile();
  // The primary index is not counted: this is the one secondary index, though two root pages
  // exist.
  EXPECT_EQ(index.IndexCount(), 1);
  EXPECT_EQ(index.GetIndexDefinition(31).IndexName, "Sys Text");
  // One expected order serves both indexes: by name Stuhl comes before Tisch, and by Count the
  // NULL, with flag 0, comes before the 3, with flag 1. Entries are numbered from 1.
  for (uint8_t pos : {0, 1}) {
    TPage* page = nullptr;
    ASSERT_TRUE(index.GetPage(&cursor, pos, index.GetRootPageNumber(pos), page));
    EXPECT_EQ(page->Entries().PageType(), ptRootLeaf);
    ASSERT_EQ(page->Entries().NumberOfKeys(), 2);
    EXPECT_EQ(page->Entries().GetRecordNumber(1), 2) << "Stuhl sorts first";
    EXPECT_EQ(page->Entries().GetRecordNumber(2), 1);
    // Gives back the page that GetPage handed out, once per pass.
    index.PutBuffer(page);
  }
  EXPECT_EQ(index.GetNextFreePageNumber(), 3);
}

// Each unit of the encrypted table, deciphered with the Blowfish-CBC
// primitives keyed by the MD5 of "geheim" (not through the table), gives the
// plain fixture's bytes; the data header differs only in Encrypted and
// Digest.
TEST(FixtureTable, EncryptedCopyDeciphersToThePlainFixture) {
  // Two directories, because both copies use the same three file names.
  TempDir plain_dir;
  TempDir cipher_dir;
  const Files plain = Read(WriteFixtureTable(plain_dir.path()));
  const Files cipher = Read(WriteFixtureTable(cipher_dir.path(), "geheim"));

  TBlowfishState state;
  const TMD5Digest key = MD5String("geheim");
  uint8_t key_bytes[16];
  // MD5 defines its digest as the four words in little-endian byte order, so the key is laid out
  // the same way on any host.
  PutLE32(key_bytes, key.A);
  PutLE32(key_bytes + 4, key.B);
  PutLE32(key_bytes + 8, key.C);
  PutLE32(key_bytes + 12, key.D);
  BlowfishInit(state, key_bytes, sizeof key_bytes);
  // Deciphers one unit on its own. In a chained mode a wrong start garbles the first cipher block,
  // so Offset and Size must be those of a unit the table enciphers as a whole. The first check
  // gives a clear message when a unit was stored in plain form.
  auto deciphers = [&](const char* what, const std::string& Cipher, const std::string& Plain, size_t Offset,
                       size_t Size) {
    SCOPED_TRACE(std::string(what) + " at " + std::to_string(Offset));
    std::string unit = Cipher.substr(Offset, Size);
    EXPECT_NE(unit, Plain.substr(Offset, Size)) << "not enciphered";
    // Works in place on the copy. The sizes passed, 64, 512, 1024, 2304 and 0x6000, are all
    // multiples of Blowfish's 8-byte block.
    BlowfishDecryptBuffer(state, unit.data(), unit.size());
    EXPECT_EQ(BytesToHex(unit), BytesToHex(Plain.substr(Offset, Size)));
  };

  ASSERT_EQ(cipher.Data.size(), plain.Data.size());
  // The header splits as 172 equal bytes, the Encrypted flag, 16 digest bytes and 323 equal bytes.
  // LastUpdated lies in the first part, and it agrees because the fixture is written under a fixed
  // clock.
  EXPECT_EQ(cipher.Data.substr(0, 172), plain.Data.substr(0, 172));
  EXPECT_EQ(cipher.Data[172], 1);
  EXPECT_NE(cipher.Data.substr(173, 16), plain.Data.substr(173, 16));
  EXPECT_EQ(cipher.Data.substr(189, 512 - 189), plain.Data.substr(189, 512 - 189));
  deciphers("field definitions", cipher.Data, plain.Data, 512, 3 * 768);
  // Each record is a unit of its own, the deleted one included.
  for (size_t n = 0; n < 3; ++n) deciphers("record", cipher.Data, plain.Data, kRecordsStart + n * kRecordLength, kRecordLength);

  ASSERT_EQ(cipher.Blob.size(), plain.Blob.size());
  deciphers("BLOB header", cipher.Blob, plain.Blob, 0, 512);
  for (size_t n = 0; n < 4; ++n) deciphers("block", cipher.Blob, plain.Blob, 512 + n * kBlockSize, kBlockSize);

  ASSERT_EQ(cipher.Index.size(), plain.Index.size());
  deciphers("index header", cipher.Index, plain.Index, 0, 512);
  // Unlike the records, all the index definitions form a single unit.
  deciphers("index definitions", cipher.Index, plain.Index, 512, 0x6000);
  for (size_t n = 0; n < 3; ++n) deciphers("page", cipher.Index, plain.Index, kPagesStart + n * kPageSize, kPageSize);
}

// The enciphered fixture opens with its password and reads back the plain
// fixture's records and memo.
TEST(FixtureTable, EncryptedCopyReopensWithItsPassword) {
  TempDir dir;
  WriteFixtureTable(dir.path(), "geheim");
  TDataEngine engine;
  TestDatabase database(engine, dir.path());
  // Has to come before OpenTable, which is given no password of its own.
  database.Session().AddPassword("geheim");
  TDataTable table(database.Directory(), "Moebel");
  table.OpenTable(false, TTableOpenChecks::Headers);
  testkit::BoundCursor cursor(table, {.Unpositioned = true});
  const std::vector<uint8_t> tisch = ReadStoredRecord(cursor, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tisch[26])), "Tisch");
  const StoredBlob blob = GetBlobField(*table.DataFile().GetFieldDefinitionByPos(3), tisch.data());
  EXPECT_EQ(ReadBlob(&cursor, table.BlobFile(), blob.FirstBlock, blob.Signature), FixtureMemo());
  TPage* page = nullptr;
  // Page 1 is named directly because the fixture fills the primary index's root first; reading its
  // key count shows that the index file was deciphered too.
  ASSERT_TRUE(table.IndexFile().GetPage(&cursor, 0, 1, page));
  EXPECT_EQ(page->Entries().NumberOfKeys(), 2);
  table.IndexFile().PutBuffer(page);
}

}  // namespace
}  // namespace testkit
