// The type rules of the expression verifier: type sets, which operand types
// each operator accepts, the result types, and the texts that name a set in
// an error message.
//
// Pure functions of type codes; TExpressionVerifier applies them to nodes
// and raises, and the rule-matrix test prints them for review.
//
// A node passes a set when its data type and its subtype are both members.
// Data type 0 (not yet known: NULL constants, unresolved columns) passes
// every set when unknown types are allowed. WideChar strings (subtype 32)
// are in no set.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbra {

using TDataTypeSet = std::bitset<256>;
using TSubTypeSet = std::bitset<256>;

struct TTypeSet {
  TDataTypeSet DataTypes;
  TSubTypeSet SubTypes;
};

struct TTypeRef {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
};

bool TypeInSet(TTypeRef Type, const TTypeSet& Set, bool AllowUnknownTypes);

// The named sets.
namespace typesets {
extern const TTypeSet Any;
extern const TTypeSet StrOnly;
extern const TTypeSet StrOrMemo;
extern const TTypeSet Numeric;
extern const TTypeSet NumericOrBool;
extern const TTypeSet IntegerKinds;
extern const TTypeSet BoolOrInt;
extern const TTypeSet Bool;
extern const TTypeSet DateOrStamp;
extern const TTypeSet TimeOnly;
extern const TTypeSet DateTimeKinds;  // Date, Time, Timestamp
extern const TTypeSet BytesKinds;
extern const TTypeSet Nothing;
// The single-node checks.
extern const TTypeSet Blob;
extern const TTypeSet StringNumericDateTime;
extern const TTypeSet NumericDateTime;
}  // namespace typesets

// The set CheckStringTypes uses for a node: StrOnly for a String, Memo BLOB
// otherwise.
TTypeSet StringCheckSet(TTypeRef Type);

// A failed operand rule: which operand (0 left, source or first; 1 right,
// target or second) missed which set.
struct TRuleFailure {
  int Operand;
  TTypeSet Expected;
};

std::optional<TRuleFailure> UnaryOperandRule(uint8_t Operator, TTypeRef Operand, bool AllowUnknown);
std::optional<TRuleFailure> BinaryOperandRule(uint8_t Operator, TTypeRef Left, TTypeRef Right,
                                              bool AllowUnknown);
// Alternatives of IF, IFNULL, NULLIF, COALESCE, CASE and custom-function
// parameters.
std::optional<TRuleFailure> ArgumentRule(TTypeRef Left, TTypeRef Right, bool AllowUnknown);
// Operand 0 is the source, 1 the CAST node carrying the target type.
std::optional<TRuleFailure> CastRule(TTypeRef Source, TTypeRef Target, bool AllowUnknown);

uint8_t UnaryResultType(uint8_t Operator, TTypeRef Operand);
uint8_t UnaryResultSubType(uint8_t Operator, TTypeRef Operand);
uint8_t BinaryResultType(uint8_t Operator, TTypeRef Left, TTypeRef Right);
uint8_t BinaryResultSubType(uint8_t Operator, TTypeRef Left, TTypeRef Right);

// "NULL, Date, or Timestamp expression".
std::string DataTypesToText(const TTypeSet& Set);
// Kinds as a bit set over token types: "column name", "constant value".
std::string TokenTypesToText(std::bitset<16> Kinds);
// Text + ", " + Item (no separator for an empty Text).
void AppendListItem(std::string& Text, std::string_view Item);

// The value size of a result of the type outside a record (0: unknown).
int32_t ResultTypeSize(uint8_t DataType);

}  // namespace nimbra
