// The SQL engine's shared enumerations and the statement type codes (the
// join and merge types and optimisation levels live with the plan words).
//
// Statement types are the query object's FQueryType, copied into the
// statement handle; QueryTypeToStr gives their display names ("UNKNOWN" for
// any other value).
#pragma once

#include <cstdint>
#include <string>

#include "engine/util/plan_words.h"  // TJoinType, TMergeType, TOptimizeLevel

namespace nimbra {

enum TResultCalculation : uint8_t {
  rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcStdDev, rcStdDevSum, rcCount, rcList
};

enum TSubSelectType : uint8_t { stNone, stInsertSelect, stSubSelect };

// The way combined rows are read through the join tree.
enum TReadDirection : uint8_t { rdForward, rdBackward };

inline constexpr uint8_t kStatementSelect = 1;
inline constexpr uint8_t kStatementInsert = 2;
inline constexpr uint8_t kStatementUpdate = 3;
inline constexpr uint8_t kStatementDelete = 4;
inline constexpr uint8_t kStatementCreateTable = 5;
inline constexpr uint8_t kStatementAlterTable = 6;
inline constexpr uint8_t kStatementEmptyTable = 7;
inline constexpr uint8_t kStatementOptimizeTable = 8;
inline constexpr uint8_t kStatementExportTable = 9;
inline constexpr uint8_t kStatementImportTable = 10;
inline constexpr uint8_t kStatementVerifyTable = 11;
inline constexpr uint8_t kStatementRepairTable = 12;
inline constexpr uint8_t kStatementUpgradeTable = 13;
inline constexpr uint8_t kStatementDropTable = 14;
inline constexpr uint8_t kStatementRenameTable = 15;
inline constexpr uint8_t kStatementCreateIndex = 16;
inline constexpr uint8_t kStatementDropIndex = 17;
inline constexpr uint8_t kStatementStartTransaction = 18;
inline constexpr uint8_t kStatementRollback = 19;
inline constexpr uint8_t kStatementCommit = 20;

std::string QueryTypeToStr(uint8_t QueryType);

// The most source tables one query reads (FROM, JOIN and extra tables): the
// join reading recurses once per joined table.
inline constexpr size_t kMaxSourceTables = 256;

}  // namespace nimbra
