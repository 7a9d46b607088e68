/*
 * Stores the constant items of an IN list as compact records and answers membership tests on them.
 * CompactInList moves the argument nodes of an IN node into a list once Holds has accepted each of
 * them, ExpandConstantList turns the items back into nodes, and ForEachInListItem walks either
 * form. Contains sorts the items on first use and then does a binary search; Add and Set go
 * through Changed, which drops that order.
 */
#include "engine/expr/constant_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/bcd.h"

namespace nimbra {

namespace {

// Scales a date's day count to the milliseconds timestamps are held in, so that both can stand in
// one sorted key list.
constexpr int64_t kListDayMilliseconds = 86400000;
// Past its value a node's buffer is read by fixed-size reads of up to this
// many bytes (a BCD is 34): an item keeps none of them, so they must be zero.
constexpr size_t kFixedReadBytes = 64;

// DataSize must be neither negative nor above the buffer size, which Holds checks before it gets
// here. With DataSize 4 the bytes 4 to 67 are looked at, fewer if the buffer ends sooner.
bool ZerosPastValue(const TExpToken& Node) {
  const size_t From = static_cast<size_t>(Node.DataSize());
  const size_t To = std::min(static_cast<size_t>(Node.ValueBufferSize()), From + kFixedReadBytes);
  for (size_t i = From; i < To; ++i) {
    if (Node.Value()[i] != 0) return false;
  }
  return true;
}

// The bytes every reader of a value of a fixed-size type reads, by type; 0
// for the types read by their size (texts, BLOBs, byte strings).
size_t FixedReadSize(uint8_t DataType) {
  switch (DataType) {
    case kTypeBoolean: case kTypeSmallInt: case kTypeWord: return 2;
    case kTypeInteger: case kTypeDate: case kTypeTime: return 4;
    case kTypeFloat: case kTypeLargeInt: case kTypeTimeStamp: return 8;
    case kTypeBCD: return plat::kBcdSize;
    default: return 0;
  }
}

// Whether an item, which keeps only DataSize value bytes, reads as its
// node: the bytes past them are zero or never read (a fixed-size value read
// whole within its size may have the text it was converted from behind it).
bool NothingReadPastValue(const TExpToken& Node) {
  // An Integer of DataSize 4 passes at once, whatever lies behind it. One of DataSize 2 would
  // still be read as 4 bytes, so the zero scan has to cover the other two.
  const size_t Fixed = FixedReadSize(Node.DataType);
  return (Fixed != 0 && static_cast<size_t>(Node.DataSize()) >= Fixed) || ZerosPastValue(Node);
}

// The number a value stands for in the item-by-item comparison (dates in
// milliseconds); Value is zero-padded to kFixedReadBytes.
long double KeyOf(uint8_t DataType, const uint8_t* Value) {
  switch (DataType) {
    case kTypeDate: {
      int32_t Days;
      std::memcpy(&Days, Value, 4);
      return static_cast<long double>(Days) * kListDayMilliseconds;
    }
    case kTypeTime: {
      int32_t Milliseconds;
      std::memcpy(&Milliseconds, Value, 4);
      return Milliseconds;
    }
    case kTypeTimeStamp: {
      double Milliseconds;
      std::memcpy(&Milliseconds, Value, 8);
      return Milliseconds;
    }
    default: return GetFloatValue(DataType, Value);
  }
}

// The same for a probe, read as the item-by-item comparison reads it.
long double ProbeKey(const TExpToken& Node) {
  // Each case must yield the unit KeyOf yields, or the search would miss equal items: a Date probe
  // of day 3 becomes 259200000 and so finds a TimeStamp item of that many milliseconds.
  switch (Node.DataType) {
    case kTypeDate: return static_cast<long double>(ReadNode<int32_t>(Node)) * kListDayMilliseconds;
    case kTypeTime: return ReadNode<int32_t>(Node);
    case kTypeTimeStamp: return ReadNode<double>(Node);
    default: return NodeFloatValue(Node);
  }
}

}  // namespace

bool TConstantList::Holds(const TExpToken& Node) {
  // An item has no room for these fields, so each must still have its new-node value; otherwise
  // CopyToNode could not bring the node back. The size tests stand before NothingReadPastValue,
  // which relies on them.
  return Node.TokenType == etCONST && Node.LeftExpToken == nullptr && Node.RightExpToken == nullptr &&
         Node.ArgumentCount() == 0 && Node.ConstantList() == nullptr && Node.ParamExpToken == nullptr &&
         Node.FieldName.empty() && Node.FieldNumber == 0 && Node.SourceAlias.empty() &&
         Node.DataSource == nullptr && Node.FunctionDefinition == nullptr && !Node.InvalidValue &&
         Node.PartialLength == 0 && !Node.CaseInsensitive && !Node.Descending &&
         Node.OptimizeLevel == olNone && Node.OptimizeCount == 0 && Node.OptimizeCost == 0 &&
         Node.Level == 0 && Node.Height == 1 && Node.DataSize() >= 0 &&
         Node.DataSize() <= Node.ValueBufferSize() && NothingReadPastValue(Node);
}

TConstantList::Item TConstantList::MakeItem(const TExpToken& Node) {
  Item I;
  // Literal and value share one string, split at LiteralSize: the literal 7 with a 4-byte integer
  // value makes 5 bytes with LiteralSize 1. Reserving the sum avoids a second allocation on
  // append.
  I.Bytes.reserve(Node.TokenLiteral.size() + static_cast<size_t>(Node.DataSize()));
  I.Bytes = Node.TokenLiteral;
  I.Bytes.append(reinterpret_cast<const char*>(Node.Value()), static_cast<size_t>(Node.DataSize()));
  I.LiteralSize = static_cast<uint32_t>(Node.TokenLiteral.size());
  I.DataSize = Node.DataSize();
  I.Line = Node.Line;
  I.Column = Node.Column;
  I.Type = Node.TokenType;
  I.Operator = Node.TokenOperator;
  I.DataType = Node.DataType;
  I.SubType = Node.SubType;
  I.DataDecimals = Node.DataDecimals;
  I.IsNull = Node.IsNull;
  return I;
}

size_t TConstantList::ItemHeapBytes(const Item& I) {
  // A string short enough for its inline buffer costs no heap; a longer one counts its capacity
  // plus the terminator.
  return I.Bytes.capacity() > std::string().capacity() ? I.Bytes.capacity() + 1 : 0;
}

void TConstantList::Add(const TExpToken& Node) {
  FItems.push_back(MakeItem(Node));
  FItemHeapBytes += ItemHeapBytes(FItems.back());
  FNullItems += FItems.back().IsNull ? 1 : 0;
  Changed();
}

void TConstantList::Set(int32_t Index, const TExpToken& Node) {
  Item& Old = FItems[static_cast<size_t>(Index)];
  FItemHeapBytes -= ItemHeapBytes(Old);
  FNullItems -= Old.IsNull ? 1 : 0;
  Old = MakeItem(Node);
  FItemHeapBytes += ItemHeapBytes(Old);
  FNullItems += Old.IsNull ? 1 : 0;
  Changed();
}

void TConstantList::Changed() {
  FSorted = false;
  // Swapping with an empty vector gives the memory back, where clear would keep the capacity that
  // HeapBytes counts.
  std::vector<long double>().swap(FKeys);
  std::vector<uint32_t>().swap(FTextOrder);
}

void TConstantList::CopyToNode(int32_t Index, TExpToken& Node) const {
  const Item& I = FItems[static_cast<size_t>(Index)];
  Node.TokenType = static_cast<TExpTokenType>(I.Type);
  Node.TokenOperator = static_cast<TExpOperator>(I.Operator);
  Node.TokenLiteral.assign(I.Bytes.data(), I.LiteralSize);
  Node.DataType = I.DataType;
  Node.SubType = I.SubType;
  Node.DataDecimals = I.DataDecimals;
  Node.IsNull = I.IsNull;
  Node.Line = I.Line;
  Node.Column = I.Column;
  // A node reused for several items: the last item's bytes go first.
  const size_t Stale = std::min(static_cast<size_t>(Node.ValueBufferSize()),
                                std::max(NodeValueBytes(Node), kFixedReadBytes));
  // Stale is measured before SetDataSize, while the node still has the previous item's size.
  // Without the clearing, a short text written after a long one would have the old tail behind it;
  // at least 64 bytes, buffer permitting, are zeroed for the fixed-size reads.
  if (Stale > 0) std::memset(Node.Value(), 0, Stale);
  Node.SetDataSize(I.DataSize);
  const std::string_view Value = ItemValue(I);
  if (!Value.empty()) std::memcpy(NodeBufferFor(Node, Value.size()), Value.data(), Value.size());
}

std::string_view TConstantList::Literal(int32_t Index) const {
  const Item& I = FItems[static_cast<size_t>(Index)];
  return std::string_view(I.Bytes).substr(0, I.LiteralSize);
}

int32_t TConstantList::PackSize(int32_t Index) const {
  const Item& I = FItems[static_cast<size_t>(Index)];
  return kMinPackedNodeSize + static_cast<int32_t>(I.LiteralSize) + I.DataSize;
}

std::string_view TConstantList::ItemValue(const Item& I) const {
  return std::string_view(I.Bytes).substr(I.LiteralSize);
}

std::string_view TConstantList::ItemText(const Item& I) const {
  const std::string_view Value = ItemValue(I);
  // Without a NUL, find returns npos and min keeps the whole value; a value of A, B, NUL, C reads
  // as AB.
  return Value.substr(0, std::min(Value.find('\0'), Value.size()));
}

long double TConstantList::ItemKey(const Item& I) const {
  // The zero padding stands in for the node's buffer: a 4-byte read of a 2-byte value gets zeros,
  // not bytes beyond the string.
  uint8_t Padded[kFixedReadBytes] = {};
  const std::string_view Value = ItemValue(I);
  std::memcpy(Padded, Value.data(), std::min(Value.size(), kFixedReadBytes));
  return KeyOf(I.DataType, Padded);
}

TConstantList::Kind TConstantList::KindOf(uint8_t DataType) {
  if (IsTextType(DataType)) return Kind::Text;
  if (IsIntegerType(DataType) || DataType == kTypeFloat) return Kind::Number;
  if (DataType == kTypeDate || DataType == kTypeTimeStamp) return Kind::DateStamp;
  if (DataType == kTypeTime) return Kind::Time;
  return Kind::None;
}

void TConstantList::Sort(LCID LocaleID) const {
  FKind = Kind::None;
  bool First = true;
  for (const Item& I : FItems) {
    if (I.IsNull) continue;
    const Kind K = KindOf(I.DataType);
    // The first non-NULL item sets the kind and one of another kind resets it to None, which no
    // later item can undo: Integer, text, Integer ends as None.
    if (First) FKind = K;
    First = false;
    if (K != FKind) FKind = Kind::None;
  }
  std::vector<long double>().swap(FKeys);
  std::vector<uint32_t>().swap(FTextOrder);
  if (FKind == Kind::Text) {
    FTextOrder.reserve(FItems.size() - static_cast<size_t>(FNullItems));
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (!FItems[i].IsNull) FTextOrder.push_back(static_cast<uint32_t>(i));
    }
    std::sort(FTextOrder.begin(), FTextOrder.end(), [&](uint32_t A, uint32_t B) {
      return CompareLocaleText(LocaleID, ItemText(FItems[A]), ItemText(FItems[B]), 0, false) < 0;
    });
  } else if (FKind != Kind::None) {
    FKeys.reserve(FItems.size() - static_cast<size_t>(FNullItems));
    for (const Item& I : FItems) {
      if (!I.IsNull) FKeys.push_back(ItemKey(I));
    }
    // A NaN item equals every value item by item: it has no place in an order.
    if (std::any_of(FKeys.begin(), FKeys.end(), [](long double K) { return std::isnan(K); })) {
      FKind = Kind::None;
      std::vector<long double>().swap(FKeys);
    }
    std::sort(FKeys.begin(), FKeys.end());
  }
  // Set for Kind::None as well, so a mixed list is not examined again for every probe.
  FSorted = true;
  FSortedLocale = LocaleID;
}

