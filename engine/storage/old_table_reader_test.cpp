/*
 * Checks the old-table reader against files built by the test kit's writer. One small table serves
 * both tests: the first reads it back in several versions, with and without a password, and
 * compares definitions, a record, a block and the parameter pages. The second overwrites or cuts a
 * few bytes of otherwise good files and expects the matching error code together with the table's
 * name. The patch offsets are worked out by hand from the old layouts and this table's fields, so
 * a change to the table's fields or rows means redoing them.
 */
#include "engine/storage/old_table_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/storage/storage_engine.h"
#include "engine/util/field_type_codes.h"
#include "testkit/engine_error_code.h"
#include "testkit/old_table_writer.h"

namespace nimbra {
namespace {

using testkit::OldTableDescription;
using testkit::OldTableFiles;
using testkit::OldValue;

// Name, memo, scaled BCD, auto-increment; two rows, the second memo in two
// 64-byte blocks (blocks 1, 2 and 3).
OldTableDescription Table(uint8_t Version) {
  OldTableDescription t;
  t.Version = Version;
  // After the 9-byte prefix, Name takes 12 bytes with its null byte, so the memo starts at 21. In
  // versions 0 to 4 the scaled BCD takes 9 bytes and the integer 5, which puts Nr at 39 and ends
  // the record at 44.
  t.Fields = {{.Name = "Name", .DataType = kTypeString, .Length = 10},
              {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
              {.Name = "Preis", .DataType = kTypeBCD, .Decimals = 2},
              {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc}};
  // Key fields count from 1, so 4 is Nr. The key sizes are sums of field sizes with null bytes: 5
  // for Nr, and 12 + 9 = 21 for Name and Preis with the 8-byte BCD. The reader does not compare
  // them with the fields.
  t.Indexes = {{.Name = "", .KeyFields = {4}, .Unique = true, .KeySize = 5},
               {.Name = "ByName", .KeyFields = {1, 3}, .CaseInsensitive = true, .KeySize = 21}};
  // A 64-byte block has 46 bytes left after its 18-byte header, so the 60 characters fill block 2
  // and put 14 in block 3. The short memo takes block 1.
  t.Rows = {{OldValue::Of("Tisch"), OldValue::Of("kurz"), OldValue::Of(int64_t{199502}), OldValue::Of(int64_t{1})},
            {OldValue::Of("Stuhl"), OldValue::Of(std::string(60, 'x')), OldValue{}, OldValue::Of(int64_t{2})}};
  // Only the version 5 definitions page has places for the text fields and the first parameter
  // page.
  if (Version == 5) {
    t.TextFields = {1, 2};
    t.ParameterPages = {"erste", "zweite"};
  }
  return t;
}

class OldTableReaderTest : public testing::Test {
 protected:
  // Loads Files and checks the BLOB positions; the code raised, 0 if none.
  uint16_t Load(const OldTableFiles& Files, std::string* TableName = nullptr) {
    // The reader keeps pointers to these sources and they only view the strings in Files, so both
    // must outlive it. An emptied index or BLOB string is passed as a null source, which is how
    // the case without a BLOB file works.
    TOldBytesSource data(Files.Data), index(Files.Index), blob(Files.Blob);
    TOldTableReader reader(engine_, "Lager", "Moebel",
                           {&data, Files.Index.empty() ? nullptr : &index, Files.Blob.empty() ? nullptr : &blob});
    // Both calls run under the one catch, because a bad memo position or block link shows up only
    // in CheckBlobPositions.
    return testkit::EngineErrorCode(
        [&] {
          reader.Load(MD5String("Signatur"));
          reader.CheckBlobPositions();
        },
        TableName);
  }

  TStorageEngine engine_;
};

TEST_F(OldTableReaderTest, EachVersionReadsPlainAndScrambled) {
  // The versions cover both definition sizes (265 bytes up to 2, 768 from 3), the CharCase byte
  // added in 4, and the change from byte offsets to block numbers in 5.
  for (uint8_t version : {0, 2, 3, 4, 5})
    for (const char* password : {"", "geheim"}) {
      SCOPED_TRACE(std::to_string(version) + " '" + password + "'");
      OldTableDescription t = Table(version);
      t.Password = password;
      const OldTableFiles files = WriteOldTable(t);
      TOldBytesSource data(files.Data), index(files.Index), blob(files.Blob);
      TOldTableReader reader(engine_, "Lager", "Moebel", {&data, &index, &blob});
      reader.Load(MD5String("Signatur"));
      reader.CheckBlobPositions();
      EXPECT_EQ(reader.Header().Password, password);
      ASSERT_EQ(reader.Fields().size(), 4u);
      EXPECT_EQ(reader.Fields()[2].Name, "Preis");
      // Versions 0 to 2 have no BcdDecimals byte, so there the 2 has to come from Decimals.
      EXPECT_EQ(reader.Fields()[2].BcdDecimals, 2);
      EXPECT_EQ(reader.RecordCount(), 2);
      // Three blocks are in use and the ending block is one past them. Versions 0 to 4 store it as
      // 512 + 3 x 64 = 704, version 5 as 4.
      EXPECT_EQ(reader.EndingBlock(), 4);
      ASSERT_EQ(reader.IndexPage().Indexes.size(), 2u);
      EXPECT_EQ(reader.IndexPage().Indexes[1].Name, "ByName");

      std::vector<uint8_t> record;
      reader.ReadRecord(2, record);
      // The text starts after the 9-byte prefix and the field's null byte.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 10, 5), "Stuhl");
      // The offset adds the prefix, the 12 bytes of Name and the memo's null byte. The stored
      // value is 576 in versions 0 to 4 and 2 in version 5, and both must come out as block 2.
      EXPECT_EQ(reader.BlobBlockNumber(GetLEInt32(record.data() + 9 + 12 + 1)), 2);
      TBlockHeader block;
      std::vector<uint8_t> content;
      reader.ReadBlock(2, block, content);
      EXPECT_EQ(block.NextNumber, 3);
      EXPECT_EQ(block.PrevNumber, 0);
      EXPECT_EQ(content[0], 'x');
      const std::vector<int32_t> pages = version == 5 ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{};
      EXPECT_EQ(reader.ParameterPages(), pages);
    }
}

// A byte patch on the plain files of a version (data offsets: the header,
// then 768-byte definitions from 127; records of 44 bytes after them).
struct BadInputCase {
  const char* Title;
  // Picks the layout the files are written in; the offsets used in Damage have to belong to the
  // same version.
  uint8_t Version;
  std::function<void(OldTableFiles&)> Damage;
  uint16_t Code;
};

// Writes straight into the file's bytes with no range check, so four bytes must exist at Offset.
// The value is stored unscrambled, which is why the patched tables have no password.
void Put32(std::string& File, size_t Offset, int32_t Value) {
  PutLEInt32(reinterpret_cast<uint8_t*>(File.data()) + Offset, Value);
}
void Put16(std::string& File, size_t Offset, uint16_t Value) {
  PutLE16(reinterpret_cast<uint8_t*>(File.data()) + Offset, Value);
}
constexpr size_t kDefs = 127;
// Holds for versions 3 to 5 only. The version 2 case works out its own start from 265-byte
// definitions and adds 44 to reach the second record.
constexpr size_t kRecords = 127 + 4 * 768;
// Where the memo's null byte lies in a record; the stored block position follows one byte later.
constexpr size_t kMemoField = 9 + 12;

TEST_F(OldTableReaderTest, BadOldFilesRaiseTheirCodeNamingTheTable) {
  // Many values sit just past a limit. Nr moved to 40 ends at 45 in a 44-byte record; a next
  // ending record of 4 claims three records where two fit; a free block at 704 is block 4, equal
  // to the ending block; a link of 600 lies 88 past the header, which is no multiple of 64. The
  // looping chain sends page 2 back to page 1.
  const std::vector<BadInputCase> cases = {
      {"data header cut short", 3, [](OldTableFiles& f) { f.Data.resize(100); }, NIMBRA_BADSIGNATURE},
      {"version byte 6", 3, [](OldTableFiles& f) { f.Data[8] = 6; }, NIMBRA_BADSIGNATURE},
      {"field count above 1024", 3, [](OldTableFiles& f) { Put16(f.Data, 23, 1025); }, NIMBRA_HEADERCORRUPT},
      {"field count past the file", 3, [](OldTableFiles& f) { Put16(f.Data, 23, 40); }, NIMBRA_HEADERCORRUPT},
      {"field count zero", 3, [](OldTableFiles& f) { Put16(f.Data, 23, 0); }, NIMBRA_HEADERCORRUPT},
      {"field past the record", 3, [](OldTableFiles& f) { Put16(f.Data, kDefs + 3 * 768 + 90, 40); },
       NIMBRA_HEADERCORRUPT},
      {"field inside the record prefix", 0, [](OldTableFiles& f) { Put16(f.Data, kDefs + 88, 4); },
       NIMBRA_HEADERCORRUPT},
      {"unknown data type", 3, [](OldTableFiles& f) { f.Data[kDefs + 84] = 0; }, NIMBRA_HEADERCORRUPT},
      {"record count past the file", 3, [](OldTableFiles& f) { Put32(f.Data, 13, 4); }, NIMBRA_HEADERCORRUPT},
      {"next ending record zero", 3, [](OldTableFiles& f) { Put32(f.Data, 13, 0); }, NIMBRA_HEADERCORRUPT},
      {"BLOB field count off", 3, [](OldTableFiles& f) { Put16(f.Data, 25, 2); }, NIMBRA_HEADERCORRUPT},
      {"definitions page cut short", 3, [](OldTableFiles& f) { f.Index.resize(2000); }, NIMBRA_INDEXCORRUPT},
      {"index count 31", 3, [](OldTableFiles& f) { f.Index[13] = 31; }, NIMBRA_INDEXCORRUPT},
      {"index count 255 on a version 0 page", 0, [](OldTableFiles& f) { f.Index[13] = static_cast<char>(255); },
       NIMBRA_INDEXCORRUPT},
      {"key field beyond the fields", 3, [](OldTableFiles& f) { Put16(f.Index, 14 + 120 + 54 + 2, 5); },
       NIMBRA_INDEXCORRUPT},
      {"key field zero", 2, [](OldTableFiles& f) { Put16(f.Index, 14 + 36, 0); }, NIMBRA_INDEXCORRUPT},
      {"key field count 17", 4, [](OldTableFiles& f) { f.Index[14 + 120 + 37] = 17; }, NIMBRA_INDEXCORRUPT},
      {"text field beyond the fields", 5, [](OldTableFiles& f) { Put16(f.Index, 3908, 9); },
       NIMBRA_INDEXCORRUPT},
      {"parameter chain loops", 5, [](OldTableFiles& f) { Put32(f.Index, 2 * 4096 + 7, 1); },
       NIMBRA_INDEXCORRUPT},
      {"parameter page past the file", 5, [](OldTableFiles& f) { Put32(f.Index, 3950, 3); },
       NIMBRA_INDEXCORRUPT},
      {"parameter chain into the definitions page", 5, [](OldTableFiles& f) { Put32(f.Index, 4096 + 7, -1); },
       NIMBRA_INDEXCORRUPT},
      {"BLOB block size zero", 3, [](OldTableFiles& f) { Put32(f.Data, 4, 0); }, NIMBRA_MEMOCORRUPT},
      {"BLOB header cut short", 3, [](OldTableFiles& f) { f.Blob.resize(100); }, NIMBRA_MEMOCORRUPT},
      {"no BLOB file", 3, [](OldTableFiles& f) { f.Blob.clear(); }, NIMBRA_MEMOCORRUPT},
      {"ending block off the grid", 4, [](OldTableFiles& f) { Put32(f.Blob, 29, 512 + 3 * 64 + 1); },
       NIMBRA_MEMOCORRUPT},
      {"ending block past the file", 5, [](OldTableFiles& f) { Put32(f.Blob, 29, 5); }, NIMBRA_MEMOCORRUPT},
      {"free block past the ending block", 3, [](OldTableFiles& f) { Put32(f.Blob, 25, 512 + 3 * 64); },
       NIMBRA_MEMOCORRUPT},
      {"memo offset off the grid", 3, [](OldTableFiles& f) { Put32(f.Data, kRecords + kMemoField + 1, 513); },
       NIMBRA_MEMOCORRUPT},
      {"memo offset inside the BLOB header", 2,
       [](OldTableFiles& f) { Put32(f.Data, 127 + 4 * 265 + 44 + kMemoField + 1, 64); }, NIMBRA_MEMOCORRUPT},
      {"memo block past the file", 5, [](OldTableFiles& f) { Put32(f.Data, kRecords + kMemoField + 1, 4); },
       NIMBRA_MEMOCORRUPT},
      {"block link off the grid", 4, [](OldTableFiles& f) { Put32(f.Blob, 512 + 64 + 4, 600); },
       NIMBRA_MEMOCORRUPT},
      {"block link negative", 5, [](OldTableFiles& f) { Put32(f.Blob, 512 + 64 + 4, -7); }, NIMBRA_MEMOCORRUPT},
  };
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // Files are built anew for each case, so damage does not carry over.
    OldTableFiles files = WriteOldTable(Table(c.Version));
    // The undamaged files must load first, so that the code seen below comes from the damage
    // alone. A failure here ends the whole test, whereas the checks below let the remaining cases
    // run.
    ASSERT_EQ(Load(files), 0);
    c.Damage(files);
    std::string table;
    EXPECT_EQ(Load(files, &table), c.Code);
    EXPECT_EQ(table, "Moebel");
  }
}

}  // namespace
}  // namespace nimbra
