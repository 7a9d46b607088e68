// The packed form of expression trees, as filters and result fields travel
// between client and server.
//
// A node is 19 items, each a 4-byte little-endian signed length N and N
// bytes:
//
//   #  field            N          content
//   1  TokenLiteral     len        cp1252 bytes, no terminator
//   2  TokenType        1          kind (old peers: node class numbering)
//   3  TokenOperator    1          operator number
//   4  OptimizeLevel    1          0..2
//   5  FieldName        len        bytes, no terminator
//   6  FieldNumber      2          uint16
//   7  DataSize         4          int32
//   8  Value            DataSize   the first DataSize bytes of the value
//   9  IsNull           1          0 or 1
//  10  PartialLength    4          int32
//  11  CaseInsensitive  1          0 or 1
//  12  Descending       1          0 or 1
//  13  DataType         1
//  14  SubType          1
//  15  DataDecimals     1
//  16  LeftPackOffset   4          absolute position of the left child, 0 = none
//  17  RightPackOffset  4          absolute position of the right child, 0 = none
//  18  argument count   4          int32
//  19  ArgumentsOffset  4          position of the first argument, 0 = none
//
// so a node takes 111 + literal + field name + DataSize bytes. The tree is
// laid out in pre-order: root at 0, then its left subtree, right subtree and
// argument subtrees in list order, each contiguous. A nil argument entry is
// packed as an all-zero etNULL node (literal and name empty, size 0) and
// read back as nil, so argument positions survive. Absent children always
// pack offset 0. Not carried: optimiser counters, level, alias, data source,
// source object, invalid flag, line, column, parent and param links,
// function definition.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/expr/exp_token.h"

namespace nimbra {

// Packs the tree into Buffer (resized to exactly the packed size) and
// returns that size; 0 for a nil tree, Buffer untouched. Writes the pack
// offsets into the nodes as it goes.
int32_t PackExpTokenTree(TExpToken* Token, std::vector<uint8_t>& Buffer);

// Builds a new tree in Arena from Bytes and returns the position after it.
// Every length is checked against the end of the buffer and its field's
// width; negative lengths, out-of-range kinds, operators and flags, argument
// counts the remaining bytes cannot hold, depth above 2,000, sub-select IN
// and shapes CheckExpTokenTree refuses all give 0. With FromOldPeer the node
// classes are renumbered to token kinds first. On 0, Root is nil and the
// arena holds what it held before.
int32_t UnpackExpTokenTree(std::span<const uint8_t> Bytes, ExpTokenArena& Arena, TExpToken*& Root,
                           bool FromOldPeer = false);

inline constexpr int32_t kMinPackedNodeSize = 111;
inline constexpr int32_t kMaxUnpackDepth = 2000;

}  // namespace nimbra
