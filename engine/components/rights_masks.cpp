/*
 * Converts sets of rights to 16-bit masks and back with one template per direction; the four
 * public functions only pick the enum and, for reading, its last member.
 */
#include "engine/components/rights_masks.h"

namespace nimbra {
namespace {

template <typename Right>
uint16_t ToMask(const std::set<Right>& Rights) {
  uint16_t mask = 0;
  for (Right right : Rights) mask = static_cast<uint16_t>(mask | (1u << right));
  return mask;
}

template <typename Right>
std::set<Right> FromMask(uint16_t Mask, Right Last) {
  std::set<Right> rights;
  // Last is inclusive: with drRestore the loop tests bits 0 to 10, so 0xFFFF yields 11 rights.
  for (int bit = 0; bit <= Last; ++bit) {
    if ((Mask >> bit) & 1u) rights.insert(static_cast<Right>(bit));
  }
  return rights;
}

}  // namespace

uint16_t DatabaseRightsToMask(const TDatabaseRights& Rights) { return ToMask(Rights); }
TDatabaseRights MaskToDatabaseRights(uint16_t Mask) { return FromMask(Mask, drRestore); }
uint16_t ProcedureRightsToMask(const TProcedureRights& Rights) { return ToMask(Rights); }
TProcedureRights MaskToProcedureRights(uint16_t Mask) { return FromMask(Mask, prExecute); }

}  // namespace nimbra
