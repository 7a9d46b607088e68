// Sets of server rights and the 16-bit masks they travel as: bit n is the
// right with ordinal n. Bits of no right are dropped when a mask is read.
#pragma once

#include <cstdint>
#include <set>

#include "engine/core/database_rights.h"

namespace nimbra {

using TDatabaseRights = std::set<TDatabaseRight>;
using TProcedureRights = std::set<TProcedureRight>;

uint16_t DatabaseRightsToMask(const TDatabaseRights& Rights);
TDatabaseRights MaskToDatabaseRights(uint16_t Mask);
uint16_t ProcedureRightsToMask(const TProcedureRights& Rights);
TProcedureRights MaskToProcedureRights(uint16_t Mask);

}  // namespace nimbra
