// TConstantList: the items of an IN list of constants, held on the IN node
// itself instead of as one node each.
//
// A node costs about 1.2 KB (its fields and its 1 KB value buffer); an item
// here costs its literal and value bytes and about 60 bytes besides, so a
// list of 100,000 constants takes a few MB instead of over 100. An item
// keeps everything the node it stands for carried on the wire and in the
// text (kind, operator, literal, value, type, null flag, position), so the
// packed tree and the statement text stay the same byte for byte.
//
// Membership: a NULL probe is found when the list holds a NULL item, a
// non-NULL probe when an item compares equal, as the item-by-item
// comparison decides. When the probe and every non-NULL item are of one
// ordered kind (texts, numbers without BCD, dates and timestamps, times),
// the items are sorted once by that comparison (texts under the locale the
// probe is compared in) and searched; otherwise Contains answers nothing
// and the caller compares item by item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

class TConstantList {
 public:
  // Whether Node can be an item: a constant with no links and no parameter,
  // only the fields an item keeps, and zeros past its value.
  static bool Holds(const TExpToken& Node);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Node must satisfy Holds.
  void Add(const TExpToken& Node);
  void Set(int32_t Index, const TExpToken& Node);
  // Writes item Index into Node: kind, operator, literal, value, type, null
  // flag, position; every other field as a new node has it.
  void CopyToNode(int32_t Index, TExpToken& Node) const;
  // The item's literal and, for the packed form, its header fields.
  std::string_view Literal(int32_t Index) const;
  uint8_t TokenType(int32_t Index) const { return FItems[static_cast<size_t>(Index)].Type; }
  void SetTokenType(int32_t Index, uint8_t Type) { FItems[static_cast<size_t>(Index)].Type = Type; }
  // The item as the node it stands for would pack (TExpToken::GetTotalPackSize).
  int32_t PackSize(int32_t Index) const;

  // Found; nullopt when the probe or the items are not of one ordered kind.
  // Sorts on first use (and again for texts under another locale).
  std::optional<bool> Contains(const TExpToken& Probe, LCID LocaleID) const;

  // Same items, field by field (literal and position not compared, as node
  // equality does not compare them).
  bool SameItems(const TConstantList& Other) const;
  // Heap bytes held, the object itself included; counted by the arena.
  size_t HeapBytes() const;

 private:
  // Header of one item; Bytes holds the literal, then DataSize value bytes.
  struct Item {
    std::string Bytes;
    uint32_t LiteralSize = 0;
    int32_t DataSize = 0;
    int32_t Line = 0;
    int32_t Column = 0;
    uint8_t Type = etCONST;
    uint8_t Operator = eoNOTDEFINED;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint8_t DataDecimals = 0;
    bool IsNull = false;
  };
  enum class Kind : uint8_t { None, Text, Number, DateStamp, Time };

  static Item MakeItem(const TExpToken& Node);
  static size_t ItemHeapBytes(const Item& I);
  static Kind KindOf(uint8_t DataType);
  std::string_view ItemValue(const Item& I) const;
  std::string_view ItemText(const Item& I) const;
  long double ItemKey(const Item& I) const;
  void Changed();
  void Sort(LCID LocaleID) const;

  // In blocks: the list grows a block at a time, never by a copy of all it
  // holds, so its count meets a statement's memory bound within a block.
  std::deque<Item> FItems;
  size_t FItemHeapBytes = 0;
  int32_t FNullItems = 0;
  // The search order, built on first use.
  mutable bool FSorted = false;
  mutable Kind FKind = Kind::None;
  mutable LCID FSortedLocale = 0;
  mutable std::vector<long double> FKeys;    // numbers, dates, times
  mutable std::vector<uint32_t> FTextOrder;  // texts: item indexes
};

// ---- IN nodes in either form ---------------------------------------------------

// The items of an IN node: its constant list's, else its arguments after the
// tested value.
int32_t InListItemCount(const TExpToken& Node);

// Visit(Item) for each item of an IN node, in order, until it returns false
// (then false). Held constants come through one scratch node of Node's
// arena, rewritten for each; what Visit changes in it is not kept.
bool ForEachInListItem(const TExpToken& Node, const std::function<bool(TExpToken&)>& Visit);

// The general form: each held item becomes an argument node again (parent
// Node) and the list goes. Nothing happens without a list.
void ExpandConstantList(TExpToken& Node);

// The compact form: an IN node whose items are all arguments TConstantList
// holds (no parameter among them) keeps them in a list instead; false, and
// nothing changed, otherwise.
bool CompactInList(TExpToken& Node);

}  // namespace nimbra
