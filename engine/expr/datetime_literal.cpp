#include "engine/expr/datetime_literal.h"

namespace nimbra {

// Waits for the engine's text conversions of date/time buffers: until they
// are there no text converts.
bool ConvertDateTimeLiteral(TExpToken&, uint8_t) { return false; }

}  // namespace nimbra
