// The fixed words of query plans and SQL text: optimisation levels, joins,
// set operations and column types.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

enum TOptimizeLevel : uint8_t { olNone, olPartial, olFull };
enum TJoinType : uint8_t { jtNone, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };
enum TMergeType : uint8_t {
  mtNone,
  mtUnion,
  mtUnionAll,
  mtIntersect,
  mtIntersectAll,
  mtExcept,
  mtExceptAll
};

// Each gives empty text for a value it has no word for.
std::string OptimizeLevelToStr(TOptimizeLevel Level);
std::string JoinTypeToStr(TJoinType JoinType);
std::string MergeTypeToStr(TMergeType MergeType);

// The SQL column type of an engine field: "VARCHAR(20)" for a string of stored
// Size 21, "DECIMAL(0,2)", ...; empty text for an unknown DataType.
std::string FieldTypeToSQLStr(uint8_t DataType, uint8_t SubType, int Size, int Decimals);

}  // namespace nimbra
