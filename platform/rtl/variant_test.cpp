/*
 * Exercises the tagged value in three steps: tags through copies and equality, the As...
 * conversions, and retagging through AsType. Accepted conversions are compared with exact results,
 * while refused ones sit in tables whose every row must raise EConvertError, with an index or the
 * tag names in the failure message to find the row. The text expectations rely on the decimal
 * comma being in force.
 */
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

TEST(Variant, TagsSurviveCopiesAndNullIsNotEmpty) {
  // One value for each tag that carries data; Empty and Null have none and are compared separately
  // below.
  const Variant values[] = {Variant(int8_t{1}),  Variant(uint8_t{1}),  Variant(int16_t{1}),
                            Variant(uint16_t{1}), Variant(int32_t{1}), Variant(uint32_t{1}),
                            Variant(int64_t{1}),  Variant(uint64_t{1}), Variant(1.0f),
                            Variant(1.0),         Variant(Currency::FromRaw(10000)), Variant::FromDate(1.0),
                            Variant(true),        Variant("1"),         Variant::FromBytes("1"),
                            Variant(std::vector<Variant>{Variant(1.0)})};
  for (const Variant& v : values) {
    Variant copy = v;
    // Goes through the copy and then the move, and compares with v afterwards because the
    // moved-from copy may have lost its content.
    Variant moved = std::move(copy);
    EXPECT_EQ(moved.Type(), v.Type()) << Variant::TypeName(v.Type());
    EXPECT_EQ(moved, v);
  }
  EXPECT_NE(Variant(), Variant::Null());
  EXPECT_NE(Variant(int32_t{1}), Variant(int64_t{1})) << "equality includes the tag";
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
}

TEST(Variant, ConversionsRefuseWhatDoesNotFit) {
  EXPECT_EQ(Variant("42").AsInt32(), 42);
  // The pair pins the rounding down: 2.5 gives 2 and 3.5 gives 4, whereas rounding halves up would
  // give 3 and 4, and truncating 2 and 3.
  EXPECT_EQ(Variant(2.5).AsInt64(), 2) << "half to even";
  EXPECT_EQ(Variant(3.5).AsInt64(), 4);
  EXPECT_EQ(Variant(Currency::FromRaw(123456)).AsDouble(), 12.3456);
  EXPECT_EQ(Variant(1.25).AsCurrency(), Currency::FromRaw(12500));
  EXPECT_EQ(Variant(1.5).AsString(), "1,5") << "German decimal comma by default";
  EXPECT_EQ(Variant("2,25").AsDouble(), 2.25);
  EXPECT_EQ(Variant(Currency::FromRaw(12500)).AsString(), "1,25");
  EXPECT_EQ(Variant().AsInt64(), 0);
  EXPECT_EQ(Variant::Null().AsString(), "");
  EXPECT_TRUE(Variant("WAHR").AsBoolean());
  EXPECT_EQ(Variant::FromDate(0.5).AsString(), "1899-12-30 12:00:00");
  // Several rows sit close to a limit: 1,8e308 is just above the largest double (about 1.797e308),
  // and 1 << 63 is one more than int64_t holds. They must raise rather than turn into infinity or
  // a negative number.
  const std::function<void()> bad[] = {
      [] { Variant("abc").AsInt64(); },
      [] { Variant("1.5").AsDouble(); },
      [] { Variant("1,8e308").AsDouble(); },
      [] { Variant("-1e400").AsDouble(); },
      [] { Variant::Null().AsInt32(); },
      [] { Variant(int64_t{1} << 40).AsInt32(); },
      [] { Variant(uint64_t{1} << 63).AsInt64(); },
      [] { Variant(1e300).AsInt64(); },
      [] { Variant(-1.0).AsUInt64(); },
      [] { Variant("ja").AsBoolean(); },
      [] { Variant(1.0).AsArray(); },
  };
  for (size_t i = 0; i < std::size(bad); ++i) EXPECT_THROW(bad[i](), EConvertError) << i;
  // Looks at the message only. Without a throw the check would be skipped, but row 0 of the table
  // above already demands one for the same call.
  try {
    Variant("abc").AsInt64();
  } catch (const EConvertError& e) {
    EXPECT_NE(e.Message.find("'abc'"), std::string::npos);
  }
}

TEST(Variant, AsTypeConvertsUnderTheTargetTagOrRefuses) {
  struct Case {
    Variant value;
    VarType target;
    Variant expected;
  };
  // Equality includes the tag, so each row checks both the converted value and its new type. 255
  // is the largest UInt8 and still passes; 300 is refused below.
  const Case converted[] = {
      {Variant("42"), VarType::Int16, Variant(int16_t{42})},
      {Variant(int32_t{255}), VarType::UInt8, Variant(uint8_t{255})},
      {Variant(2.5), VarType::Int32, Variant(int32_t{2})},
      {Variant(int32_t{7}), VarType::Double, Variant(7.0)},
      {Variant(1.25), VarType::Currency, Variant(Currency::FromRaw(12500))},
      {Variant(int32_t{1}), VarType::Boolean, Variant(true)},
      {Variant(true), VarType::String, Variant("True")},
      {Variant(45000.5), VarType::Date, Variant::FromDate(45000.5)},
      {Variant("abc"), VarType::Bytes, Variant::FromBytes("abc")},
      {Variant(1.5), VarType::Single, Variant(1.5f)},
      {Variant::Null(), VarType::Int32, Variant::Null()},
      {Variant(), VarType::String, Variant()},
  };
  for (const Case& c : converted) {
    EXPECT_EQ(c.value.AsType(c.target), c.expected) << Variant::TypeName(c.value.Type()) << " as "
                                                    << Variant::TypeName(c.target);
  }
  // The empty third member is not read here. 1e300 fits a Double but not a Single, and 1 << 33
  // exceeds the 32 bits of UInt32.
  const Case refused[] = {
      {Variant(int32_t{300}), VarType::UInt8, {}},
      {Variant(int32_t{-1}), VarType::UInt16, {}},
      {Variant(int64_t{1} << 33), VarType::UInt32, {}},
      {Variant(1e300), VarType::Single, {}},
      {Variant("abc"), VarType::Int32, {}},
      {Variant("2024-01-01"), VarType::Date, {}},
      {Variant(1.0), VarType::Bytes, {}},
      {Variant(1.0), VarType::Array, {}},
  };
  for (const Case& c : refused) {
    EXPECT_THROW(c.value.AsType(c.target), EConvertError) << Variant::TypeName(c.value.Type()) << " as "
                                                          << Variant::TypeName(c.target);
  }
}

}  // namespace
}  // namespace plat
