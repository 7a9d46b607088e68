#include "engine/cursor/sorted_index_build.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "engine/core/data_table.h"
#include "engine/core/ignoring_errors.h"
#include "engine/cursor/btree_change.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/index_file.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {

TSortedIndexBuild::TSortedIndexBuild(TDataCursor& Cursor, std::vector<uint8_t> Positions,
                                     TSortedIndexBuildOptions Options)
    : C(Cursor), FOptions(Options) {
  for (uint8_t pos : Positions) {
    const TIndexDefinition* definition = C.GetIndexDefinition(pos);
    if (definition == nullptr || definition->KeySize == 0) continue;
    FIndexes.push_back({.Pos = pos, .KeySize = definition->KeySize, .Unique = definition->KeyUnique, .Entries = {}});
  }
  ReserveExpected();
  // The cursor's settings are loaded afresh at the first index it selects:
  // the definition of the one it stands on may just have changed.
  C.FIndexPos = kOpeningIndexPos;
  SelectIndex(kNoIndexPos);
}

void TSortedIndexBuild::SelectIndex(uint8_t Pos) { C.InternalSetIndexPos(Pos); }

void TSortedIndexBuild::ReserveExpected() {
  if (FOptions.ExpectedRecords <= 0) return;
  const size_t fit = FOptions.MemoryBudget / std::max<size_t>(RecordEntriesSize(), 1) + 1;
  const size_t records = std::min(static_cast<size_t>(FOptions.ExpectedRecords), fit);
  for (TIndexKeys& index : FIndexes) index.Entries.reserve(records * EntrySize(index));
}

namespace {

// Records staged before their keys are built: enough that an index switch
// per stage costs nothing beside the keys, few enough to stay in cache.
constexpr size_t kStageBytes = size_t{256} << 10;

}  // namespace

// With several indexes the record is staged and its keys are built with
// the stage's; a single index needs no switch, so its key is built at once.
void TSortedIndexBuild::AddRecord(const uint8_t* Record, int32_t Number, TBuiltKey Built) {
  if (FRefused || FIndexes.empty()) return;
  if (FIndexes.size() == 1) return AddSingleIndexEntry(Record, Number, Built);
  const size_t record_size = C.FDataTable->RecordSize();
  TStagedRecord staged{.Number = Number, .BuiltPos = Built.Pos, .BuiltAt = kNotBuilt};
  const auto built = std::find_if(FIndexes.begin(), FIndexes.end(), [&](const TIndexKeys& I) { return I.Pos == Built.Pos; });
  if (Built.Bytes != nullptr && built != FIndexes.end()) {
    staged.BuiltAt = FStagedKeys.size();
    FStagedKeys.insert(FStagedKeys.end(), Built.Bytes, Built.Bytes + built->KeySize);
  }
  FStagedBytes.insert(FStagedBytes.end(), Record, Record + record_size);
  FStaged.push_back(staged);
  FCollected += RecordEntriesSize();
  if (OverBudget()) return;
  if (FStagedBytes.size() + record_size > kStageBytes) BuildStagedKeys();
}

void TSortedIndexBuild::AddSingleIndexEntry(const uint8_t* Record, int32_t Number, TBuiltKey Built) {
  TIndexKeys& index = FIndexes.front();
  SelectIndex(index.Pos);
  const size_t at = index.Entries.size();
  index.Entries.resize(at + EntrySize(index));
  try {
    PutEntry(index, Record, Number, Built.Pos == index.Pos ? Built.Bytes : nullptr, index.Entries.data() + at);
  } catch (...) {
    index.Entries.resize(at);
    throw;
  }
  FCollected += EntrySize(index);
  OverBudget();
}

// Past the memory budget the keys go into the tree, or, where the build
// must check uniqueness over all of them, the sorted build is given up.
bool TSortedIndexBuild::OverBudget() {
  if (FCollected <= FOptions.MemoryBudget) return false;
  if (!FOptions.CheckUnique) {
    FlushAll();
    return true;
  }
  FRefused = true;
  for (TIndexKeys& index : FIndexes) TBulkBytes().swap(index.Entries);
  ClearStage();
  FCollected = 0;
  return true;
}

// A key built already is copied, its record ID put in, instead of being
// built again field by field.
void TSortedIndexBuild::PutEntry(const TIndexKeys& Index, const uint8_t* Record, int32_t Number, const uint8_t* Built,
                                 uint8_t* Entry) const {
  if (Built == nullptr) {
    C.GetKeyValues(Record, Entry);
  } else {
    std::memcpy(Entry, Built, Index.KeySize);
    if (!RenewRecordID(Record, Entry)) C.GetKeyValues(Record, Entry);
  }
  PutLEInt32(Entry + Index.KeySize, Number);
}

