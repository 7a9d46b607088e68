/*
 * Flattens a token tree into one byte buffer and rebuilds it. Each value is written as a 4-byte
 * length, lowest byte first, followed by its bytes, even when its width is fixed. PackNode lays
 * out a node, its left and right subtrees, its arguments and its held constants in that order, but
 * writes the node itself last, once the positions of its children are known. ReadNode walks the
 * same order and checks each item against the bytes left. UnpackExpTokenTree then has the whole
 * tree checked before the caller gets it.
 */
#include "engine/expr/exp_pack.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/expr/constant_list.h"
#include "engine/expr/exp_tree.h"

namespace nimbra {

namespace {

// ---- Writing -----------------------------------------------------------------

class NodeWriter {
 public:
  // The writer does not grow the buffer; room for the whole node at Pos must already be reserved.
  NodeWriter(std::vector<uint8_t>& Buffer, size_t Pos) : FBuffer(Buffer), FPos(Pos) {}

  void Bytes(const void* Data, size_t Size) {
    Length(static_cast<int32_t>(Size));
    if (Size > 0) std::memcpy(FBuffer.data() + FPos, Data, Size);
    FPos += Size;
  }
  void Text(const std::string& Value) { Bytes(Value.data(), Value.size()); }
  void U8(uint8_t Value) { Bytes(&Value, 1); }
  // Shifting fixes the byte order on any machine: 0x1234 goes out as 02 00 00 00 34 12, the length
  // first.
  void U16(uint16_t Value) {
    const uint8_t b[2] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)};
    Bytes(b, 2);
  }
  void I32(int32_t Value) {
    uint8_t b[4];
    Put32(b, Value);
    Bytes(b, 4);
  }

