/*
 * Runs a tree through the packed form and back and compares the result with the original, and
 * spells option bits as text. The round trip works on copies in a local arena, so the caller's
 * tree keeps its aliases and numbering.
 */
#include "engine/expr/testkit/tree_checks.h"

#include <vector>

#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"

namespace nimbra::exprtest {

namespace {

// The packed form carries no alias: compare copies without them.
void ClearAliases(TExpToken* T) {
  if (T == nullptr) return;
  T->SourceAlias.clear();
  ClearAliases(T->LeftExpToken);
  ClearAliases(T->RightExpToken);
  for (int32_t i = 0; i < T->ArgumentCount(); ++i) ClearAliases(T->GetArgumentExpToken(i));
}

}  // namespace

testing::AssertionResult SurvivesPackedForm(TExpToken* Tree) {
  if (!CheckExpTokenTree(Tree)) return testing::AssertionFailure() << "shape check fails";
  ExpTokenArena Arena;
  ExpTokenHolder Expected(CopyExpTokenTree(Tree, Arena));
  ClearAliases(Expected.get());
  for (bool Old : {false, true}) {
    ExpTokenHolder Source(CopyExpTokenTree(Tree, Arena));
    // For an old peer the copy is renumbered before packing and UnpackExpTokenTree is told to map
    // it back, so both rounds compare with the same Expected tree.
    if (Old) ExpTokenTypesToNodeClasses(Source.get());
    std::vector<uint8_t> Packed;
    const int32_t Size = PackExpTokenTree(Source.get(), Packed);
    TExpToken* Raw = nullptr;
    const int32_t Read = UnpackExpTokenTree(Packed, Arena, Raw, Old);
    // The holder takes the tree before the checks, so the early returns release it too.
    ExpTokenHolder Back(Raw);
    if (Read != Size || Back.get() == nullptr) {
      return testing::AssertionFailure() << "unpack gives " << Read << " of " << Size
                                         << (Old ? " (old peer)" : "");
    }
    if (!ExpTokenTreesEqual(Expected.get(), Back.get())) {
      return testing::AssertionFailure() << "tree differs after the packed form"
                                         << (Old ? " (old peer)" : "");
    }
  }
  return testing::AssertionSuccess();
}

std::string OptionsText(uint8_t Options) {
  // 63 is all six named bits, 1 + 2 + 4 + 8 + 16 + 32. Otherwise bit i picks kNames[i]: 9 gives
  // "pmAllowAggregates|pmAllowParameters", while 64 has no name and gives "none".
  if (Options == 63) return "all";
  static constexpr const char* kNames[] = {"pmAllowAggregates",    "pmAllowAllFields",
                                           "pmAllowExtPredicates", "pmAllowParameters",
                                           "pmAllowSubSelects",    "pmAllowTableQualifier"};
  std::string Text;
  for (int i = 0; i < 6; ++i) {
    if ((Options & (1 << i)) == 0) continue;
    if (!Text.empty()) Text += "|";
    Text += kNames[i];
  }
  return Text.empty() ? "none" : Text;
}

}  // namespace nimbra::exprtest
