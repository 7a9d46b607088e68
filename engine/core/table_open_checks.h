// How an open of a table treats its headers: checked (every ordinary
// open), not checked (verify, repair and alteration read what is there),
// or not checked with an index file whose header or definitions cannot be
// read re-created like a missing one (a repair, which then rebuilds the
// indexes from the records).
#pragma once

#include <cstdint>

namespace nimbra {

enum class TTableOpenChecks : uint8_t { Headers, None, RebuildUnreadableIndex };

}  // namespace nimbra