std::optional<bool> TConstantList::Contains(const TExpToken& Probe, LCID LocaleID) const {
  if (Probe.IsNull) return FNullItems > 0;
  // Also true for an empty list, where both counts are 0: a non-NULL probe then gets a plain false
  // whatever its type.
  if (FNullItems == Count()) return false;
  if (!FSorted || (FKind == Kind::Text && FSortedLocale != LocaleID)) Sort(LocaleID);
  if (FKind == Kind::None || KindOf(Probe.DataType) != FKind) return std::nullopt;
  if (FKind == Kind::Text) {
    const std::string_view Text = NodeText(Probe);
    const auto At = std::lower_bound(FTextOrder.begin(), FTextOrder.end(), Text,
                                     [&](uint32_t Index, std::string_view Value) {
                                       return CompareLocaleText(LocaleID, ItemText(FItems[Index]), Value, 0,
                                                                false) < 0;
                                     });
    // lower_bound gives the first item not ordered before the probe, which may be the end or a
    // greater text, so equality is tested separately.
    return At != FTextOrder.end() && CompareLocaleText(LocaleID, ItemText(FItems[*At]), Text, 0, false) == 0;
  }
  // A NaN probe equals every item item by item, and the search agrees: the
  // first key is not ordered before it.
  return std::binary_search(FKeys.begin(), FKeys.end(), ProbeKey(Probe));
}

