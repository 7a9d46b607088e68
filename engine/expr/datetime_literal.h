// Date, time and timestamp text constants turned into their stored form,
// as the verifier does for text compared with date/time values.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace nimbra {

// Reads Constant's text in the engine's text form (yyyy-mm-dd, hh:mm:ss.zzz)
// as DataType (Date, Time or Timestamp) and stores the value's stored form
// in Constant's value buffer. False, the node unchanged, when the text is no
// such value.
bool ConvertDateTimeLiteral(TExpToken& Constant, uint8_t DataType);

}  // namespace nimbra
