/*
 * Gives a cursor a private in-memory copy of its table, fills it from the cursor's records and
 * writes the edits back on request. GetCachedUpdatesCursor hangs a TCachedUpdates on the owner if
 * it has none, picks the index and has PopulateCachedUpdates copy the records. Fill and apply both
 * save one cursor to a byte stream and load it into the other, in different stream modes. Hidden
 * fields are left out of the cache, so field numbers and offsets are translated wherever indexes
 * or columns refer to them. Cached-updates mode is off during a fill and must be on for an apply.
 */
#include "engine/transfer/cached_updates.h"

#include <map>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/ignoring_errors.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/storage/index_records.h"
#include "engine/transfer/table_stream_transfer.h"

namespace nimbra {

namespace {

// Owner's stored field numbers -> the cache table's (visible fields only).
using TFieldMap = std::map<uint16_t, uint16_t>;

class TCachedUpdates : public TCursorCache {
 public:
  explicit TCachedUpdates(TDataCursor& Owner) : FEngine(Owner.DataEngine()) {
    // The destructor does not run when a constructor throws, so a half-done Build is undone here;
    // Free skips what is still null.
    try {
      Build(Owner);
    } catch (...) {
      Free();
      throw;
    }
  }
  ~TCachedUpdates() override { Free(); }
  TDataCursor& CacheCursor() override { return *FCursor; }

 private:
  void Build(TDataCursor& Owner) {
    // Each object comes from the one before it and is stored in its member at once, so Free finds
    // it if a later step throws.
    FSession = FEngine.StartDataSession();
    FDirectory = FSession->OpenDataDirectory("Memory", "", false, true, false);
    FCursor = new TDataCursor(*FDirectory, true);
    FCursor->SetTableName(FDirectory->GetTempDataTableName());
    FCursor->SetErrorTableName(Owner.TableName());
    FCursor->SetTemporary(true);
    FCursor->SetExclusive(true);
    FCursor->SetSuppressTriggers(true);
    FCursor->CreateTable(Definition(Owner));
    FCursor->SetCachedUpdates(true);
    if (Owner.ResultSet() && Owner.SourceTable()) FCursor->SetFieldMapping(CacheMapping(Owner));
  }

  // The owner's columns over the cache table: a stored column moves to
  // where the cache keeps its field (the cache leaves hidden fields out, so
  // the fields behind one sit elsewhere), a column of a hidden field goes,
  // expression columns stay behind the record.
  std::vector<TFieldDefinition> CacheMapping(TDataCursor& Owner) {
    // Keyed by offset, since a result may rename and renumber its columns while the offset still
    // leads to the stored field.
    std::map<uint16_t, const TFieldDefinition*> CacheFieldAt;  // owner's offset -> cache field
    uint16_t CachePos = 0;
    for (uint16_t i = 1; i <= Owner.PhysicalFieldCount(); ++i) {
      const TFieldDefinition& Stored = Owner.GetPhysicalFieldDefinitionByPos(i);
      if (Stored.Hidden) continue;
      CacheFieldAt[Stored.Offset] = &FCursor->GetPhysicalFieldDefinitionByPos(++CachePos);
    }
    std::vector<TFieldDefinition> Mapping;
    for (TFieldDefinition Column : Owner.FieldDefinitions()) {
      if (!Column.ExpressionField) {
        const auto Found = CacheFieldAt.find(Column.Offset);
        if (Found == CacheFieldAt.end()) continue;
        Column.Offset = Found->second->Offset;
      }
      // Numbers close up over dropped columns: if the second of three goes, the third becomes 2.
      Column.FieldNum = static_cast<uint16_t>(Mapping.size() + 1);
      Mapping.push_back(std::move(Column));
    }
    return Mapping;
  }