bool TConstantList::SameItems(const TConstantList& Other) const {
  if (Count() != Other.Count()) return false;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const Item& A = FItems[i];
    const Item& B = Other.FItems[i];
    if (A.Type != B.Type || A.Operator != B.Operator || A.DataType != B.DataType || A.SubType != B.SubType ||
        A.DataSize != B.DataSize || A.DataDecimals != B.DataDecimals || A.IsNull != B.IsNull ||
        ItemValue(A) != Other.ItemValue(B)) {
      return false;
    }
  }
  return true;
}

size_t TConstantList::HeapBytes() const {
  // The deque's blocks hold 512 bytes of items each, and its map a pointer
  // per block (with room to spare).
  constexpr size_t kPerBlock = std::max<size_t>(1, 512 / sizeof(Item));
  // Rounded up plus one spare block: at 8 items per block, 100 items give 13 + 1 = 14, and an
  // empty list still counts 1.
  const size_t Blocks = (FItems.size() + kPerBlock - 1) / kPerBlock + 1;
  return sizeof(*this) + Blocks * (kPerBlock * sizeof(Item) + 2 * sizeof(void*)) + FItemHeapBytes +
         FKeys.capacity() * sizeof(long double) + FTextOrder.capacity() * sizeof(uint32_t);
}