void TSortedIndexBuild::BuildStagedKeys() {
  if (FStaged.empty()) return;
  const size_t record_size = C.FDataTable->RecordSize();
  std::vector<size_t> had;
  for (const TIndexKeys& index : FIndexes) had.push_back(index.Entries.size());
  try {
    for (TIndexKeys& index : FIndexes) {
      SelectIndex(index.Pos);
      const size_t size = EntrySize(index);
      size_t at = index.Entries.size();
      index.Entries.resize(at + FStaged.size() * size);
      for (size_t r = 0; r < FStaged.size(); ++r, at += size) {
        const TStagedRecord& staged = FStaged[r];
        const bool built = staged.BuiltAt != kNotBuilt && staged.BuiltPos == index.Pos;
        PutEntry(index, FStagedBytes.data() + r * record_size, staged.Number,
                 built ? FStagedKeys.data() + staged.BuiltAt : nullptr, index.Entries.data() + at);
      }
    }
  } catch (...) {
    // The stage's keys go whole: no index keeps a half-built entry.
    for (size_t i = 0; i < FIndexes.size(); ++i) FIndexes[i].Entries.resize(had[i]);
    FCollected -= std::min(FCollected, FStaged.size() * RecordEntriesSize());
    ClearStage();
    throw;
  }
  ClearStage();
}

void TSortedIndexBuild::ClearStage() {
  FStagedBytes.clear();
  FStagedKeys.clear();
  FStaged.clear();
}

// The slots as GetKeyValues lays them out; a key with the record hash
// among its fields is left for GetKeyValues to build again.
bool TSortedIndexBuild::RenewRecordID(const uint8_t* Record, uint8_t* Key) const {
  const std::vector<TFieldDefinition>& fields = *C.FKeyFieldDefinitions;
  if (C.FIndexPos == kTextIndexPos || C.FKeyOrder.Fields.size() < fields.size()) return false;
  const int32_t id = TDataCursor::GetRecordID(Record);
  uint8_t value[8] = {};
  PutLEInt32(value, id);
  uint32_t used = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].FieldNum == kRecordHashFieldNum) return false;
    if (fields[i].FieldNum == kRecordIDFieldNum) {
      Key[used] = 1;
      BuildFieldKey(fields[i], value, Key + used, C.FKeyOrder.LocaleID, C.FKeyCaseInsensitive);
    }
    used += C.FKeyOrder.Fields[i].KeySize + 1u;
  }
  if (!C.FKeyUnique) IntegerToKey(id, Key + used);
  return true;
}

std::vector<uint32_t> TSortedIndexBuild::SortedOrder(const TIndexKeys& Index) const {
  const size_t size = EntrySize(Index);
  std::vector<uint32_t> order(Index.Entries.size() / size);
  std::iota(order.begin(), order.end(), 0u);
  const uint8_t* entries = Index.Entries.data();
  const TKeyOrder& key_order = C.FKeyOrder;
  const auto before = [&](uint32_t A, uint32_t B) {
    const uint8_t* a = entries + A * size;
    const uint8_t* b = entries + B * size;
    const int c = CompareKeyBytes(key_order, a, b, Index.KeySize);
    if (c != 0) return c < 0;
    return GetLEInt32(a + Index.KeySize) < GetLEInt32(b + Index.KeySize);
  };
  // Keys collected in their order (records appended in key order, as a
  // sorted result appends them) need one pass, not a sort.
  if (std::is_sorted(order.begin(), order.end(), before)) return order;
  if (key_order.Bytewise) return SortedBytewise(Index);
  std::sort(order.begin(), order.end(), before);
  return order;
}

namespace {

// An entry's first eight key bytes as one number that orders as the bytes
// do, beside the entry's number: most comparisons end on the number,
// without reaching into the entries.
struct TPrefixed {
  uint64_t Prefix = 0;
  uint32_t Entry = 0;
};

uint64_t KeyPrefix(const uint8_t* Key, size_t KeySize) {
  uint64_t prefix = 0;
  const size_t n = std::min<size_t>(KeySize, 8);
  for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < n ? Key[i] : 0u);
  return prefix;
}

}  // namespace

