// Fuzz target: any bytes handed to the unpacker. A tree that comes back must
// pass the shape check and survive a second pack and unpack unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nimbra;
  for (bool Old : {false, true}) {
    ExpTokenArena Arena;
    TExpToken* Root = nullptr;
    if (UnpackExpTokenTree(std::span<const uint8_t>(Data, Size), Arena, Root, Old) == 0) {
      if (Root != nullptr || Arena.LiveCount() != 0) std::abort();
      continue;
    }
    if (!CheckExpTokenTree(Root)) std::abort();
    std::vector<uint8_t> Packed;
    PackExpTokenTree(Root, Packed);
    TExpToken* Again = nullptr;
    if (UnpackExpTokenTree(Packed, Arena, Again) == 0) std::abort();
    if (!ExpTokenTreesEqual(Root, Again)) std::abort();
    FreeExpTokenTree(Root);
    FreeExpTokenTree(Again);
    if (Arena.LiveCount() != 0) std::abort();
  }
  return 0;
}
