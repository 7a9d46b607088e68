// The SQL engine's statement codes mapped to the components' statement
// types, whose order differs from the fifth code on.
#include "engine/components/statement_type.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace nimbra {
namespace {

TEST(StatementType, EveryEngineCodeMapsToItsType) {
  const std::vector<std::pair<int32_t, TSQLStatementType>> cases = {
      {1, stSelect},          {2, stInsert},         {3, stUpdate},        {4, stDelete},
      {5, stCreateTable},     {6, stAlterTable},     {7, stEmptyTable},    {8, stOptimizeTable},
      {9, stExportTable},     {10, stImportTable},   {11, stVerifyTable},  {12, stRepairTable},
      {13, stUpgradeTable},   {14, stDropTable},     {15, stRenameTable},  {16, stCreateIndex},
      {17, stDropIndex},      {18, stStartTransaction}, {19, stRollbackTransaction},
      {20, stCommitTransaction}, {21, stBackup},     {22, stRestore},
      {0, stUnknown},         {23, stUnknown},       {-1, stUnknown},      {255, stUnknown},
  };
  for (const auto& [code, type] : cases) EXPECT_EQ(StatementTypeFromEngine(code), type) << code;
}

}  // namespace
}  // namespace nimbra
