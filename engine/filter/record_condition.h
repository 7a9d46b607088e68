// TRecordCondition: a filter condition compiled for the stored records it
// decides: each column is read in place from the record (its null byte and
// value at the field's offset), each constant once, and no node's value
// buffer is written.
//
// Compiled: =, <>, <, <=, >, >=, BETWEEN and NOT BETWEEN over number and
// Boolean columns, constants, and +, - and * of them; the same comparisons
// of text columns and text constants (one-byte text), of dates and
// timestamps with each other and of times with times (columns and
// constants, in milliseconds as the evaluator orders them), and a prefix or
// case-insensitive = and <> of a text (a prepared "= 'abc*'", "LIKE
// 'abc%'"); AND, OR and NOT of such conditions. Compile gives none for a
// tree with anything else (date arithmetic, BCD, functions, IN), which is
// evaluated as before. A WHERE of a statement compiles as a filter's; its
// parameters are constants holding the values bound for the execution.
//
// The verdict is the evaluator's (exp_evaluate.h), rule for rule: a NULL
// operand of a comparison (= TRUE only for two NULLs, <> TRUE unless both,
// >= and <= TRUE for two NULLs, < and > FALSE; texts are ordered by their
// stored bytes also when NULL), texts compared under the cursor's locale
// up to their first zero byte, NULL arithmetic, integers
// in 128 bits checked against the result's type, floats in long double
// rounded to double, a number against a Boolean as equal or unequal; the
// operands in the evaluator's order, so that Decide raises where it raises
// (an integer outside its result's type, an infinite or NaN float) and
// with the same error.
//
// The tree's constants are read when compiling: a condition is compiled
// anew for every build (a reset filter's constants change between builds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"

namespace nimbra {

class TDataCursor;

class TRecordCondition {
 public:
  // Node (a prepared, typed filter tree) over Cursor's stored records; none
  // when the tree holds anything the condition does not compile. Texts are
  // compared under TextLocale, the cursor's locale when none is given.
  static std::optional<TRecordCondition> Compile(TDataCursor& Cursor, const TExpToken* Node,
                                                 std::optional<uint32_t> TextLocale = std::nullopt);

  // The verdict over Record (RecordSize stored bytes).
  bool Decide(const uint8_t* Record) const;

 private:
  // TextMatch: a text's = or <> over a prefix or without regard to case.
  enum class TKind : uint8_t { Field, Constant, Arithmetic, Compare, Between, TextMatch, And, Or, Not };
  // The kind of value a node gives (the evaluator's type classes); Moment:
  // a date, time or timestamp.
  enum class TClass : uint8_t { Integer, Float, Boolean, Text, Moment };
  struct TValue {
    bool Null = false;
    TClass Class = TClass::Integer;
    uint8_t DataType = 0;  // Moment: its type
    int64_t Integer = 0;   // Integer: the value; Boolean: the stored word; a date's day, a time's millisecond
    double Float = 0;      // Float: the value; a timestamp's milliseconds
    std::string_view Text;  // up to its first zero byte
  };
  struct TNode {
    TKind Kind = TKind::Constant;
    uint8_t Operator = 0;
    uint8_t DataType = 0;  // a field's, an arithmetic result's
    TClass Class = TClass::Integer;
    bool CaseInsensitive = false;  // TextMatch
    uint16_t PartialLength = 0;    // TextMatch: the characters compared, 0 for all
    uint32_t Offset = 0;           // a field's null byte; a text constant's start in FTexts
    uint32_t Size = 0;             // a text field's stored bytes; a text constant's length
    int32_t Left = -1, Right = -1,
            Third = -1;  // operands (BETWEEN: value, low, high)
    TValue Constant;
  };

  // The node's index; -1 when it does not compile.
  int32_t Add(TDataCursor& Cursor, const TExpToken* Node);
  int32_t AddField(TDataCursor& Cursor, const TExpToken* Node);
  int32_t AddConstant(const TExpToken* Node);
  int32_t AddArithmetic(TDataCursor& Cursor, const TExpToken* Node);
  int32_t AddCompare(TDataCursor& Cursor, uint8_t Operator, const TExpToken* Left, const TExpToken* Right);
  int32_t AddLogic(TDataCursor& Cursor, const TExpToken* Node);
  int32_t AddBetween(TDataCursor& Cursor, const TExpToken* Node);
  int32_t AddTextMatch(TDataCursor& Cursor, const TExpToken* Node);
  static TNode Operation(TKind Kind, uint8_t Operator, int32_t Left = -1, int32_t Right = -1, int32_t Third = -1);
  int32_t Push(const TNode& Node);
  bool GivesBoolean(int32_t Index) const;
  bool Comparable(int32_t Left, int32_t Right) const;

  TValue Value(int32_t Index, const uint8_t* Record) const;
  TValue ConstantValue(const TNode& Node) const;
  static TValue FieldValue(const TNode& Node, const uint8_t* Record);
  TValue Computed(const TNode& Node, const uint8_t* Record) const;
  bool Truth(int32_t Index, const uint8_t* Record) const;
  bool Compare(uint8_t Operator, const TValue& Left, const TValue& Right) const;
  bool TextMatches(const TNode& Node, const uint8_t* Record) const;
  static TValue Arithmetic(const TNode& Node, const TValue& Left, const TValue& Right);
  static long double Milliseconds(const TValue& Moment);

  std::vector<TNode> FNodes;
  std::string FTexts;      // the text constants, one after the other
  uint32_t FLocaleID = 0;  // the cursor's, which the evaluator compares texts under
  int32_t FRoot = -1;
};

}  // namespace nimbra
