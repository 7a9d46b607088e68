#include "engine/sql/group_row_cache.h"

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/index_records.h"

namespace nimbra {

namespace {
// What an entry costs beside its row and key bytes (node, string, vector).
constexpr size_t kGroupOverhead = 96;
}  // namespace

TGroupRowCache::TGroupRowCache(TDataCursor& Result, size_t ByteBudget)
    : FResult(Result), FByteBudget(ByteBudget), FKey(kMaxKeySize, 0), FScratch(Result.RecordSize(), 0) {}

bool TGroupRowCache::Serves(TDataCursor& Result, bool HasBlobFields) {
  return !HasBlobFields && Result.BlobFieldCount() == 0 && Result.LocaleID() == 0 && Result.KeySize() > 0;
}

// The key bytes that tell groups apart: a non-unique key's last 4 bytes
// are the record ID, which every group's row has of its own.
std::string TGroupRowCache::KeyOf(const uint8_t* Row) {
  FResult.GetKeyValues(Row, FKey.data());
  const size_t length = FResult.KeyUnique() ? FResult.KeySize() : FResult.KeySize() - 4u;
  return std::string(reinterpret_cast<const char*>(FKey.data()), length);
}

uint8_t* TGroupRowCache::GroupOf(const uint8_t* Row) {
  NoteLastChange();
  std::string key = KeyOf(Row);
  auto found = FGroups.find(key);
  if (found == FGroups.end()) {
    const size_t cost = key.size() + kGroupOverhead + FResult.RecordSize();
    if (FBytes + cost > FByteBudget) Clear();
    FBytes += cost;
    found = FGroups.emplace(std::move(key), TGroup{}).first;
    // Once rows were let go, a group missing here may be in the table.
    if (!FEverCleared || !TryLoad(Row, found->second)) {
      found->second.Row.assign(Row, Row + FResult.RecordSize());
      FUnwritten.push_back(&found->second);
      return nullptr;
    }
  }
  FLast = &found->second;
  return found->second.Row.data();
}

bool TGroupRowCache::TryLoad(const uint8_t* Row, TGroup& Group) {
  Group.Row.assign(FResult.RecordSize(), 0);
  if (FResult.ExactFind(Row, Group.Row.data())) {
    ++FLoads;
    return true;
  }
  Group.Row.clear();
  return false;
}

void TGroupRowCache::NoteLastChange() {
  if (FLast != nullptr && FLastChanged) FLast->Changed = true;
  FLast = nullptr;
  FLastChanged = false;
}

// A new group's row is appended as the caller appended each group's first
// row, and then stands as stored (its record ID and hash) for a write-back.
void TGroupRowCache::Flush() {
  NoteLastChange();
  for (TGroup* group : FUnwritten) {
    FResult.AppendRecord(group->Row.data(), {.RefreshFilter = true, .SkipKeyChecks = true, .SkipAutoInc = true});
    const uint8_t* stored = FResult.CurrentRecordBuffer();
    group->Row.assign(stored, stored + FResult.RecordSize());
    group->Changed = false;
    ++FAppends;
  }
  FUnwritten.clear();
  for (auto& [key, group] : FGroups) {
    if (!group.Changed) continue;
    if (!FResult.ExactFind(group.Row.data(), FScratch.data())) RaiseEngineErrorCode(NIMBRA_READERR);
    FResult.ModifyRecord(group.Row.data(), {.UnlockIt = false, .RefreshFilter = false, .SkipKeyChecks = true});
    group.Changed = false;
    ++FWriteBacks;
  }
}

void TGroupRowCache::Clear() {
  Flush();
  FGroups.clear();
  FBytes = 0;
  FEverCleared = true;
}

}  // namespace nimbra
