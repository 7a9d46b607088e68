// Walks along links between units of one file (free chains, BLOB chains,
// the full-text parameter pages, B-tree children), bounded by the units in
// use: a link out of 1..InUse, or back to a unit already visited, is
// reported with the file's corruption code instead of followed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/nimbra-inspect/inspect_report.h"

namespace nimbra::inspect {

class TUnitSet {
 public:
  // Units 1..InUse; the set itself is sized by what the file holds.
  explicit TUnitSet(int32_t InUse) : FSeen(static_cast<size_t>(InUse > 0 ? InUse : 0) + 1, false) {}

  int32_t InUse() const { return static_cast<int32_t>(FSeen.size()) - 1; }
  bool InRange(int32_t Number) const { return Number >= 1 && Number <= InUse(); }
  bool Seen(int32_t Number) const { return InRange(Number) && FSeen[static_cast<size_t>(Number)]; }
  void Mark(int32_t Number) {
    if (InRange(Number)) FSeen[static_cast<size_t>(Number)] = true;
  }

 private:
  std::vector<bool> FSeen;
};

// One step: prints unit Number and yields its link (0 ends the chain);
// false stops the walk (the step reported why).
using TChainStep = std::function<bool(int32_t Number, int32_t& Next)>;

// Follows the chain from Head; Unit names the units in messages ("record").
// Returns the units visited.
int32_t WalkChain(TReport& Report, const std::string& Unit, int32_t Head, TUnitSet& Seen, uint16_t Code,
                  const TChainStep& Step);

}  // namespace nimbra::inspect
