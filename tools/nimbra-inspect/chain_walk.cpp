/*
 * Follows links until one is 0, the step stops the walk, or a link is reported as out of range or
 * already visited.
 */
#include "tools/nimbra-inspect/chain_walk.h"

namespace nimbra::inspect {

int32_t WalkChain(TReport& Report, const std::string& Unit, int32_t Head, TUnitSet& Seen, uint16_t Code,
                  const TChainStep& Step) {
  int32_t visited = 0;
  int32_t from = 0;
  for (int32_t number = Head; number != 0;) {
    const std::string link = from == 0 ? "the chain starts at " : Unit + " " + std::to_string(from) + " links to ";
    if (!Seen.InRange(number)) {
      Report.Error(Code, link + std::to_string(number) + ", not a " + Unit + " in use (1.." +
                             std::to_string(Seen.InUse()) + ")");
      break;
    }
    if (Seen.Seen(number)) {
      Report.Error(Code, link + Unit + " " + std::to_string(number) + ", which was reached before: a loop");
      break;
    }
    // Marked before the step, so a unit linking to itself is caught next turn. Seen belongs to the
    // caller, so chains sharing it also report where they meet.
    Seen.Mark(number);
    ++visited;
    int32_t next = 0;
    if (!Step(number, next)) break;
    from = number;
    number = next;
  }
  return visited;
}

}  // namespace nimbra::inspect