  static TNewTableDefinition Definition(TDataCursor& Owner) {
    TNewTableDefinition D{.LocaleID = Owner.LocaleID(),
                          .UserMajorVersion = Owner.UserMajorVersion(),
                          .UserMinorVersion = Owner.UserMinorVersion(),
                          .Description = Owner.Description(),
                          .IndexPageSize = Owner.IndexPageSize(),
                          .BlobBlockSize = Owner.BlobBlockSize(),
                          .LastAutoIncID = Owner.LastAutoIncID(),
                          .OverwriteExisting = true,
                          .LeaveOpen = true};
    // Has to be complete before CopyIndexes reads it. With fields 1, 2 (hidden) and 3 it holds 1
    // -> 1 and 3 -> 2.
    TFieldMap Map;
    for (uint16_t i = 1; i <= Owner.PhysicalFieldCount(); ++i) {
      TFieldDefinition F = Owner.GetPhysicalFieldDefinitionByPos(i);
      if (F.Hidden) continue;
      Map[F.FieldNum] = static_cast<uint16_t>(D.FieldDefinitions.size() + 1);
      F.FieldNum = Map[F.FieldNum];
      D.FieldDefinitions.push_back(F);
    }
    CopyIndexes(Owner, Map, D);
    CopyTextIndexParams(Owner, D);
    return D;
  }

  // False when the index has a key field the cache lacks.
  static bool Renumber(TIndexDefinition& Index, const TFieldMap& Map) {
    for (uint8_t k = 0; k < Index.KeyFieldCount; ++k) {
      uint16_t& Field = Index.KeyFields[k];
      // These two numbers stand for no stored field and are missing from the map; without this
      // check their indexes would be rejected.
      if (Field == kRecordIDFieldNum || Field == kRecordHashFieldNum) continue;
      const auto Found = Map.find(Field);
      // Index may be renumbered in part by now; the caller passes a copy and discards it.
      if (Found == Map.end()) return false;
      Field = Found->second;
    }
    return true;
  }

  static void CopyIndexes(TDataCursor& Owner, const TFieldMap& Map, TNewTableDefinition& D) {
    uint8_t Secondary = 0;
    // Position 0 is the primary index, 1..IndexCount the secondary ones, hence the inclusive
    // bound.
    for (uint8_t Pos = 0; Pos <= Owner.IndexCount(); ++Pos) {
      const TIndexDefinition* Source = Owner.GetIndexDefinition(Pos);
      if (Source == nullptr || (Pos == 0 && Source->KeyFields[0] == kRecordIDFieldNum)) continue;
      TIndexDefinition Index = *Source;
      if (!Renumber(Index, Map)) continue;
      // Secondary indexes move up over skipped ones: if the one at 1 is dropped, the one at 2
      // lands at 1. The primary stays at 0 and is not counted.
      D.IndexDefinitions[Pos == 0 ? 0 : ++Secondary] = Index;
    }
    D.NumberOfIndexes = Secondary;
    if (const TIndexDefinition* Text = Owner.GetIndexDefinition(kTextIndexPos); Text != nullptr) {
      // Unlike the other indexes, the full-text index loses just its hidden fields. Kept never
      // passes k, so packing in place overwrites no unread entry: {2, 3} with field 2 hidden
      // becomes {2, 0}, count 1.
      TIndexDefinition Index = *Text;
      uint8_t Kept = 0;
      for (uint8_t k = 0; k < Index.KeyFieldCount; ++k) {
        const auto Found = Map.find(Index.KeyFields[k]);
        if (Found != Map.end()) Index.KeyFields[Kept++] = Found->second;
      }
      for (uint8_t k = Kept; k < Index.KeyFieldCount; ++k) Index.KeyFields[k] = 0;
      Index.KeyFieldCount = Kept;
      D.IndexDefinitions[kTextIndexPos] = Index;
    }
  }

