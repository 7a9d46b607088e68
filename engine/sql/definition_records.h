// The clause records of the definition statements: a column definition or
// ALTER TABLE column action (TCreateField), an index definition or ALTER
// TABLE index action (TCreateIndex) with its key columns
// (TCreateIndexField).
//
// The parser fills them (definition_parser.cpp); preparation turns them
// into stored field and index definitions (definition_prepare.cpp). Each
// record keeps a back pointer to its query (not owned) and owns the
// expression trees it holds; trees come from the statement's arena, which
// outlives every query object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/exp_tree.h"

namespace nimbra {

class TDataQuery;

class TCreateField {
 public:
  explicit TCreateField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TCreateField(const TCreateField&) = delete;
  TCreateField& operator=(const TCreateField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FNewFieldName;
  uint16_t FFieldNum = 0;
  uint8_t FDataType = 0;  // 0: no type written (REDEFINE, DROP)
  uint8_t FSubType = 0;
  uint16_t FLength = 0;
  uint8_t FDecimals = 0;
  std::string FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false;
  bool FRequiredSet = false;
  uint8_t FCharCase = 0;  // 0 no change, 1 lower, 2 upper
  bool FCharCaseSet = false;
  uint8_t FCompression = 0;
  bool FCompressionSet = false;
  std::string FMinimumValue;
  bool FMinimumValueSet = false;
  std::string FMaximumValue;
  bool FMaximumValueSet = false;
  std::string FDefaultValue;
  bool FDefaultValueSet = false;
  bool FAddField = false;
  bool FRedefineField = false;
  bool FDropField = false;
  uint16_t FAtPos = 0;  // 0: no AT
  std::string FExpressionLiteral;
  ExpTokenHolder FExpressionTokens;
  std::string FNewExpressionLiteral;
  ExpTokenHolder FNewExpressionTokens;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
};

class TCreateIndexField {
 public:
  explicit TCreateIndexField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TCreateIndexField(const TCreateIndexField&) = delete;
  TCreateIndexField& operator=(const TCreateIndexField&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  bool FDescending = false;
  std::string FExpressionLiteral;
  ExpTokenHolder FExpressionTokens;
};

class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* Owner) : FDataQuery(Owner) {}
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  TDataQuery* FDataQuery;
  std::string FIndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> FFieldsList;
  bool FUnique = false;
  bool FCaseInsensitive = false;
  uint8_t FCompressionLevel = 0;  // 0 none, 1 duplicate bytes, 2 trailing bytes, 3 full
  bool FNoKeyStats = false;
  bool FAddIndex = false;
  bool FRedefineIndex = false;
  bool FDropIndex = false;
  bool FTextIndex = false;
  int32_t FLine = 0;
  int32_t FColumn = 0;
};

}  // namespace nimbra
