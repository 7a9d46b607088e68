/*
 * Pins the result of the header checks on both sides of their limits. Expected codes and limits
 * are written as plain numbers, so changing a constant in the header makes a case fail instead of
 * moving along with it. The open checks start from one acceptable header and alter it; the size
 * and field checks are called directly with single values.
 */
#include "engine/storage/table_file_bounds.h"

#include <gtest/gtest.h>

#include "engine/storage/field_types.h"
#include "engine/storage/storage_engine.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

TDataHeader Sound() {
  TDataHeader h;
  h.VersionNum = 6;
  h.FileSignature = MD5String("NIMBRA_SIG");
  h.FieldCount = 3;
  return h;
}

TEST(TableFileBounds, OpenChecks) {
  TStorageEngine engine;
  struct Case {
    const char* Name;
    uint8_t Version;
    const char* Signature;
    uint16_t FieldCount;
    uint16_t Code;
  } cases[] = {
      {"sound", 6, "NIMBRA_SIG", 3, 0},
      {"older version", 5, "NIMBRA_SIG", 3, 12035},
      {"unknown version", 9, "NIMBRA_SIG", 3, 12036},
      {"foreign signature", 6, "OTHER_SIG", 3, 12036},
      {"1024 fields", 6, "NIMBRA_SIG", 1024, 0},
      {"1025 fields", 6, "NIMBRA_SIG", 1025, 8961},
  };
  // Each refused row departs from the sound header in one value, so a wrong code points at one
  // check.
  for (const Case& c : cases) {
    TDataHeader h = Sound();
    h.VersionNum = c.Version;
    h.FileSignature = MD5String(c.Signature);
    h.FieldCount = c.FieldCount;
    EXPECT_EQ(CheckDataHeaderOnOpen(engine, h), c.Code) << c.Name;
  }
  // The default signature's digest opens under any engine signature.
  engine.SetSignature("HOUSE_SIG");
  // Setting a signature adds the engine's own digest beside the default one, so both headers open
  // on the same engine.
  EXPECT_EQ(CheckDataHeaderOnOpen(engine, Sound()), 0);
  TDataHeader house = Sound();
  house.FileSignature = MD5String("HOUSE_SIG");
  EXPECT_EQ(CheckDataHeaderOnOpen(engine, house), 0);
}

TEST(TableFileBounds, ValuesThatSizeCaches) {
  EXPECT_EQ(CheckRecordLength(24), 8962);
  EXPECT_EQ(CheckRecordLength(25), 0);
  EXPECT_EQ(CheckIndexPageSize(1023), 8965);
  EXPECT_EQ(CheckIndexPageSize(1024), 0);
  EXPECT_EQ(CheckIndexPageSize(16384), 0);
  EXPECT_EQ(CheckIndexPageSize(16385), 8965);
  EXPECT_EQ(CheckIndexPageSize(-1024), 8965);
  EXPECT_EQ(CheckBlobBlockSize(63), 8963);
  EXPECT_EQ(CheckBlobBlockSize(64), 0);
  EXPECT_EQ(CheckBlobBlockSize(65536), 0);
  EXPECT_EQ(CheckBlobBlockSize(65537), 8963);
}

TEST(TableFileBounds, FieldsInsideTheRecord) {
  TFieldDefinition memo;
  memo.DataType = kTypeBlob;
  memo.Offset = 52;
  memo.DataSize = 8;
  EXPECT_EQ(CheckFieldInRecord(memo, 64), 0);
  // Four bytes further the null byte and the 8-byte value need 56 + 1 + 8 = 65, one more than the
  // record has.
  memo.Offset = 56;
  EXPECT_EQ(CheckFieldInRecord(memo, 64), 8961);
  // The stored DataSize is not trusted: a damaged one cannot shrink the field.
  TFieldDefinition name;
  name.DataType = kTypeString;
  name.Length = 60;
  name.DataSize = 1;
  name.Offset = 25;
  // With the stored size of 1 the field would end at 27 and pass. Sized from its type and length
  // it takes at least 60 bytes, so it ends at 86 or later, beyond 64.
  EXPECT_EQ(CheckFieldInRecord(name, 64), 8961);
}

}  // namespace
}  // namespace nimbra
