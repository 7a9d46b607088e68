// Engine field definitions in framework terms: the type x subtype table,
// the sizes taken over, the default sizes and the size rule.
#include "engine/components/field_translation.h"

#include <gtest/gtest.h>

#include "engine/util/field_type_codes.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace nimbra;
using namespace plat;

// Each row pairs an engine type and subtype with the field type expected. The subtype counts only
// in combination with its type: 31 gives ftFixedChar under types 1 and 9, and 50 gives ftGuid
// under types 1 and 15.
TEST(FieldTranslation, TypeAndSubtypeTable) {
  struct Case {
    uint8_t type, subtype;
    TFieldType expected;
  };
  const Case cases[] = {
      {0, 0, ftUnknown},     {1, 0, ftString},      {1, 31, ftFixedChar}, {1, 50, ftGuid},      {2, 0, ftDate},
      {3, 0, ftBlob},        {3, 22, ftMemo},       {3, 23, ftBlob},      {3, 24, ftMemo},      {3, 25, ftBlob},
      {3, 26, ftGraphic},    {3, 27, ftBlob},       {3, 32, ftBlob},      {3, 33, ftMemo},      {3, 36, ftBlob},
      {3, 37, ftBlob},       {4, 0, ftBoolean},     {5, 0, ftSmallint},   {6, 0, ftInteger},    {6, 29, ftAutoInc},
      {7, 0, ftFloat},       {7, 21, ftCurrency},   {8, 0, ftBCD},        {9, 0, ftBytes},      {9, 31, ftFixedChar},
      {10, 0, ftTime},       {11, 0, ftDateTime},   {12, 0, ftWord},      {13, 0, ftInteger},   {14, 0, ftUnknown},
      {15, 0, ftVarBytes},   {15, 50, ftGuid},      {16, 0, ftUnknown},   {17, 0, ftUnknown},   {18, 0, ftLargeint},
      {19, 0, ftLargeint},   {20, 0, ftADT},        {21, 0, ftArray},     {22, 0, ftReference}, {23, 0, ftDataSet},
      {24, 0, ftUnknown},    {200, 0, ftUnknown},
  };
  for (const Case& c : cases) {
    // std::to_string promotes uint8_t to int, so a failing row is labelled with digits such as
    // "3/22" and not with raw characters.
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subtype));
    EXPECT_EQ(TranslateFieldType(c.type, c.subtype), c.expected);
  }
}

TEST(FieldTranslation, DefinitionValuesAndSizes) {
  TFieldDefinition d;
  d.FieldNum = 4;
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it. In cp1252, F6 is "ö" and DF is "ß".
  d.FieldName = "Gr\xF6\xDF" "e";
  d.DataType = kTypeString;
  d.Length = 30;
  d.Required = true;
  d.CharCase = 2;
  d.Compression = 6;
  // Byte 80 is the euro sign in cp1252 but a control character in Latin-1, so this value tells the
  // two code pages apart.
  d.Default = "'\x80'";
  d.Minimum = "a";
  d.Maximum = "z";
  d.Description = "Ma\xDF";
  TTranslatedField f = TranslateFieldDefinition(d);
  EXPECT_EQ(f.FieldNo, 4);
  EXPECT_EQ(f.Name, "Größe");
  EXPECT_EQ(f.DataType, ftString);
  EXPECT_EQ(f.Size, 30);
  EXPECT_TRUE(f.Required);
  EXPECT_EQ(f.CharCase, fcUpperCase);
  EXPECT_EQ(f.Compression, 6);
  EXPECT_EQ(f.DefaultValue, "'€'");
  EXPECT_EQ(f.Description, "Maß");
  EXPECT_EQ(f.MinValue, "a");
  EXPECT_EQ(f.MaxValue, "z");
  // Length is still 30 here, so a Size of 4 can only come from Decimals. The integer case below
  // keeps both values set and must still give 0.
  d.DataType = kTypeBCD;
  d.Decimals = 4;
  EXPECT_EQ(TranslateFieldDefinition(d).Size, 4);
  d.DataType = kTypeInteger;
  EXPECT_EQ(TranslateFieldDefinition(d).Size, 0);
}

TEST(FieldTranslation, DefaultSizesAndTheSizeRule) {
  struct Case {
    TFieldType type;
    int default_size;
    int smallest, largest;  // the valid range
  };
  const Case cases[] = {
      {ftString, 20, 1, 512},   {ftFixedChar, 20, 1, 512}, {ftWideString, 20, 1, 512}, {ftGuid, 38, 1, 512},
      {ftBytes, 16, 1, 512},    {ftVarBytes, 16, 1, 512},  {ftBCD, 4, 0, 32},          {ftArray, 10, 0, 0},
      {ftInteger, 0, 0, 0},     {ftMemo, 0, 0, 0},
  };
  // Both limits must pass and the values just outside must raise: for ftString 1 and 512 pass, 0
  // and 513 raise. The default is compared on its own, since ftArray has default 10 but a valid
  // range of 0 only.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(DefaultFieldSize(c.type), c.default_size);
    EXPECT_NO_THROW(CheckFieldSize(c.type, c.smallest));
    EXPECT_NO_THROW(CheckFieldSize(c.type, c.largest));
    EXPECT_THROW(CheckFieldSize(c.type, c.smallest - 1), EDatabaseError);
    EXPECT_THROW(CheckFieldSize(c.type, c.largest + 1), EDatabaseError);
  }
  // Checks the message text only. That 513 raises for ftString is already established by the loop
  // above.
  try {
    CheckFieldSize(ftString, 513);
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Ungültige Feldgröße");
  }
}

}  // namespace
