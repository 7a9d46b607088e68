// Whole-tree routines over TExpToken trees: release, deep copy, equality,
// the operand that stands last in the text, the shape check, and the
// holder that frees a tree being built when an error passes through.
//
// Trees handled here are at most a few thousand levels deep (the grammar
// and the unpacker refuse deeper ones), so the walkers recurse; only
// FreeExpTokenTree is iterative, since it also runs on trees of unknown
// origin.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace nimbra {

// Frees every node reachable through left, right and argument links (nil
// entries skipped), each through its own arena; Token := nil.
void FreeExpTokenTree(TExpToken*& Token);

// A deep copy made in Arena; nil for nil. Parent links keep the source's
// values; nil argument entries stay nil. On failure nothing stays allocated.
TExpToken* CopyExpTokenTree(const TExpToken* Token, ExpTokenArena& Arena);

// Both nil, or equal nodes (TExpToken::Compare) with equal left and right
// subtrees and argument lists of equal length whose entries are both nil or
// equal.
bool ExpTokenTreesEqual(const TExpToken* A, const TExpToken* B);

// Through unary operands and both operands of binary and compare nodes, the
// one that stands later in the text (the right one on a tie).
const TExpToken* LastExpTokenInText(const TExpToken* Token);

// Renumbering of the node kinds for peers of engine version 40500 and older,
// in place, children first; nil is ignored.
void ExpTokenTypesToNodeClasses(TExpToken* Token);
void NodeClassesToExpTokenTypes(TExpToken* Token);
uint8_t ExpTokenTypeToNodeClass(uint8_t Type);
uint8_t NodeClassToExpTokenType(uint8_t NodeClass);

// The shape every evaluator relies on: per kind the links that must and must
// not exist, operators that belong to the kind, argument counts as grammar
// and verifier make them, sizes the value buffer holds, depth at most
// MaxDepth. With AllowSubSelects false an IN over a sub-select fails (its
// query cannot travel in a packed tree).
bool CheckExpTokenTree(const TExpToken* Token, bool AllowSubSelects = true,
                       int32_t MaxDepth = 2000);

// Owns a tree under construction; frees it unless released.
class ExpTokenHolder {
 public:
  ExpTokenHolder() = default;
  explicit ExpTokenHolder(TExpToken* Token) : FToken(Token) {}
  ExpTokenHolder(const ExpTokenHolder&) = delete;
  ExpTokenHolder& operator=(const ExpTokenHolder&) = delete;
  ~ExpTokenHolder() { FreeExpTokenTree(FToken); }

  TExpToken* get() const { return FToken; }
  TExpToken* operator->() const { return FToken; }
  TExpToken* release() {
    TExpToken* Token = FToken;
    FToken = nullptr;
    return Token;
  }
  void reset(TExpToken* Token) {
    FreeExpTokenTree(FToken);
    FToken = Token;
  }

 private:
  TExpToken* FToken = nullptr;
};

}  // namespace nimbra
