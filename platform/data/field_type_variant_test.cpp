// The framework's field-type-to-Variant mapping, as a parameter's value
// takes it when its type changes at design time.
#include "platform/data/field_type_variant.h"

#include <gtest/gtest.h>

#include "platform/rtl/currency.h"

namespace plat {
namespace {

// Runs a table of value, new type and expected result through ValueAsFieldType, with conversions
// that succeed first and those that give nothing after them.
TEST(FieldTypeVariantTest, ValuesTakeTheTagOfTheirNewType) {
  struct Case {
    Variant value;
    TFieldType type;
    // An empty optional stands for no result. That differs from a Null Variant, which is a result:
    // Null converts and stays Null.
    std::optional<Variant> expected;
  };
  // The text 2,5 is read with a decimal comma. Currency counts ten-thousandths, so 2.5 is raw
  // 25000. 70000 exceeds the int16_t limit of 32767, and -1 lies below the range of uint16_t.
  const Case cases[] = {
      {Variant("12"), ftInteger, Variant(int32_t{12})},
      {Variant("12"), ftSmallint, Variant(int16_t{12})},
      {Variant(int32_t{12}), ftWord, Variant(uint16_t{12})},
      {Variant(int32_t{12}), ftLargeint, Variant(int64_t{12})},
      {Variant(int32_t{12}), ftAutoInc, Variant(int32_t{12})},
      {Variant(int32_t{12}), ftString, Variant("12")},
      {Variant(int32_t{12}), ftMemo, Variant("12")},
      {Variant(int32_t{1}), ftBoolean, Variant(true)},
      {Variant("2,5"), ftFloat, Variant(2.5)},
      {Variant(2.5), ftCurrency, Variant(Currency::FromRaw(25000))},
      {Variant(2.5), ftBCD, Variant(Currency::FromRaw(25000))},
      {Variant(45000.25), ftDateTime, Variant::FromDate(45000.25)},
      {Variant("Bild"), ftGraphic, Variant::FromBytes("Bild")},
      {Variant::Null(), ftInteger, Variant::Null()},
      // No tag of its own, or a value that does not convert: nothing.
      {Variant("abc"), ftInteger, std::nullopt},
      {Variant(int32_t{70000}), ftSmallint, std::nullopt},
      {Variant(int32_t{-1}), ftWord, std::nullopt},
      {Variant("morgen"), ftDate, std::nullopt},
      {Variant(1.5), ftBlob, std::nullopt},
      {Variant(int32_t{1}), ftUnknown, std::nullopt},
      {Variant(int32_t{1}), ftCursor, std::nullopt},
      {Variant(int32_t{1}), ftADT, std::nullopt},
      {Variant(int32_t{1}), ftTimeStamp, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases share this one check, so the message names the value's tag and the type number to
    // tell which case failed.
    EXPECT_EQ(ValueAsFieldType(c.value, c.type), c.expected)
        << Variant::TypeName(c.value.Type()) << " as type " << int{c.type};
  }
}

}  // namespace
}  // namespace plat
