// The value types an INSERT or UPDATE column accepts, by the column's type:
//
//   column                          accepted values
//   String                          String; memo BLOB
//   Date, Timestamp                 Date, Timestamp
//   Time                            Time
//   memo BLOB                       String; memo BLOB
//   other BLOB                      BLOB, memo BLOB, graphic BLOB
//   Boolean                         Boolean, SmallInt, Integer, Word, LargeInt
//   SmallInt, Integer, Word,        Boolean, the integer types, Float, BCD
//     LargeInt
//   Float, BCD                      the integer types, Float, BCD
//   Bytes, VarBytes                 Bytes, VarBytes
//
// A value of unknown type (data type 0: NULL, a parameter without a value)
// passes when unknown types are allowed. Pure functions of type codes; the
// query raises the verifier's expected-types error with the named set.
#pragma once

#include "engine/expr/verifier_rules.h"

namespace nimbra {

bool UpdateValueAccepted(TTypeRef Column, TTypeRef Value, bool AllowUnknownTypes);
// The set named in the error for a value the column refuses.
const TTypeSet& UpdateValueTypes(TTypeRef Column);

}  // namespace nimbra
