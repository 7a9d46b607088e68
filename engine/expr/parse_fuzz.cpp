// Fuzz target: any text through parse, verify (against the fake table),
// pack and unpack. Engine errors are expected; crashes, leaks in the arena
// and trees that do not survive the packed form are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nimbra;
  using namespace nimbra::exprtest;
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  for (bool Filter : {false, true}) {
    ExprHarness H(Filter);
    TExpToken* Tree = nullptr;
    try {
      Tree = H.Parse(Text, Filter ? pmAllowExtPredicates : kAllOptions);
    } catch (const ENIMBRAEngineError&) {
      if (H.Arena.LiveCount() != 0) std::abort();
      continue;
    }
    if (!CheckExpTokenTree(Tree)) std::abort();
    try {
      H.Verify(Tree);
    } catch (const ENIMBRAEngineError&) {
    }
    if (!CheckExpTokenTree(Tree)) std::abort();
    const bool HasSubSelect = !H.Query.SubQueries.empty();
    if (!HasSubSelect) {
      std::vector<uint8_t> Packed;
      PackExpTokenTree(Tree, Packed);
      TExpToken* Copy = nullptr;
      if (UnpackExpTokenTree(Packed, H.Arena, Copy) == 0) std::abort();
      FreeExpTokenTree(Copy);
    }
    FreeExpTokenTree(Tree);
    if (H.Arena.LiveCount() != 0) std::abort();
  }
  return 0;
}