// The order of a key order that compares whole keys byte by byte.
std::vector<uint32_t> TSortedIndexBuild::SortedBytewise(const TIndexKeys& Index) const {
  const size_t size = EntrySize(Index);
  const size_t count = Index.Entries.size() / size;
  const uint8_t* entries = Index.Entries.data();
  std::vector<TPrefixed> items(count);
  for (size_t k = 0; k < count; ++k)
    items[k] = {KeyPrefix(entries + k * size, Index.KeySize), static_cast<uint32_t>(k)};
  const size_t rest = Index.KeySize > 8 ? Index.KeySize - 8u : 0;
  std::sort(items.begin(), items.end(), [&](const TPrefixed& A, const TPrefixed& B) {
    if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
    const uint8_t* a = entries + A.Entry * size;
    const uint8_t* b = entries + B.Entry * size;
    if (const int c = rest == 0 ? 0 : std::memcmp(a + 8, b + 8, rest)) return c < 0;
    return GetLEInt32(a + Index.KeySize) < GetLEInt32(b + Index.KeySize);
  });
  std::vector<uint32_t> order(count);
  for (size_t k = 0; k < count; ++k) order[k] = items[k].Entry;
  return order;
}

bool TSortedIndexBuild::HoldsDuplicate(const TIndexKeys& Index, const std::vector<uint32_t>& Order) const {
  if (!Index.Unique) return false;
  const size_t size = EntrySize(Index);
  const uint8_t* entries = Index.Entries.data();
  for (size_t k = 1; k < Order.size(); ++k) {
    if (CompareKeyBytes(C.FKeyOrder, entries + Order[k - 1] * size, entries + Order[k] * size, Index.KeySize) == 0)
      return true;
  }
  return false;
}

void TSortedIndexBuild::WriteKeys(TIndexKeys& Index, const std::vector<uint32_t>& Order) {
  // Along the right edge of the tree; in one that holds keys already (a
  // later batch) those below its last key by search.
  C.FChange->AppendKeys({.Entries = Index.Entries.data(),
                         .Stride = EntrySize(Index),
                         .Order = Order.data(),
                         .Count = Order.size(),
                         .InOrder = true});
}

// The collections keep their memory for the next batch.
void TSortedIndexBuild::FlushAll() {
  BuildStagedKeys();
  for (TIndexKeys& index : FIndexes) {
    SelectIndex(index.Pos);
    WriteKeys(index, SortedOrder(index));
    index.Entries.clear();
  }
  FCollected = 0;
}

bool TSortedIndexBuild::Build() {
  if (FRefused) return false;
  BuildStagedKeys();
  std::vector<std::vector<uint32_t>> orders;
  for (const TIndexKeys& index : FIndexes) {
    SelectIndex(index.Pos);
    orders.push_back(SortedOrder(index));
    if (FOptions.CheckUnique && HoldsDuplicate(index, orders.back())) {
      SelectIndex(kNoIndexPos);
      return false;
    }
  }
  for (size_t i = 0; i < FIndexes.size(); ++i) {
    SelectIndex(FIndexes[i].Pos);
    WriteKeys(FIndexes[i], orders[i]);
    TBulkBytes().swap(FIndexes[i].Entries);
  }
  FCollected = 0;
  SelectIndex(kNoIndexPos);
  return true;
}

bool TSortedIndexBuild::Fits(int64_t Records) const {
  return Records <= 0 || static_cast<uint64_t>(Records) * RecordEntriesSize() <= FOptions.MemoryBudget;
}

bool TSortedIndexBuild::BuildAndFlush() {
  bool built = false;
  C.WriteLockTable();
  try {
    built = Build();
    C.FDataTable->IndexFile().SetIndexesDirty();
    C.FlushBuffers(FOptions.ForceFlush, false, false, true, false);
  } catch (...) {
    IgnoringErrors([&] { C.WriteUnlockTable(); });
    throw;
  }
  C.WriteUnlockTable();
  return built;
}

size_t TSortedIndexBuild::RecordEntriesSize() const {
  size_t size = 0;
  for (const TIndexKeys& index : FIndexes) size += EntrySize(index);
  return size;
}

int64_t TSortedIndexBuild::CollectedRecords() const {
  if (FIndexes.empty()) return 0;
  return static_cast<int64_t>(FIndexes[0].Entries.size() / EntrySize(FIndexes[0]) + FStaged.size());
}

std::vector<uint8_t> TSortedIndexBuild::EveryIndex(const TDataCursor& Cursor) {
  std::vector<uint8_t> positions(static_cast<size_t>(Cursor.IndexCount()) + 1);
  std::iota(positions.begin(), positions.end(), uint8_t{0});
  return positions;
}

}  // namespace nimbra
