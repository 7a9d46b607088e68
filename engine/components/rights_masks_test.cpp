// Rights travel as 16-bit masks, bit n for the right of ordinal n.
#include "engine/components/rights_masks.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(RightsMasksTest, BitNIsTheRightOfOrdinalN) {
  EXPECT_EQ(DatabaseRightsToMask({}), 0);
  EXPECT_EQ(DatabaseRightsToMask({drRead}), 0x0001);
  EXPECT_EQ(DatabaseRightsToMask({drInsert, drRestore}), 0x0402);
  EXPECT_EQ(MaskToDatabaseRights(0x0402), (TDatabaseRights{drInsert, drRestore}));
  EXPECT_EQ(MaskToDatabaseRights(0xFFFF).size(), 11u);  // bits of no right dropped
  EXPECT_EQ(ProcedureRightsToMask({prExecute}), 1);
  EXPECT_EQ(MaskToProcedureRights(0xFFFE), TProcedureRights{});
}

}  // namespace
}  // namespace nimbra
