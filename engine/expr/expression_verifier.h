// TExpressionVerifier: type-checks a parsed expression tree and fills in
// every node's data type, subtype, size and decimals.
//
// The walk links each node to its parent, resolves columns through the
// owner's field callback, applies the operand and result rules
// (verifier_rules.h), converts date/time text constants compared with
// date/time values, gives IF/COALESCE/CASE-like functions the type of their
// widest alternative and, when asked, rewrites bare Boolean or integer
// conditions into comparisons with TRUE.
//
// Every report raises the engine error ErrorCode with the error names, the
// message + " in " + context and the node's line and column. Verification
// stops at the first error; nodes verified so far keep their types and the
// caller frees the tree. Nodes the verifier adds (TRUE constants, the
// NULLIF scratch argument) come from the arena of the node verified.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/expr_error_settings.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/expr/verifier_rules.h"

namespace nimbra {

class TExpressionVerifier : public ExprErrorSettings {
 public:
  TExpressionVerifier() = default;
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  // Resolves every column of the following verifications; nil leaves
  // columns untyped.
  void SetFieldCallback(void* ClientData, pVerifyFieldCallback FieldCallback);
  // The query whose expressions are verified (nil for filters): LASTAUTOINC
  // and IDENT_CURRENT attach their table to it.
  void SetQueryContext(ExprQuery* Query) { FQueryContext = Query; }

  void VerifyExpression(TExpToken* Expression, bool TransformBooleans, bool AllowUnknownTypes);
  void VerifyToken(TExpToken* Token, TExpToken* Parent, bool AllowUnknownTypes,
                   bool TransformBooleans);

  // ---- Checks (each raises on failure) -----------------------------------------
  void CheckTypes(const TExpToken* Token, const TTypeSet& Valid, bool AllowUnknownTypes);
  void CheckUnaryTypes(uint8_t Operator, const TExpToken* Operand, bool AllowUnknownTypes);
  void CheckBinaryTypes(uint8_t Operator, const TExpToken* Left, const TExpToken* Right,
                        bool AllowUnknownTypes);
  void CheckArgumentTypes(const TExpToken* Left, const TExpToken* Right, bool AllowUnknownTypes);
  void CheckCastTypes(const TExpToken* Source, const TExpToken* Dest, bool AllowUnknownTypes);
  void CheckStringTypes(const TExpToken* Token, bool AllowUnknownTypes);
  void CheckFieldTokenType(const TExpToken* Token);
  void CheckConstantTokenType(const TExpToken* Token);

  // ---- Walk steps ------------------------------------------------------------------
  void VerifyResultArguments(std::string_view Name, int32_t FirstIndex, bool AllowUnknownTypes,
                             bool TransformBooleans, TExpToken* Token);
  void TransformBooleanToken(TExpToken* Token, bool TransformBooleans);
  void VerifyDataTypeToken(TExpToken* Token);
  void VerifyDateTimeLiteral(const TExpToken* Left, TExpToken* Right);

  // ---- Reports -------------------------------------------------------------------------
  [[noreturn]] void ExpectedTypesError(const TExpToken* Token, const TTypeSet& Expected);
  [[noreturn]] void ExpectedExpressionError(const TExpToken* Token, std::string_view Expected);
  [[noreturn]] void ExpectedTokenTypesError(const TExpToken* Token, std::bitset<16> Kinds);
  [[noreturn]] void GeneralError(int32_t Line, int32_t Column, std::string_view Message);
  // At the operand of Token that stands last in the text.
  [[noreturn]] void GeneralError(const TExpToken* Token, std::string_view Message);

 private:
  void VerifyExtBinary(TExpToken* T, bool AllowUnknownTypes, bool TransformBooleans);
  void VerifyListItem(TExpToken* T, TExpToken* Tested, TExpToken* Item, bool AllowUnknownTypes,
                      bool TransformBooleans);
  int32_t VerifyConstantList(TExpToken* T, TExpToken* Tested, bool AllowUnknownTypes, bool TransformBooleans);
  void VerifyFunction(TExpToken* T, bool AllowUnknownTypes, bool TransformBooleans);
  void VerifyCustomFunction(TExpToken* T, bool AllowUnknownTypes, bool TransformBooleans);
  // The common type of arguments First .. Count - 1 without the Boolean
  // rewrite.
  void ResultArgumentsType(std::string_view Name, int32_t First, int32_t Count, bool AllowUnknownTypes,
                           TExpToken* T);
  void ConvertExtractText(TExpToken* Argument);
  void AttachTable(TExpToken* T);

  void* FFieldClientData = nullptr;
  pVerifyFieldCallback FFieldCallback = nullptr;
  ExprQuery* FQueryContext = nullptr;
};

// The integer value of a constant of an integer kind (0 for other nodes).
int64_t ConstantIntegerValue(const TExpToken* Token);

}  // namespace nimbra
