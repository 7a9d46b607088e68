/*
 * Pins the exact wording of each conversion and the empty text for values without a word. Field
 * types are given as raw numbers instead of the named constants, so renumbering a constant makes a
 * case fail.
 */
#include "engine/util/plan_words.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(PlanWordsTest, Words) {
  EXPECT_EQ(OptimizeLevelToStr(olNone), "UN-OPTIMIZED");
  EXPECT_EQ(OptimizeLevelToStr(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizeLevelToStr(olFull), "OPTIMIZED");
  // 3 is one past olFull; the enum's fixed uint8_t base makes the cast well defined.
  EXPECT_EQ(OptimizeLevelToStr(static_cast<TOptimizeLevel>(3)), "");
  EXPECT_EQ(JoinTypeToStr(jtNone), "CARTESIAN JOIN");
  EXPECT_EQ(JoinTypeToStr(jtInner), "INNER JOIN");
  EXPECT_EQ(JoinTypeToStr(jtLeftOuter), "LEFT OUTER JOIN");
  EXPECT_EQ(JoinTypeToStr(jtRightOuter), "");
  EXPECT_EQ(JoinTypeToStr(jtFullOuter), "");
  // Indexed by the enum's numeric value, so the order must follow TMergeType; entry 0 is the empty
  // text of mtNone.
  const char* merges[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  for (int m = mtNone; m <= mtExceptAll; ++m)
    EXPECT_EQ(MergeTypeToStr(static_cast<TMergeType>(m)), merges[m]);
}

TEST(PlanWordsTest, FieldTypeToSQLStrOfEveryCode) {
  struct Case {
    // Kept as int for plain table entries and narrowed to uint8_t at the call.
    int type, sub_type, size, decimals;
    const char* expected;
  } cases[] = {
      {1, 0, 21, 0, "VARCHAR(20)"}, {1, 31, 11, 0, "CHAR(10)"},   {1, 32, 41, 0, "WIDECHAR(40)"},
      {1, 50, 39, 0, "GUID"},       {2, 0, 4, 0, "DATE"},         {3, 22, 8, 0, "MEMO"},
      {3, 26, 8, 0, "GRAPHIC"},     {3, 0, 8, 0, "BLOB"},         {4, 0, 2, 0, "BOOLEAN"},
      {5, 0, 2, 0, "SMALLINT"},     {6, 29, 4, 0, "AUTOINC"},     {6, 0, 4, 0, "INTEGER"},
      {7, 21, 8, 0, "MONEY"},       {7, 0, 8, 0, "FLOAT"},        {8, 0, 34, 2, "DECIMAL(0,2)"},
      {9, 0, 16, 0, "BYTES(16)"},   {10, 0, 4, 0, "TIME"},        {11, 0, 8, 0, "TIMESTAMP"},
      {12, 0, 2, 0, "WORD"},        {15, 0, 100, 0, "VARBYTES(100)"}, {18, 0, 8, 0, "LARGEINT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FieldTypeToSQLStr(static_cast<uint8_t>(c.type), static_cast<uint8_t>(c.sub_type),
                                c.size, c.decimals),
              c.expected);
  // These are the gaps between the known codes, the first code past the last one, and the largest
  // uint8_t.
  for (int t : {0, 13, 14, 16, 17, 19, 255})
    EXPECT_EQ(FieldTypeToSQLStr(static_cast<uint8_t>(t), 0, 10, 0), "") << t;
}

}  // namespace
}  // namespace nimbra
