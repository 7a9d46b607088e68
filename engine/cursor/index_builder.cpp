/*
 * Adds, deletes and rebuilds a table's indexes through its cursor. Adding registers the
 * definition, then fills the tree in one sorted pass or, if duplicates rule that out, record by
 * record; an index backup taken first lets a failed or stopped build be undone. Records that lose
 * to a duplicate are only noted during the build and removed after it has completed. On a remote
 * cursor the server does the work and the local definitions follow. Building and freeing switch
 * the cursor's selected index, so adding and deleting end by selecting one again.
 */
#include "engine/cursor/index_builder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/text_index_keys.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/held_page.h"
#include "engine/cursor/key_search.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"

namespace nimbra {

TIndexBuilder::TIndexBuilder(TDataCursor& Cursor) : C(Cursor) {}

// Moves FIndexPos off Pos first, so the two differ when InternalSetIndexPos runs even if Pos was
// already selected. This matters when the definition at that position has just been replaced.
void TIndexBuilder::SelectIndex(uint8_t Pos) {
  C.FIndexPos = kOpeningIndexPos;
  C.InternalSetIndexPos(Pos);
}

// ---- Adding ------------------------------------------------------------------------------------

TIndexDefinition TIndexBuilder::CompleteDefinition(bool Primary, const TIndexDefinition& Definition) const {
  // Works on a copy and sums the key size over the fields up to the first zero. Each part costs
  // its own size and one more byte. A non-unique secondary index over the record ID and the record
  // hash comes to 5 + 17 + 4 = 26 bytes.
  TIndexDefinition d = Definition;
  uint32_t size = 0;
  uint8_t count = 0;
  for (; count < kMaxKeyFields && d.KeyFields[count] != 0; ++count) {
    const uint16_t number = d.KeyFields[count];
    if (number == kRecordIDFieldNum) {
      size += 5;
    } else if (number == kRecordHashFieldNum) {
      size += 17;
    } else {
      const TFieldDefinition* field = C.FDataTable->GetFieldDefinitionByNumber(number);
      size += field != nullptr ? GetFieldKeySize(field->DataType, field->DataSize) + 1u : 0u;
    }
  }
  d.KeyFieldCount = count;
  if (!Primary && !d.KeyUnique) size += 4;
  // A key may take at most a third of a page's index buffer: with 1000 bytes the limit is 333, so
  // a 334-byte key is refused. A primary index without key fields passes with size 0, a secondary
  // index of size 0 does not.
  const uint32_t third = static_cast<uint32_t>(std::max(C.IndexPageBufferSize(), 0)) / 3;
  if (size > kMaxKeySize || size > third || (!Primary && size == 0)) {
    C.DataEngine().RaiseError(NIMBRA_INVALIDKEY, {.DatabaseName = C.ProperDataDirectoryName(),
                                                  .TableName = C.ProperTableName(),
                                                  .IndexName = Primary ? std::string("Primary") : d.IndexName});
  }
  d.KeySize = static_cast<uint16_t>(size);
  return d;
}

void TIndexBuilder::AddIndex(bool Primary, const TIndexDefinition& NewIndexDefinition,
                             const TIndexBuildOptions& Options) {
  C.CheckTransaction();
  C.CheckExclusive();
  C.CheckNotReadOnly();
  // Completed before the backup and before the server is asked, so an invalid key raises while
  // nothing has changed yet.
  const TIndexDefinition definition = CompleteDefinition(Primary, NewIndexDefinition);
  if (C.IsRemote()) return AddRemoteIndex(Primary, definition, Options);
  TDataTable& table = *C.FDataTable;
  TDataDirectory& directory = C.FDataDirectory;
  // The build selects the new index, so the cursor's own position is kept for the way back.
  const uint8_t own = C.FIndexPos;
  C.InternalBackupIndex(directory);
  try {
    if (Primary)
      table.AddPrimaryIndex(definition);
    else
      table.AddSecondaryIndex(definition);
  } catch (...) {
    C.InternalRestoreIndex(directory, true, true);
    throw;
  }
  // A new secondary index comes last and position 0 is the primary's, so the count after adding is
  // its position: the third secondary index is at 3.
  const uint8_t pos = Primary ? 0 : table.IndexCount();
  std::vector<int32_t> drops;
  bool completed = true;
  try {
    if (C.PhysicalRecordsUsed() > 0)
      completed = VisitRecords(pos, Primary || definition.KeyUnique, Options, drops);
  } catch (...) {
    // A build that raises and one the callback stops are undone alike: restore with false, where a
    // finished build passes true, then free the buffers and return to the cursor's own index.
    C.InternalRestoreIndex(directory, false, true);
    C.FreeBuffers(false, true, true);
    ReturnToIndex(own);
    throw;
  }
  if (completed) {
    C.InternalRestoreIndex(directory, true, true);
    // Records go only after the build has completed, so a failed or stopped build costs no data.
    DropRecords(drops);
  } else {
    C.InternalRestoreIndex(directory, false, true);
    C.FreeBuffers(false, true, true);
  }
  ReturnToIndex(own);
}

// The server's cursor is back on its own index and before its first
// record, which the reply's cursor information told; the definition the
// cursor selected may be the one replaced.
void TIndexBuilder::AddRemoteIndex(bool Primary, const TIndexDefinition& Definition,
                                   const TIndexBuildOptions& Options) {
  if (!C.Remote().AddIndex(Primary, Definition, Options)) return;
  TDataTable& table = *C.FDataTable;
  if (Primary)
    table.AddPrimaryIndex(Definition);
  else
    table.AddSecondaryIndex(Definition);
  SelectIndex(C.FIndexPos);
}

void TIndexBuilder::DropRemoteDefinitions(const std::vector<uint8_t>& Positions) {
  C.FKeySearch->ClearRange();
  for (uint8_t pos : Positions) C.FDataTable->DeleteIndex(pos, true);
  SelectIndex(0);
  C.Filters().CheckFiltersInEffect();
}

// Fills the index at IndexPos and collects in Drops the records whose keys were already there.
// Returns false only when the data-lost callback stops the build; a duplicate that may be neither
// dropped nor asked about raises.
bool TIndexBuilder::VisitRecords(uint8_t IndexPos, bool Unique, const TIndexBuildOptions& Options,
                                 std::vector<int32_t>& Drops) {
  int32_t reported = 0;
  if (BuildSorted(IndexPos, Unique, Options, reported)) return true;
  SelectIndex(IndexPos);
  const int32_t used = C.PhysicalRecordsUsed();
  bool stop_asking = false;
  std::vector<uint8_t> record;
  std::vector<uint8_t> key(kMaxKeySize, 0);
  for (int32_t number = 1; number <= used; ++number) {
    C.ReadRecordBytes(number, record);
    if (record[0] != kRecordDeleted) {
      C.GetKeyValues(record.data(), key.data());
      // Records come in physical order, so the lowest number keeps a shared key: if 2, 5 and 9
      // have the same one, 2 is inserted while 5 and 9 are duplicates.
      if (!Unique || !C.KeyExists(key.data())) {
        C.InsertKey(key.data(), number);
      } else if (Options.SuppressKeyViolation || stop_asking) {
        Drops.push_back(number);
      } else if (Options.SendDataLost && C.HasDataLostCallback()) {
        std::string message;
        // Raised and caught here just to obtain the error's text for the callback.
        try {
          C.RaiseDuplicateKey();
        } catch (const ENIMBRAEngineError& e) {
          message = e.what();
        }
        bool keep_going = true;
        // The callback has two answers: clearing keep_going ends the build, setting stop_asking
        // drops this and later duplicates without another question.
        C.DoDataLost(1, message, keep_going, stop_asking);
        if (!keep_going) return false;
        Drops.push_back(number);
      } else {
        C.RaiseDuplicateKey();
      }
    }
    ReportProgress(Options.SendProgress, number, used, reported);
  }
  if (Options.SendProgress && reported != 100) C.DoProgress(100);
  return true;
}

// Without a key the new index would hold twice, the keys go in sorted;
// the records are visited one by one (above) only to ask about duplicates
// in their physical order (the progress reported goes on from where the
// sorted build left it).
bool TIndexBuilder::BuildSorted(uint8_t IndexPos, bool Unique, const TIndexBuildOptions& Options,
                                int32_t& Reported) {
  const int32_t used = C.PhysicalRecordsUsed();
  TSortedIndexBuild build(C, {IndexPos}, {.CheckUnique = Unique, .ExpectedRecords = C.TotalRecordCount()});
  std::vector<uint8_t> record;
  // Stops reading at the first refusal, as the remaining records could not save the sorted build.
  for (int32_t number = 1; number <= used && !build.Refused(); ++number) {
    C.ReadRecordBytes(number, record);
    if (record[0] != kRecordDeleted) build.AddRecord(record.data(), number);
    ReportProgress(Options.SendProgress, number, used, Reported);
  }
  // VisitRecords then starts again at record 1, which relies on a refused build having left no
  // keys in the index.
  if (!build.Build()) return false;
  if (Options.SendProgress && Reported != 100) C.DoProgress(100);
  return true;
}

void TIndexBuilder::ReportProgress(bool Send, int32_t Number, int32_t Used, int32_t& Reported) {
  if (!Send) return;
  const auto percent = static_cast<int32_t>(std::lround(double(Number) / double(Used) * 100.0));
  // Reports only when a full step has been gained. With 50 records and a step of 5, record 3
  // reports 6 and record 6 reports 12. After a sorted attempt that got to 40, nothing is reported
  // again before 45.
  if (percent - Reported >= C.ProgressPercent()) {
    C.DoProgress(static_cast<uint16_t>(percent));
    Reported = percent;
  }
}

void TIndexBuilder::DropRecords(const std::vector<int32_t>& Drops) {
  for (int32_t number : Drops) DiscardRecord(number);
}

// The range is cleared first because its bounds are keys of the index being left. Filters and
// range are then brought up to date for the index selected, and the cursor starts again at the
// beginning.
void TIndexBuilder::ReturnToIndex(uint8_t Own) {
  C.FKeySearch->ClearRange();
  SelectIndex(Own);
  C.Filters().CheckFiltersInEffect();
  C.RefreshRangeAndFilters();
  C.SetToBegin();
}

// ---- Discarding a record ----------------------------------------------------------------------

bool TIndexBuilder::KeyLeadsTo(const uint8_t* Key, int32_t RecordNumber) {
  const TKeyComparer compare{&C.FKeyOrder, C.FKeySize};
  TLeafPosition leaf;
  bool found = false;
  bool restart = false;
  const TBTreeSearch::TChooser choose = [&](const TPageEntries& Page) {
    return SearchPage(Page, compare, Key, C.FKeySize);
  };
  if (!C.FSearch->Descend(choose, false, leaf, found, restart)) return false;
  TLeafGuard guard(C, leaf);
  // Finding the key is not enough, since in a unique index it may belong to another record; the
  // entry must carry this record's number.
  return found && leaf.Page->Entries().GetRecordNumber(leaf.KeyCounter) == RecordNumber;
}

// Removes one record as a single table operation: its index keys first, then BLOBs and full-text
// keys, then the slot itself. On an error both the table operation and the BLOB write-back are
// rolled back and the cursor's index is selected again.
void TIndexBuilder::DiscardRecord(int32_t RecordNumber) {
  const uint8_t own = C.FIndexPos;
  TDataTable& table = *C.FDataTable;
  C.BeginTableOperation();
  try {
    std::vector<uint8_t> record;
    C.ReadRecordBytes(RecordNumber, record);
    std::vector<uint8_t> key(kMaxKeySize, 0);
    for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
      const TIndexDefinition* definition = table.GetIndexDefinition(pos);
      // Indexes without a key, such as a primary index with no key fields, have no entry to look
      // for.
      if (definition == nullptr || definition->KeySize == 0) continue;
      SelectIndex(pos);
      // The buffer is shared by all indexes, so bytes of a longer key from the previous one must
      // not remain.
      std::fill(key.begin(), key.end(), 0);
      C.GetKeyValues(record.data(), key.data());
      // DeleteKey goes by key alone. A record dropped as a duplicate has no entry in the new
      // index, so without the test the entry of the record that was kept would be deleted.
      if (KeyLeadsTo(key.data(), RecordNumber)) C.DeleteKey(key.data());
    }
    C.DecRecordCount();
    TRecord* held = nullptr;
    if (!C.GetRecord(RecordNumber, false, 0, false, held)) C.RaiseIndexError(NIMBRA_FILECORRUPT);
    // The held record must be given back if this step raises; on success DeallocateRecord takes it
    // instead.
    try {
      DiscardBlobsAndWords(*held);
    } catch (...) {
      C.PutRecord(held);
      throw;
    }
    C.DeallocateRecord(held);
    C.EndTableOperation();
    C.FBlobs->CommitWriteBack(RecordNumber);
  } catch (...) {
    C.RollbackTableOperation();
    C.FBlobs->RollbackWriteBack();
    SelectIndex(own);
    throw;
  }
  SelectIndex(own);
}