 private:
  static void Put32(uint8_t* Dest, int32_t Value) {
    const auto v = static_cast<uint32_t>(Value);
    for (int i = 0; i < 4; ++i) Dest[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Length(int32_t N) {
    Put32(FBuffer.data() + FPos, N);
    FPos += 4;
  }

  std::vector<uint8_t>& FBuffer;
  size_t FPos;
};

// The order of these 19 items is the format. ReadNode and the widths in PackNilNode repeat it, so
// a change here has to be made in all three.
void WriteNode(const TExpToken& T, int32_t ArgumentCount, std::vector<uint8_t>& Buffer, size_t Pos) {
  NodeWriter W(Buffer, Pos);
  W.Text(T.TokenLiteral);
  W.U8(T.TokenType);
  W.U8(T.TokenOperator);
  W.U8(T.OptimizeLevel);
  W.Text(T.FieldName);
  W.U16(T.FieldNumber);
  W.I32(T.DataSize());
  W.Bytes(T.Value(), static_cast<size_t>(std::max(T.DataSize(), 0)));
  W.U8(T.IsNull ? 1 : 0);
  W.I32(T.PartialLength);
  W.U8(T.CaseInsensitive ? 1 : 0);
  W.U8(T.Descending ? 1 : 0);
  W.U8(T.DataType);
  W.U8(T.SubType);
  W.U8(T.DataDecimals);
  W.I32(T.LeftPackOffset);
  W.I32(T.RightPackOffset);
  W.I32(ArgumentCount);
  W.I32(T.ArgumentsPackOffset);
}

void Reserve(std::vector<uint8_t>& Buffer, int64_t End) {
  // Offsets are stored as signed 32-bit numbers. Refusing larger ends here is what lets
  // NarrowOffset cast without loss.
  if (End > std::numeric_limits<int32_t>::max()) throw std::length_error("packed tree too large");
  if (Buffer.size() < static_cast<size_t>(End)) Buffer.resize(static_cast<size_t>(End), 0);
}

int32_t NarrowOffset(int64_t Pos) { return static_cast<int32_t>(Pos); }

// Holds the place of a null argument, so that those after it keep their index.
int64_t PackNilNode(std::vector<uint8_t>& Buffer, int64_t Pos) {
  // All lengths as a node with empty texts and size 0 has them, every value 0.
  static constexpr int32_t kWidths[19] = {0, 1, 1, 1, 0, 2, 4, 0, 1, 4, 1, 1, 1, 1, 1, 4, 4, 4, 4};
  Reserve(Buffer, Pos + kMinPackedNodeSize);
  size_t P = static_cast<size_t>(Pos);
  for (int32_t Width : kWidths) {
    // The reserved bytes are zero, so only the lowest byte of each length needs writing. 19
    // lengths of 4 bytes and 35 value bytes make 111, which kMinPackedNodeSize has to match.
    Buffer[P] = static_cast<uint8_t>(Width);
    P += 4 + static_cast<size_t>(Width);
  }
  return Pos + kMinPackedNodeSize;
}

int64_t PackNode(TExpToken& T, std::vector<uint8_t>& Buffer, int64_t Pos) {
  // GetTotalPackSize has to give exactly the bytes WriteNode produces for this one node, because
  // the reader expects the first child right behind it.
  int64_t A = Pos + T.GetTotalPackSize();
  Reserve(Buffer, A);
  // Offsets from an earlier packing are cleared, as a nonzero one tells the reader that a child
  // follows. Zero cannot be a child's position, since the root starts there.
  T.LeftPackOffset = 0;
  T.RightPackOffset = 0;
  T.ArgumentsPackOffset = 0;
  if (T.LeftExpToken != nullptr) {
    T.LeftPackOffset = NarrowOffset(A);
    A = PackNode(*T.LeftExpToken, Buffer, A);
  }
  if (T.RightExpToken != nullptr) {
    T.RightPackOffset = NarrowOffset(A);
    A = PackNode(*T.RightExpToken, Buffer, A);
  }
  if (T.ArgumentCount() > 0) {
    T.ArgumentsPackOffset = NarrowOffset(A);
    for (int32_t i = 0; i < T.ArgumentCount(); ++i) {
      TExpToken* Arg = T.GetArgumentExpToken(i);
      A = Arg != nullptr ? PackNode(*Arg, Buffer, A) : PackNilNode(Buffer, A);
    }
  }
  // Held constants travel as the argument nodes they stand for.
  if (T.ConstantList() != nullptr) {
    // The items join the run of arguments: one argument and three held constants are written as a
    // count of 4 and come back as four argument nodes.
    ForEachInListItem(T, [&](TExpToken& Item) {
      A = PackNode(Item, Buffer, A);
      return true;
    });
  }
  Reserve(Buffer, A);
  WriteNode(T, T.ArgumentCount() + (T.ConstantList() ? T.ConstantList()->Count() : 0), Buffer,
            static_cast<size_t>(Pos));
  return A;
}

// ---- Reading -----------------------------------------------------------------

class NodeReader {
 public:
  NodeReader(std::span<const uint8_t> Bytes, size_t Pos) : FBytes(Bytes), FPos(Pos) {}

  size_t Pos() const { return FPos; }
  size_t Remaining() const { return FBytes.size() - FPos; }

  // The next item's length, checked against the buffer; false when it does
  // not fit, is negative, or differs from Width (Width < 0: any length).
  bool Item(int32_t Width, const uint8_t*& Data, int32_t& N) {
    if (Remaining() < 4) return false;
    const uint8_t* p = FBytes.data() + FPos;
    N = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                             (static_cast<uint32_t>(p[2]) << 16) |
                             (static_cast<uint32_t>(p[3]) << 24));
    if (N < 0 || (Width >= 0 && N != Width)) return false;
    // The subtraction cannot wrap, because four bytes were found to be there. The position moves
    // only on success, so it stays within the buffer.
    if (static_cast<size_t>(N) > Remaining() - 4) return false;
    Data = p + 4;
    FPos += 4 + static_cast<size_t>(N);
    return true;
  }
  bool Text(std::string& Value) {
    const uint8_t* Data;
    int32_t N;
    if (!Item(-1, Data, N)) return false;
    Value.assign(reinterpret_cast<const char*>(Data), static_cast<size_t>(N));
    return true;
  }
  bool U8(uint8_t& Value, uint8_t Max = 255) {
    const uint8_t* Data;
    int32_t N;
    if (!Item(1, Data, N) || Data[0] > Max) return false;
    Value = Data[0];
    return true;
  }
  bool Flag(bool& Value) {
    uint8_t b;
    if (!U8(b, 1)) return false;
    Value = b != 0;
    return true;
  }
  bool U16(uint16_t& Value) {
    const uint8_t* Data;
    int32_t N;
    if (!Item(2, Data, N)) return false;
    Value = static_cast<uint16_t>(Data[0] | (Data[1] << 8));
    return true;
  }
  bool I32(int32_t& Value) {
    const uint8_t* Data;
    int32_t N;
    if (!Item(4, Data, N)) return false;
    Value = static_cast<int32_t>(static_cast<uint32_t>(Data[0]) |
                                 (static_cast<uint32_t>(Data[1]) << 8) |
                                 (static_cast<uint32_t>(Data[2]) << 16) |
                                 (static_cast<uint32_t>(Data[3]) << 24));
    return true;
  }

 private:
  std::span<const uint8_t> FBytes;
  size_t FPos;
};

// From an old peer 7 is refused and 10 accepted; UnpackExpTokenTree translates these numbers once
// the tree is read.
bool ValidWireType(uint8_t Type, bool FromOldPeer) {
  if (!FromOldPeer) return Type <= kMaxExpTokenType;
  return Type <= 6 || Type == 10 || Type == 12;
}

// Tells the bytes of PackNilNode from a real NULL constant: a node with IsNull set, or with
// another field filled, is kept.
bool IsNilNode(const TExpToken& T) {
  return T.TokenType == etNULL && T.TokenOperator == eoNOTDEFINED && T.TokenLiteral.empty() &&
         T.FieldName.empty() && T.FieldNumber == 0 && T.DataSize() == 0 && !T.IsNull &&
         T.PartialLength == 0 && !T.CaseInsensitive && !T.Descending && T.DataType == 0 &&
         T.SubType == 0 && T.DataDecimals == 0 && T.OptimizeLevel == olNone &&
         T.LeftExpToken == nullptr && T.RightExpToken == nullptr && T.ArgumentCount() == 0;
}

// Reads one subtree at the reader's position into Out (held by the caller's
// holder as soon as it exists). False on any malformed byte.
bool ReadNode(std::span<const uint8_t> Bytes, size_t& Pos, ExpTokenArena& Arena, bool FromOldPeer,
              int32_t Depth, ExpTokenHolder& Out) {
  // The bytes decide how deep the recursion goes, so this limit protects the stack.
  if (Depth > kMaxUnpackDepth) return false;
  NodeReader R(Bytes, Pos);
  Out.reset(Arena.NewToken());
  TExpToken& T = *Out.get();
  uint8_t Type, Op, OptLevel;
  int32_t DataSize, Count;
  if (!R.Text(T.TokenLiteral) || !R.U8(Type) || !ValidWireType(Type, FromOldPeer) ||
      !R.U8(Op, kMaxExpOperator) || !R.U8(OptLevel, olFull) || !R.Text(T.FieldName) ||
      !R.U16(T.FieldNumber) || !R.I32(DataSize) || DataSize < 0) {
    return false;
  }
  T.TokenType = static_cast<TExpTokenType>(Type);
  T.TokenOperator = static_cast<TExpOperator>(Op);
  T.OptimizeLevel = static_cast<TOptimizeLevel>(OptLevel);
  const uint8_t* Value;
  int32_t N;
  if (!R.Item(DataSize, Value, N)) return false;
  // Sized only now that the bytes are known to be there.
  T.SetValueBufferSize(DataSize);
  if (DataSize > 0) std::memcpy(T.Value(), Value, static_cast<size_t>(DataSize));
  T.SetDataSize(DataSize);
  if (DataSize == 0) T.SetValueBufferSize(0);
  if (!R.Flag(T.IsNull) || !R.I32(T.PartialLength) || T.PartialLength < 0 ||
      !R.Flag(T.CaseInsensitive) || !R.Flag(T.Descending) || !R.U8(T.DataType) ||
      !R.U8(T.SubType) || !R.U8(T.DataDecimals) || !R.I32(T.LeftPackOffset) ||
      !R.I32(T.RightPackOffset) || !R.I32(Count) || !R.I32(T.ArgumentsPackOffset) || Count < 0) {
    return false;
  }
  Pos = R.Pos();
  // Count is compared with the bytes left before slots are made for it: 1000 arguments need at
  // least 1000 times the smallest node. The product is taken in 64 bits so that it cannot
  // overflow.
  if (T.ArgumentsPackOffset != 0 &&
      static_cast<int64_t>(Count) * kMinPackedNodeSize > static_cast<int64_t>(Bytes.size() - Pos)) {
    return false;
  }
  // No argument nodes follow in this case, so no bytes back the count and a fixed cap limits it.
  if (T.ArgumentsPackOffset == 0 && Count > 64) return false;
  // Only whether the offset is zero matters; the child is read from Pos, where the previous item
  // ended.
  if (T.LeftPackOffset != 0) {
    ExpTokenHolder Child;
    if (!ReadNode(Bytes, Pos, Arena, FromOldPeer, Depth + 1, Child)) return false;
    T.LeftExpToken = Child.release();
  }
  if (T.RightPackOffset != 0) {
    ExpTokenHolder Child;
    if (!ReadNode(Bytes, Pos, Arena, FromOldPeer, Depth + 1, Child)) return false;
    T.RightExpToken = Child.release();
  }
  T.SetArgumentCount(Count);
  if (T.ArgumentsPackOffset != 0) {
    for (int32_t i = 0; i < Count; ++i) {
      ExpTokenHolder Child;
      if (!ReadNode(Bytes, Pos, Arena, FromOldPeer, Depth + 1, Child)) return false;
      if (IsNilNode(*Child.get())) continue;
      T.SetArgumentExpToken(i, Child.release());
    }
  }
  return true;
}

}  // namespace

