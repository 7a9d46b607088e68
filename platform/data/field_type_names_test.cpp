/*
 * Checks that the names and types from ftUnknown to ftTimeStamp convert into each other, and what
 * values outside that range give.
 */
#include "platform/data/field_type_names.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(FieldTypeNamesTest, EveryTypeReadsBackFromItsName) {
  for (int type = ftUnknown; type <= ftTimeStamp; ++type) {
    const std::string name = FieldTypeName(static_cast<TFieldType>(type));
    EXPECT_EQ(FieldTypeFromName(name), static_cast<TFieldType>(type)) << name;
  }
  EXPECT_EQ(FieldTypeName(ftInteger), "ftInteger");
  EXPECT_EQ(FieldTypeName(ftLargeint), "ftLargeint");
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(99)), "ft99");
  // Case matters in the lookup, and the numbered form is for output: ft99 leads back to no type.
  EXPECT_EQ(FieldTypeFromName("ftinteger"), std::nullopt);
  EXPECT_EQ(FieldTypeFromName("ft99"), std::nullopt);
  EXPECT_EQ(FieldTypeFromName(""), std::nullopt);
}

}  // namespace
}  // namespace plat