// The record's BLOBs emptied (their chains stay with the slot) and its
// full-text keys gone, as a delete leaves them.
void TIndexBuilder::DiscardBlobsAndWords(TRecord& Record) {
  uint8_t* record = Record.Buffer();
  Record.SetIsDirty(true);
  if (C.FDataTable->BlobFieldCount() == 0) return C.FTextIndexKeys->DeleteTextIndexKeys(record);
  TCursorBlobs& blobs = *C.FBlobs;
  // Opens the write-back that DiscardRecord commits or rolls back. Signatures are updated and the
  // BLOBs saved only after both the BLOBs and the words are gone.
  blobs.BeginWriteBack();
  blobs.DeleteAllBlobs(record);
  C.FTextIndexKeys->DeleteTextIndexKeys(record);
  blobs.UpdateBlobSignatures(record);
  blobs.SaveModifiedBlobs();
  blobs.UpdateBlobBlocks(record, false);
}

// ---- Deleting ------------------------------------------------------------------------------------

void TIndexBuilder::FreeIndexPages(int32_t PageNumber) {
  // Walks the whole tree before freeing anything, so a damaged tree raises while its pages are
  // still allocated. A root 3 with children 5 and 8 gives the order 5, 8, 3.
  const int32_t used = C.PhysicalPagesUsed();
  std::vector<bool> seen(static_cast<size_t>(used) + 1, false);
  std::vector<int32_t> order;  // children before their page
  struct TVisit {
    int32_t Number;
    uint8_t Level;
    bool Expanded;
  };
  std::vector<TVisit> stack{{PageNumber, 1, false}};
  while (!stack.empty()) {
    TVisit& visit = stack.back();
    if (visit.Expanded) {
      order.push_back(visit.Number);
      stack.pop_back();
      continue;
    }
    // Copied out because the push_back calls below may move the stack's storage and leave visit
    // dangling.
    const int32_t number = visit.Number;
    const uint8_t level = visit.Level;
    // A page number out of range, a page reached twice or a tree too deep means corruption; the
    // seen check also keeps a cycle from looping forever.
    if (number < 1 || number > used || seen[static_cast<size_t>(number)] || level > kMaxIndexLevels)
      C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    seen[static_cast<size_t>(number)] = true;
    visit.Expanded = true;
    TPage* page = nullptr;
    if (!C.Page(number, page)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    THeldPage held(C, page);
    const TPageEntries& entries = page->Entries();
    if (entries.IsLeaf() || entries.PageType() == ptTextParams) continue;
    // Pushed from the last key to the first, so the first child is popped and visited first.
    for (uint32_t k = entries.NumberOfKeys(); k >= 1; --k)
      stack.push_back({entries.GetRecordNumber(k), static_cast<uint8_t>(level + 1), false});
  }
  for (int32_t number : order) {
    TPage* page = nullptr;
    if (!C.Page(number, page)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    C.DeallocatePage(page);
  }
}

void TIndexBuilder::DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions) {
  TDataTable& table = *C.FDataTable;
  // Read before DeleteIndex changes the definitions. An automatic primary index keeps its pages
  // and is not rebuilt.
  const bool automatic = CurIndexPos == 0 && table.AutoPrimaryIndex();
  const int32_t root = table.GetRootPageNumber(CurIndexPos);
  if (!automatic && root > 0) {
    SelectIndex(CurIndexPos);
    FreeIndexPages(root);
  }
  table.DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  // With a declared primary index gone, position 0 has to be filled with keys again.
  if (CurIndexPos == 0 && !automatic && AddPrimaryIfNeeded) RebuildIndexKeys();
}

// Compares with blanks trimmed and case ignored, from the primary index upwards; the first match
// wins. An unknown name raises, so callers always get a valid position.
uint8_t TIndexBuilder::FindIndexByName(const std::string& IndexName) const {
  const TDataTable& table = *C.FDataTable;
  const std::string wanted = TrimBlanks(IndexName);
  for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
    const TIndexDefinition* definition = table.GetIndexDefinition(pos);
    if (definition != nullptr && SameTextIgnoreCase(TrimBlanks(definition->IndexName), wanted)) return pos;
  }
  C.DataEngine().RaiseError(NIMBRA_INVALIDINDEXNAME, {.DatabaseName = C.ProperDataDirectoryName(),
                                                      .TableName = C.ProperTableName(),
                                                      .IndexName = IndexName});
}