int32_t InListItemCount(const TExpToken& Node) {
  if (const TConstantList* List = Node.ConstantList()) return List->Count();
  return std::max(Node.ArgumentCount() - 1, 0);
}

bool ForEachInListItem(const TExpToken& Node, const std::function<bool(TExpToken&)>& Visit) {
  if (const TConstantList* List = Node.ConstantList()) {
    // One node serves all items and is freed when the function returns, so Visit must not keep its
    // address.
    ExpTokenHolder Scratch(Node.Arena()->NewToken());
    Scratch->SourceObject = Node.SourceObject;
    Scratch->UpperExpToken = const_cast<TExpToken*>(&Node);
    for (int32_t i = 0; i < List->Count(); ++i) {
      List->CopyToNode(i, *Scratch.get());
      if (!Visit(*Scratch.get())) return false;
    }
    return true;
  }
  for (int32_t i = 1; i < Node.ArgumentCount(); ++i) {
    TExpToken* Item = Node.GetArgumentExpToken(i);
    if (Item != nullptr && !Visit(*Item)) return false;
  }
  return true;
}

void ExpandConstantList(TExpToken& Node) {
  if (Node.ConstantList() == nullptr) return;
  const TConstantList& List = *Node.ConstantList();
  std::vector<TExpToken*> Items;
  try {
    // Reserved up front so that push_back cannot throw after release has given up ownership, which
    // would lose the node.
    Items.reserve(static_cast<size_t>(List.Count()));
    for (int32_t i = 0; i < List.Count(); ++i) {
      ExpTokenHolder Item(Node.Arena()->NewToken());
      List.CopyToNode(i, *Item.get());
      Item->SourceObject = Node.SourceObject;
      Item->UpperExpToken = &Node;
      Items.push_back(Item.release());
    }
    // Grown first, so the assignments below cannot fail.
    if (!Items.empty()) Node.SetArgumentExpToken(Node.ArgumentCount() + List.Count() - 1, nullptr);
  } catch (...) {
    // These nodes are not attached to Node yet, so nothing else would free them; Node still has
    // its list.
    for (TExpToken* Item : Items) FreeExpTokenTree(Item);
    throw;
  }
  // With one argument and 3 items the arguments have grown to 4, so First is 1 and the items take
  // slots 1 to 3 in list order.
  const int32_t First = Node.ArgumentCount() - static_cast<int32_t>(Items.size());
  for (size_t i = 0; i < Items.size(); ++i) Node.SetArgumentExpToken(First + static_cast<int32_t>(i), Items[i]);
  Node.TakeConstantList();
}

bool CompactInList(TExpToken& Node) {
  if (Node.ConstantList() != nullptr || Node.ArgumentCount() < 2) return false;
  // All items are tested before anything changes, so a single unsuitable one leaves the node as it
  // was.
  for (int32_t i = 1; i < Node.ArgumentCount(); ++i) {
    const TExpToken* Item = Node.GetArgumentExpToken(i);
    if (Item == nullptr || !TConstantList::Holds(*Item) || Item->TokenLiteral == "?") return false;
  }
  auto List = std::make_unique<TConstantList>();
  // The list is complete before the first node is freed, so a failed allocation here leaves the
  // argument nodes in place.
  for (int32_t i = 1; i < Node.ArgumentCount(); ++i) List->Add(*Node.GetArgumentExpToken(i));
  for (int32_t i = 1; i < Node.ArgumentCount(); ++i) {
    TExpToken* Item = Node.GetArgumentExpToken(i);
    FreeExpTokenTree(Item);
  }
  // The tested value is read out before the count shrinks to 1 and put back afterwards; the slots
  // that pointed to the freed items are dropped with the count.
  TExpToken* Tested = Node.GetArgumentExpToken(0);
  Node.SetArgumentCount(1);
  Node.SetArgumentExpToken(0, Tested);
  Node.SetConstantList(std::move(List));
  return true;
}

}  // namespace nimbra
