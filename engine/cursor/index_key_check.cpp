/*
 * Keys computed from live records are compared with the leaf entries of each index, one span of
 * record numbers at a time. Raw records wait in a batch until their keys are built into one array
 * per index, where a record's offset is its number less FStart, times the key size. CheckIndex
 * then has TIndexInspector walk the tree and hand the leaf entries to MatchEntry, which ticks
 * records off in FState. The calls must run in order: AddRecord for the span's live records,
 * CheckIndex for each position, then NextSpan.
 */
#include "engine/cursor/index_key_check.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_inspector.h"
#include "engine/storage/index_definitions.h"

namespace nimbra {

namespace {

// BuildBatchKeys sets kSpanKey, MatchEntry turns it into kSpanKeyMet, and the next CheckIndex
// turns it back, so one set of keys serves the walks of all indexes.
enum : uint8_t { kSpanNoKey = 0, kSpanKey = 1, kSpanKeyMet = 2 };
// Records whose keys are built together, one index after the other (a
// change of the cursor's index costs far more than a key).
constexpr size_t kKeyBatchRecords = 256;

}  // namespace

TIndexKeyCheck::TIndexKeyCheck(TDataCursor& Cursor, std::vector<uint8_t> Positions, int32_t Records,
                               size_t MemoryBudget)
    : C(Cursor), FRecordSize(C.DataTable().RecordSize()) {
  size_t record_bytes = 0;
  for (uint8_t pos : Positions) {
    const TIndexDefinition* definition = C.GetIndexDefinition(pos);
    if (definition == nullptr || definition->KeySize == 0) continue;
    FIndexes.push_back({.Pos = pos, .KeySize = definition->KeySize, .Keys = {}});
    record_bytes += definition->KeySize;
  }
  // With keys of 5 and 22 bytes a record needs 27, so a budget of 270 bytes gives a span of 10.
  // The lower limits of 1 avoid a division by zero when no index has keys and keep the clamp's
  // bounds in order for an empty table.
  const size_t fit = MemoryBudget / std::max<size_t>(record_bytes, 1);
  FSpan = static_cast<int32_t>(std::clamp<size_t>(fit, 1, static_cast<size_t>(std::max(Records, 1))));
  FState.assign(static_cast<size_t>(FSpan), kSpanNoKey);
  for (TIndexKeys& index : FIndexes) index.Keys.resize(static_cast<size_t>(FSpan) * index.KeySize);
}

// The bytes are copied, so the caller may reuse its buffer. Number is not checked against the
// span, and each record may be added only once: a second time would raise FLive beyond what the
// walk can meet.
void TIndexKeyCheck::AddRecord(const uint8_t* Record, int32_t Number) {
  FBatch.insert(FBatch.end(), Record, Record + FRecordSize);
  FBatchNumbers.push_back(Number);
  if (FBatchNumbers.size() >= kKeyBatchRecords) BuildBatchKeys();
}

void TIndexKeyCheck::BuildBatchKeys() {
  for (TIndexKeys& index : FIndexes) {
    C.InternalSetIndexPos(index.Pos);
    for (size_t r = 0; r < FBatchNumbers.size(); ++r) {
      const auto at = static_cast<size_t>(FBatchNumbers[r] - FStart);
      C.GetKeyValues(FBatch.data() + r * FRecordSize, index.Keys.data() + at * index.KeySize);
    }
  }
  for (int32_t number : FBatchNumbers) FState[static_cast<size_t>(number - FStart)] = kSpanKey;
  FLive += static_cast<int32_t>(FBatchNumbers.size());
  FBatch.clear();
  FBatchNumbers.clear();
}

TIndexKeyCheck::TIndexKeys* TIndexKeyCheck::Find(uint8_t Pos) {
  const auto found = std::find_if(FIndexes.begin(), FIndexes.end(), [&](const TIndexKeys& I) { return I.Pos == Pos; });
  return found == FIndexes.end() ? nullptr : &*found;
}

bool TIndexKeyCheck::CheckIndex(uint8_t Pos, int32_t ExpectedCount) {
  BuildBatchKeys();
  TIndexKeys* index = Find(Pos);
  // A position the constructor skipped has no keys to compare and passes.
  if (index == nullptr) return true;
  C.InternalSetIndexPos(Pos);
  const int32_t root = C.GetRootPageNumber();
  if (root == 0) return FLive == 0;
  std::replace(FState.begin(), FState.end(), uint8_t{kSpanKeyMet}, uint8_t{kSpanKey});
  FLastKey.assign(index->KeySize, 0);
  FHasLastKey = false;
  FMet = 0;
  const TLeafEntryCheck each = [&](const uint8_t* Key, int32_t Number) { return MatchEntry(*index, Key, Number); };
  // MatchEntry sees only entries that exist; a missing key shows up as FMet falling short of
  // FLive.
  return TIndexInspector(C).VerifyIndexPage(root, nullptr, ExpectedCount, &each) && FMet == FLive;
}

bool TIndexKeyCheck::MatchEntry(const TIndexKeys& Index, const uint8_t* Key, int32_t Number) {
  // Order is checked for entries outside the span too, and an equal key already fails.
  if (FHasLastKey && C.CompareKeys(FLastKey.data(), Key, Index.KeySize) >= 0) return false;
  std::memcpy(FLastKey.data(), Key, Index.KeySize);
  FHasLastKey = true;
  if (Number < FStart || Number > SpanEnd()) return true;
  const auto at = static_cast<size_t>(Number - FStart);
  // Fails for a record that is not live as well as for one an earlier entry has named.
  if (FState[at] != kSpanKey) return false;
  if (C.CompareKeys(Index.Keys.data() + at * Index.KeySize, Key, Index.KeySize) != 0) return false;
  FState[at] = kSpanKeyMet;
  ++FMet;
  return true;
}

void TIndexKeyCheck::NextSpan() {
  FStart += FSpan;
  FLive = 0;
  FBatch.clear();
  FBatchNumbers.clear();
  std::fill(FState.begin(), FState.end(), kSpanNoKey);
}

}  // namespace nimbra