void TIndexBuilder::DeleteIndex(const std::string& DeleteIndexName) {
  C.CheckExclusive();
  C.CheckNotReadOnly();
  // Looked up locally even for a remote cursor, so an unknown name raises before the server is
  // asked.
  const uint8_t found = FindIndexByName(DeleteIndexName);
  if (C.IsRemote()) {
    C.Remote().DeleteIndex(DeleteIndexName);
    return DropRemoteDefinitions({found});
  }
  C.FKeySearch->ClearRange();
  DeleteIndexByPos(found, true, true);
  // The index selected before may be the deleted one or have changed position, so the cursor goes
  // to the primary index.
  ReturnToIndex(0);
}

void TIndexBuilder::DeleteAllIndexes() {
  C.CheckExclusive();
  C.CheckNotReadOnly();
  if (C.IsRemote()) {
    C.Remote().DeleteAllIndexes();
    std::vector<uint8_t> positions;
    // Last position first, so that removing one definition cannot shift those still to be removed.
    for (int32_t pos = C.FDataTable->IndexCount(); pos >= 0; --pos) positions.push_back(static_cast<uint8_t>(pos));
    return DropRemoteDefinitions(positions);
  }
  C.FKeySearch->ClearRange();
  // The signed counter lets the loop end below 0, where an unsigned one would wrap. The primary
  // index goes last, so its rebuild happens once, after the secondary indexes are gone.
  for (int32_t pos = C.FDataTable->IndexCount(); pos >= 0; --pos)
    DeleteIndexByPos(static_cast<uint8_t>(pos), true, true);
  ReturnToIndex(0);
}

