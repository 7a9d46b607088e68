// The value types each column type accepts in INSERT and UPDATE, as a
// matrix of every column type against every value type.
#include "engine/sql/update_value_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

struct NamedType {
  const char* Name;
  TTypeRef Type;
};

constexpr NamedType kTypes[] = {
    {"String", {kTypeString, 0}},      {"Date", {kTypeDate, 0}},         {"Blob", {kTypeBlob, 0}},
    {"Memo", {kTypeBlob, kSubTypeMemo}}, {"Graphic", {kTypeBlob, kSubTypeGraphic}},
    {"Boolean", {kTypeBoolean, 0}},    {"SmallInt", {kTypeSmallInt, 0}}, {"Integer", {kTypeInteger, 0}},
    {"Float", {kTypeFloat, 0}},        {"BCD", {kTypeBCD, 0}},           {"Bytes", {kTypeBytes, 0}},
    {"Time", {kTypeTime, 0}},          {"Timestamp", {kTypeTimeStamp, 0}}, {"Word", {kTypeWord, 0}},
    {"VarBytes", {kTypeVarBytes, 0}},  {"LargeInt", {kTypeLargeInt, 0}},
};

// Per column type (rows, in kTypes order) the accepted value types
// (columns, in kTypes order): 1 accepted, . refused.
constexpr const char* kAccepted[] = {
    //  S D B M G b s i f c y t T w v l
    "1..1............",  // String
    ".1..........1...",  // Date
    "..111...........",  // Blob
    "1..1............",  // Memo
    "..111...........",  // Graphic
    ".....111.....1.1",  // Boolean
    ".....11111...1.1",  // SmallInt
    ".....11111...1.1",  // Integer
    "......1111...1.1",  // Float
    "......1111...1.1",  // BCD
    "..........1...1.",  // Bytes
    "...........1....",  // Time
    ".1..........1...",  // Timestamp
    ".....11111...1.1",  // Word
    "..........1...1.",  // VarBytes
    ".....11111...1.1",  // LargeInt
};

TEST(UpdateValueRulesTest, EveryColumnTypeAgainstEveryValueType) {
  for (size_t c = 0; c < std::size(kTypes); ++c) {
    for (size_t v = 0; v < std::size(kTypes); ++v) {
      EXPECT_EQ(UpdateValueAccepted(kTypes[c].Type, kTypes[v].Type, false), kAccepted[c][v] == '1')
          << kTypes[v].Name << " into " << kTypes[c].Name;
    }
  }
}

TEST(UpdateValueRulesTest, AValueOfUnknownTypePassesOnlyWhenAllowed) {
  EXPECT_TRUE(UpdateValueAccepted({kTypeInteger, 0}, {0, 0}, true));
  EXPECT_FALSE(UpdateValueAccepted({kTypeInteger, 0}, {0, 0}, false));
}

}  // namespace
}  // namespace nimbra