int32_t PackExpTokenTree(TExpToken* Token, std::vector<uint8_t>& Buffer) {
  if (Token == nullptr) return 0;
  // Packing into a local buffer keeps the caller's Buffer unchanged if Reserve throws, though
  // offsets in the tree may already be rewritten.
  std::vector<uint8_t> Packed;
  const int64_t Size = PackNode(*Token, Packed, 0);
  Packed.resize(static_cast<size_t>(Size));
  Buffer.swap(Packed);
  return static_cast<int32_t>(Size);
}

int32_t UnpackExpTokenTree(std::span<const uint8_t> Bytes, ExpTokenArena& Arena, TExpToken*& Root,
                           bool FromOldPeer) {
  // On failure Root stays null, 0 is returned and the holder drops the partial tree. On success
  // the caller takes over Root, and the result is the number of bytes used, which may be fewer
  // than were given.
  Root = nullptr;
  if (Bytes.empty()) return 0;
  ExpTokenHolder Tree;
  size_t Pos = 0;
  if (!ReadNode(Bytes, Pos, Arena, FromOldPeer, 1, Tree)) return 0;
  if (FromOldPeer) NodeClassesToExpTokenTypes(Tree.get());
  if (!CheckExpTokenTree(Tree.get(), /*AllowSubSelects=*/false, kMaxUnpackDepth)) return 0;
  Root = Tree.release();
  return static_cast<int32_t>(Pos);
}

}  // namespace nimbra