// ---- Rebuilding ------------------------------------------------------------------------------------

void TIndexBuilder::RebuildIndexKeys() {
  const int32_t used = C.PhysicalRecordsUsed();
  int32_t live = 0;
  // Built without the uniqueness check, unlike the build for a new index.
  TSortedIndexBuild build(C, {0}, {.ExpectedRecords = C.TotalRecordCount()});
  std::vector<uint8_t> record;
  for (int32_t number = 1; number <= used; ++number) {
    C.ReadRecordBytes(number, record);
    if (record[0] == kRecordDeleted) continue;
    ++live;
    build.AddRecord(record.data(), number);
  }
  build.Build();
  // The records are all read anyway, so the table's count is set afresh from those not deleted.
  C.SetTotalRecordCount(live);
  // Leaves the cursor without a selected index; callers that go on using it must select one, as
  // the delete methods do through ReturnToIndex.
  C.InternalSetIndexPos(kNoIndexPos);
}

void TIndexBuilder::RebuildPrimaryIndex() {
  C.WriteLockTable();
  try {
    RebuildIndexKeys();
    // Marked dirty and flushed while the write lock is still held, so the unlock comes after the
    // rebuilt index has been handed to the flush.
    C.FDataTable->IndexFile().SetIndexesDirty();
    C.FlushBuffers(true, false, false, true, false);
  } catch (...) {
    try {
      C.WriteUnlockTable();
    } catch (...) {
      // The rebuild's own error is the one to report.
    }
    throw;
  }
  C.WriteUnlockTable();
}

}  // namespace nimbra
