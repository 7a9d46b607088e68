// Conversions between the engine's value representations, and the small
// readers of values.
//
// Values are raw buffers in the record-field encoding of their data type
// (field_type_codes.h): String zero-terminated, Date a 32-bit day number
// (1899-12-30 is day 693594), Boolean a 16-bit word, Time 32-bit
// milliseconds, Timestamp a double of milliseconds since day 0, BCD the
// 34-byte TBcd, integers and Float as they are.
//
// ConvertFieldData converts in place. It reports a conversion it cannot make
// (bad text, a pair without conversion, a Float beyond the 64-bit range) by
// returning false with the destination zeroed, and raises exactly one
// exception: plat::EConvertError when an integer value does not fit its
// integer destination ("Value 40000 is out of range for SMALLINT"), since a
// wrapped number reported as success would land silently in stored rows.
// BCD text always uses "." (a text without "." may use a single ","), so a
// value converts the same on every machine.
//
// ConvertConstantValue clips to the destination range and flags it.
// AssignConvertedValue assigns one node's value to another node of possibly
// different type with NULL propagation; a failed conversion gives NULL.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"
#include "engine/util/text_form.h"

namespace nimbra {

// Buffer holds the source value (SrcSize bytes) on entry and the destination
// value on return; it must hold max(SrcSize, DestSize) bytes and at least
// 513 for a text destination.
bool ConvertFieldData(uint8_t SrcType, int32_t SrcSize, uint8_t SrcDecimals, uint8_t DestType,
                      int32_t DestSize, uint8_t DestDecimals, void* Buffer);

// Reads the value at Value, writes the converted value at Dest (which holds
// the destination type's size; 34 bytes for BCD). Overflow is cleared on
// entry and set when the value was clipped. Pairs not listed write nothing.
// A Float outside the 64-bit range (or NaN) going to an integer raises
// plat::EInvalidOp.
void ConvertConstantValue(uint8_t SrcType, const void* Value, uint8_t DestType, bool& Overflow,
                          void* Dest, uint8_t DestDecimals);

// Dest's DataType, SubType, DataSize and DataDecimals describe the wanted
// result; Source is evaluated. Dest's NULL flag is only ever set here.
void AssignConvertedValue(TExpToken& Dest, const TExpToken& Source);

// 0 and 1 unchanged, every other value 1.
inline uint16_t NormalizeBoolean(uint16_t Value) { return Value == 0 ? 0 : 1; }
// -1, 0 or 1 by the sign.
inline int32_t ClampCompareResult(int32_t Value) { return (Value > 0) - (Value < 0); }

// SmallInt sign-extended, Word zero-extended, Integer, the low 32 bits of a
// LargeInt; 0 for other types.
int32_t GetIntegerValue(uint8_t DataType, const void* Buffer);
// Integers and Float as numbers, BCD as currency / 10,000; 0 otherwise.
long double GetFloatValue(uint8_t DataType, const void* Buffer);

// The same readers over a node's value (bounded, see node_value.h).
int32_t NodeIntegerValue(const TExpToken& Node);
long double NodeFloatValue(const TExpToken& Node);
// An integer-typed node's value widened to 64 bits (0 for other types).
int64_t NodeInt64Value(const TExpToken& Node);
// A BCD node's currency value (0 when the buffer cannot hold a BCD).
Currency NodeBcdValue(const TExpToken& Node);
// Value stored as BCD with Decimals decimals.
void WriteNodeBcd(TExpToken& Node, Currency Value, uint8_t Decimals);
// Value in the node's integer type, keeping the low bits (Integer when the
// node has no integer type; Float as a number).
void WriteNodeInteger(TExpToken& Node, int64_t Value);
// Value when it fits DataType (SmallInt, Word; Integer, Date and Time as
// 32-bit; any other type as 64-bit), else plat::EOverflow "Integer
// overflow": a wrapped result would be stored as if it were right.
int64_t CheckedInteger(uint8_t DataType, __int128 Value);
// Value in the node's integer type, or plat::EOverflow (CheckedInteger).
void WriteCheckedInteger(TExpToken& Node, __int128 Value);

// An integer type code: SmallInt, Integer, Word, LargeInt.
inline bool IsIntegerType(uint8_t T) { return T == 5 || T == 6 || T == 12 || T == 18; }
inline bool IsNumericType(uint8_t T) { return IsIntegerType(T) || T == 7 || T == 8; }
inline bool IsTextType(uint8_t T) { return T == 1 || T == 3; }

// An integer-typed value widened to 64 bits (0 for other types).
int64_t GetInt64Value(uint8_t DataType, const void* Buffer);

// A truncated float as int64; plat::EInvalidOp for NaN and values outside
// the 64-bit range.
int64_t CheckedTruncToInt64(long double Value);

}  // namespace nimbra
