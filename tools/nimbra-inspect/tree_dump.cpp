// The tree command: the tree walker (engine/storage/tree_walker.h) over one
// index's pages read from the files, level by level, with an error line
// for every broken invariant.
#include "engine/storage/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/tree_walker.h"
#include "engine/util/field_type_codes.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

// A type byte outside the four known values prints as "unknown", so a page with a damaged header
// still gets its line.
const char* TypeName(uint8_t Type) {
  switch (Type) {
    case ptRoot: return "root";
    case ptInternal: return "internal";
    case ptLeaf: return "leaf";
    case ptRootLeaf: return "root leaf";
    default: return "unknown";
  }
}

// The comparison order of the slot's keys; false when a key field is not
// a field of the table.
bool KeyOrderOf(const TTableFiles& Files, uint8_t Slot, TKeyOrder& Order) {
  // Order.Fields is appended to and not cleared, so the caller passes a fresh order. After a false
  // return it holds only the fields handled so far and must not be used.
  const TIndexDefinition& definition = Files.Indexes->Slots[Slot];
  Order.LocaleID = static_cast<LCID>(Files.DataHeader.LocaleID);
  Order.TextIndex = Slot == kTextIndexPos;
  // The count comes from the index definition, so the second bound keeps i inside the key field
  // arrays.
  for (uint8_t i = 0; i < definition.KeyFieldCount && i < kMaxKeyFields; ++i) {
    const uint16_t number = definition.KeyFields[i];
    TFieldDefinition field;
    // The record ID and the record hash have reserved numbers outside the field list, so their
    // type and size are filled in by hand.
    if (number == kRecordIDFieldNum) {
      field.DataType = kTypeInteger;
      field.DataSize = 4;
    } else if (number == kRecordHashFieldNum) {
      field.DataType = kTypeBytes;
      field.DataSize = 16;
    } else if (number >= 1 && number <= Files.Fields.size()) {
      // Field numbers start at 1: number 3 reads Fields[2]. Zero, or a number past the list, makes
      // the function fail.
      field = Files.Fields[number - 1u];
    } else {
      return false;
    }
    Order.Fields.push_back(KeyFieldOrderOf(field, definition.KeyDescendingFields[i]));
  }
  return true;
}

// A key's bytes, its trailing zero bytes counted instead of shown.
std::string KeyText(const std::vector<uint8_t>& Key) {
  // Only the zeros at the end are dropped: 01 00 41 00 00 shows its first three bytes and " +2
  // zero bytes", and a key of eight zeros ends in "+8 zero bytes".
  size_t used = Key.size();
  while (used > 0 && Key[used - 1] == 0) --used;
  std::string text = HexBytes(Key.data(), used);
  if (used < Key.size()) text += (used > 0 ? " +" : "+") + std::to_string(Key.size() - used) + " zero bytes";
  return text;
}

void PrintPage(TReport& Report, const TTreePageSummary& Page) {
  Report.Line("page " + std::to_string(Page.Number) + " " + TypeName(Page.PageType) + " left " +
              std::to_string(Page.LeftNumber) + " right " + std::to_string(Page.RightNumber) + " keys " +
              std::to_string(Page.NumberOfKeys));
  TIndented nested(Report);
  Report.Field("first", KeyText(Page.FirstKey));
  Report.Field("last", KeyText(Page.LastKey));
}

}  // namespace

void DumpTree(const TTableFiles& Files, TReport& Report, int32_t Slot) {
  // This has to come first, because everything below dereferences Files.Indexes.
  if (!Loaded(Report, Files.IndexError)) return;
  PrintFindings(Report, Files.PageFindings);
  // The upper bound is inclusive: with an IndexCount of 2, positions 0, 1 and 2 pass, and so does
  // the text index's position. The test runs on the signed value, as the cast below would turn -1
  // into 255.
  const bool in_use = Slot >= 0 && (Slot <= Files.Indexes->Header.IndexCount || Slot == kTextIndexPos) &&
                      Slot < static_cast<int32_t>(kIndexDefinitionCount);
  if (!in_use) {
    Report.Error(NIMBRA_INVALIDINDEXNAME, "no index at position " + std::to_string(Slot));
    return;
  }
  const auto slot = static_cast<uint8_t>(Slot);
  TKeyOrder order;
  // KeyOrderOf runs only for a slot that passed SlotUsable.
  if (!Files.SlotUsable(slot) || !KeyOrderOf(Files, slot, order)) {
    Report.Error(NIMBRA_INDEXCORRUPT, "the index's definition cannot serve pages");
    return;
  }
  TTreeSource source;
  source.Root = Files.Indexes->Header.RootPages[slot];
  source.PagesInUse = Files.PagesInUse();
  source.RecordsInUse = Files.RecordsInUse();
  source.Settings = Files.PageSettings(slot);
  source.BufferSize = Files.PageSize() - kPageHeaderSize;
  // The source only points to the order, which must therefore outlive the walk.
  source.Order = &order;
  source.EqualKeysAllowed = slot == kTextIndexPos;
  // Unpack runs only on bytes that were read, and either failure answers false to the walker. The
  // captures are references, so the callback is valid only during this call.
  source.ReadPage = [&](int32_t Number, TPageEntries& Page) {
    std::vector<uint8_t> bytes;
    return Files.ReadPage(Number, bytes) && Page.Unpack(bytes.data());
  };
  // The walk is complete before any page is printed, so its errors appear together after the
  // levels.
  const TTreeWalk walk = WalkTree(source);
  Report.Line("index " + std::to_string(Slot) + " from root " + std::to_string(source.Root));
  TIndented nested(Report);
  for (size_t level = 0; level < walk.Levels.size(); ++level) {
    Report.Line("level " + std::to_string(level + 1));
    TIndented pages(Report);
    for (const TTreePageSummary& page : walk.Levels[level]) PrintPage(Report, page);
  }
  Report.Field("keys", walk.KeyCount);
  for (const std::string& error : walk.Errors) Report.Error(NIMBRA_INDEXCORRUPT, error);
}

}  // namespace nimbra::inspect