  static void CopyTextIndexParams(TDataCursor& Owner, TNewTableDefinition& D) {
    const TLocaleStringList& Words = Owner.TextStopWords();
    std::vector<std::string> Copy;
    for (int i = 0; i < Words.Count(); ++i) Copy.push_back(Words.Strings(i));
    D.TextIndexStopWords = Copy;
    D.TextIndexSpaceChars = Owner.TextSpaceChars();
    D.TextIndexIncludeChars = Owner.TextIncludeChars();
  }

  // Runs in a destructor and a catch block, so errors of the closes are swallowed and the later
  // steps still run. The order is the reverse of Build's.
  void Free() {
    if (FCursor != nullptr) {
      IgnoringErrors([&] { FCursor->CloseCursor(true); });
      delete FCursor;
      FCursor = nullptr;
    }
    if (FDirectory != nullptr) IgnoringErrors([&] { FSession->CloseDataDirectory(FDirectory, true); });
    FDirectory = nullptr;
    if (FSession != nullptr) IgnoringErrors([&] { FEngine.CloseDataSession(FSession); });
    FSession = nullptr;
  }

  TDataEngine& FEngine;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  TDataCursor* FCursor = nullptr;
};

}  // namespace

TDataCursor& GetCachedUpdatesCursor(TDataCursor& Owner) {
  // Taken before the cache is attached; afterwards the catch block could not tell a first fill
  // from a refill.
  const bool Building = Owner.CachedUpdatesCache() == nullptr;
  if (Building) Owner.SetCachedUpdatesCache(std::make_unique<TCachedUpdates>(Owner));
  try {
    TDataCursor& Cache = Owner.CachedUpdatesCache()->CacheCursor();
    // An index over a hidden field has no copy in the cache: the cache stays
    // on its primary index then.
    if (Owner.IndexName().empty() || Cache.IndexExists(Owner.IndexName())) Cache.SetIndexName(Owner.IndexName());
    PopulateCachedUpdates(Owner);
    return Cache;
  } catch (...) {
    // A cache this call built and could not fill goes with everything it
    // holds; a refill that fails keeps the cache (its edits are gone).
    if (Building) IgnoringErrors([&] { Owner.FreeCachedUpdatesCursor(); });
    throw;
  }
}

void PopulateCachedUpdates(TDataCursor& Owner) {
  TDataCursor& Cache = Owner.CachedUpdatesCache()->CacheCursor();
  Cache.SetCachedUpdates(false);
  // Needed on both ways out: a cache left with the mode off would make ApplyCachedUpdatesToCursor
  // do nothing.
  const auto Restore = [&] {
    Cache.SetCachedUpdates(true);
    Cache.ForceRefresh();
  };
  try {
    // The owner is read in full before the cache is emptied, so an error while reading it is
    // thrown before EmptyTable runs.
    const std::vector<uint8_t> Stream = SaveToStream(Owner, TStreamMode::WithRecordHeader, false);
    Cache.EmptyTable();
    LoadFromStream(Cache, Stream.data(), Stream.size(), {.Mode = TStreamMode::WithRecordHeader});
    // Comes after the load, so the cache ends on the owner's last number whatever the load did to
    // it.
    Cache.DataTable().SetLastAutoIncID(Owner.LastAutoIncID());
  } catch (...) {
    IgnoringErrors(Restore);
    throw;
  }
  Restore();
}

void ApplyCachedUpdatesToCursor(TDataCursor& CacheCursor, TDataCursor& DestCursor) {
  if (!CacheCursor.CachedUpdates()) return;
  // The changes are collected completely before the first write to DestCursor, which also serves
  // as the handler's client data and so gets its own failures reported.
  const std::vector<uint8_t> Changes = SaveToStream(CacheCursor, TStreamMode::ChangedRecords, false);
  LoadFromStream(DestCursor, Changes.data(), Changes.size(),
                 {.Mode = TStreamMode::ChangedRecords, .ChangeClientData = &DestCursor,
                  .ChangeHandler = ReportChangeToCursor});
}

}  // namespace nimbra
