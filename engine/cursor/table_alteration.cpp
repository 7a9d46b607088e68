/*
 * Alters the structure of an existing table in one of three ways, from cheapest to dearest:
 * rewriting the stored definitions, rebuilding the changed indexes in place, or copying the
 * records into a new table that replaces the old one. Run checks the settings, passes the work on
 * for a remote cursor, and otherwise compares the settings with what the table holds to choose the
 * way. Both rebuilds first try to build indexes from sorted keys; when a unique index would hold a
 * key twice they go through the records again one by one, so that a question can be asked about a
 * single record. The answers and the last reported percentage stay in the object across these
 * passes. A stop or an error during an index rebuild brings the old index back from its backup,
 * while a full rebuild replaces the old table only after the copy is finished.
 */
#include "engine/cursor/table_alteration.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/ignoring_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/util/paths.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_builder.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/cursor/table_rewrite.h"
#include "engine/storage/data_record.h"
#include "engine/util/locale_string_list.h"

namespace nimbra {

namespace {

// Highest slot an ordinary index loop may visit. Slot 0 is the primary index and the text index
// has its own slot, so the bound stops one short of kTextIndexPos and callers treat that slot
// separately.
uint8_t PositionsUpTo(uint8_t Count) { return std::min<uint8_t>(Count, kTextIndexPos - 1); }

// 1 becomes 8, 8 stays 8 and 4097 becomes 4104. Zero and negative sizes pass through unchanged, so
// the structure check sees them as they were given.
int32_t RoundUpToEight(int32_t Value) { return Value <= 0 ? Value : (Value + 7) / 8 * 8; }

// An empty set in the settings means "keep the current characters"; LoadEffectiveSettings relies
// on this.
bool IsEmpty(const TCharSet& Chars) { return Chars == TCharSet{}; }

// The parts of an index definition UpdateIndexDefinition stores.
bool SameNameAndKeys(const TIndexDefinition& A, const TIndexDefinition& B) {
  return A.IndexName == B.IndexName && A.KeyFields == B.KeyFields && A.KeyDescendingFields == B.KeyDescendingFields;
}

// The parts of a field definition UpdatePhysicalFieldDefinitionByPos stores.
bool SameStoredSettings(const TFieldDefinition& A, const TFieldDefinition& B) {
  return A.FieldNum == B.FieldNum && A.FieldName == B.FieldName && A.SubType == B.SubType &&
         A.Description == B.Description && A.Required == B.Required && A.Minimum == B.Minimum &&
         A.Maximum == B.Maximum && A.Default == B.Default;
}

}  // namespace

TTableAlteration::TTableAlteration(TDataCursor& Cursor, TAlterTableSettings Settings)
    : C(Cursor), S(std::move(Settings)) {}

void TTableAlteration::Run() {
  // The guards and the structure check come before the remote branch, so a remote alteration is
  // sent with sizes already rounded and definitions already checked.
  CheckRewriteGuards(C);
  CheckStructure();
  if (C.IsRemote()) return C.Remote().AlterTable(S);
  // Lives until Run returns, so it covers whichever of the three ways is taken. The remote branch
  // returns before it is made.
  const TOpenForRewrite open(C);
  SelectIndex(kNoIndexPos);
  // Must come before ChooseMethod, which compares against the stored fields and the filled-in text
  // settings gathered here.
  LoadEffectiveSettings();
  FMethod = ChooseMethod();
  switch (FMethod) {
    case TAlterMethod::DefinitionsOnly:
      WriteDefinitions();
      C.FlushBuffers(true, false, false, false, false);
      break;
    case TAlterMethod::IndexRebuild:
      RebuildIndexes();
      break;
    case TAlterMethod::FullRebuild:
      FullRebuild();
      break;
  }
}

void TTableAlteration::CheckStructure() {
  // Rounded before the check and before ChooseMethod compares sizes: a requested 4090 against a
  // stored 4096 is no change and must not cause a full rebuild.
  S.IndexPageSize = RoundUpToEight(S.IndexPageSize);
  S.BlobBlockSize = RoundUpToEight(S.BlobBlockSize);
  TProposedStructure proposed{.LocaleID = static_cast<uint32_t>(S.LocaleID),
                              .Encrypted = S.Encrypted,
                              .Password = S.Password,
                              .Fields = S.Fields,
                              .IndexCount = S.NumberOfIndexes,
                              .Indexes = S.Indexes,
                              .IndexPageSize = S.IndexPageSize,
                              .BlobBlockSize = S.BlobBlockSize};
  TTableStructure(C.DataEngine(), C.ProperDataDirectoryName(), C.ProperTableName()).CheckTableStructure(proposed);
  // The check works on copies and may adjust them, so the fields and indexes are taken back; all
  // later steps use the checked versions.
  S.Fields = std::move(proposed.Fields);
  S.Indexes = proposed.Indexes;
}

// Fills the gaps in the settings with the table's current values. The stored fields are copied and
// appended to a list that is not cleared here, so one object serves one Run.
void TTableAlteration::LoadEffectiveSettings() {
  TDataTable& table = C.DataTable();
  // Field positions start at 1, so the field at position pos ends up at FStoredFields[pos - 1].
  for (uint16_t pos = 1; pos <= table.FieldCount(); ++pos) FStoredFields.push_back(*table.GetFieldDefinitionByPos(pos));
  // A setting of -1 keeps the table's own counter; any other value replaces it.
  FLastAutoIncID = S.LastAutoIncID == -1 ? table.GetLastAutoIncID() : S.LastAutoIncID;
  // Loads the cursor's text parameters first, because the two lines below copy from them.
  C.GetTextIndexParams();
  if (IsEmpty(S.TextSpaceChars)) S.TextSpaceChars = C.TextSpaceChars();
  if (IsEmpty(S.TextIncludeChars)) S.TextIncludeChars = C.TextIncludeChars();
}

bool TTableAlteration::TextParamsDiffer() {
  // A null stop word list means "no change", so it never counts as a difference. The lists are
  // compared under the new locale.
  const bool words = S.TextStopWords != nullptr &&
                     !SameLocaleStringLists(static_cast<LCID>(S.LocaleID), S.TextStopWords, &C.TextStopWords());
  return words || S.TextSpaceChars != C.TextSpaceChars() || S.TextIncludeChars != C.TextIncludeChars();
}

TAlterMethod TTableAlteration::ChooseMethod() {
  TDataTable& table = C.DataTable();
  // Any of these differences needs every record copied. Passwords are compared only when the new
  // table is encrypted, so a leftover password on a plain table forces nothing.
  const bool header = S.Encrypted != table.Encrypted() || (S.Encrypted && S.Password != table.Password()) ||
                      S.IndexPageSize != table.IndexPageSize() || S.BlobBlockSize != table.BlobBlockSize() ||
                      S.LocaleID != table.LocaleID() || S.Fields.size() != FStoredFields.size();
  if (header) return TAlterMethod::FullRebuild;
  // The header test above has already returned for lists of different length, so one index fits
  // both.
  for (size_t i = 0; i < S.Fields.size(); ++i) {
    if (TTableStructure::FieldDefinitionChanged(FStoredFields[i], S.Fields[i])) return TAlterMethod::FullRebuild;
  }
  const TTableStructure structure(C.DataEngine(), C.ProperDataDirectoryName(), C.ProperTableName());
  // A different number of indexes is enough for a rebuild, even when no shared slot changes.
  bool rebuild = S.NumberOfIndexes != C.IndexCount() || TextParamsDiffer();
  for (uint8_t pos = 0; pos <= PositionsUpTo(C.IndexCount()); ++pos) {
    // Slots above the new count are left false because RedefineIndexes deletes them. Going from 3
    // to 2 indexes, slot 3 is not compared; going from 3 to 5, slots 4 and 5 are not looked at
    // here since they are built anyway. The count test must come first, as it keeps such slots
    // from being compared with a definition that is not wanted.
    FNeedsRebuild[pos] = pos <= S.NumberOfIndexes &&
                         structure.IndexNeedsRebuild(S.Indexes[pos], *C.GetIndexDefinition(pos), S.Fields, FStoredFields);
    rebuild = rebuild || FNeedsRebuild[pos];
  }
  // The text index depends on its stop words and character sets as well as its definition, so a
  // change in either rebuilds it.
  FNeedsRebuild[kTextIndexPos] =
      TextParamsDiffer() || structure.IndexNeedsRebuild(S.Indexes[kTextIndexPos], *C.GetIndexDefinition(kTextIndexPos),
                                                        S.Fields, FStoredFields);
  rebuild = rebuild || FNeedsRebuild[kTextIndexPos];
  return rebuild ? TAlterMethod::IndexRebuild : TAlterMethod::DefinitionsOnly;
}

// Only what differs is changed (the caller flushes): a changed description
// leaves the field and index definitions as they are on disk.
void TTableAlteration::WriteDefinitions() {
  TDataTable& table = C.DataTable();
  for (uint16_t pos = 1; pos <= S.Fields.size(); ++pos) {
    if (!SameStoredSettings(*table.GetFieldDefinitionByPos(pos), S.Fields[pos - 1u]))
      C.UpdatePhysicalFieldDefinitionByPos(pos, S.Fields[pos - 1u]);
  }
  // Needs the table to have the new number of indexes already: either the counts were equal, or
  // RedefineIndexes has run. The text index slot lies outside this range and is written only by
  // RedefineIndexes.
  for (uint8_t pos = 0; pos <= PositionsUpTo(S.NumberOfIndexes); ++pos) {
    if (!SameNameAndKeys(*C.GetIndexDefinition(pos), S.Indexes[pos])) C.UpdateIndexDefinition(pos, S.Indexes[pos]);
  }
  // Written without a comparison, as the description and user versions play no part in
  // ChooseMethod. FLastAutoIncID is used rather than the raw setting, whose -1 is only a marker.
  table.UpdateDataHeader(S.LocaleID, S.UserMajorVersion, S.UserMinorVersion, S.Encrypted, S.Password, S.Description,
                         S.IndexPageSize, S.BlobBlockSize, FLastAutoIncID);
}

// ---- Index rebuild in place ---------------------------------------------------------------------

// The copy is written under a partial name and then renamed: from the
// moment the index backup name exists it holds the whole old index.
void TTableAlteration::BackupIndexInFolder() {
  TDataEngine& engine = C.DataEngine();
  TDataDirectory& own = C.DataDirectory();
  const std::string backup =
      own.Directory() + AddFileExt(C.TableName(), engine.DataExtension(), engine.IndexBackupExtension());
  const std::string partial = backup + ".partial";
  // Pending changes are written first, since the copy is taken from the index file itself.
  C.FlushBuffers(true, false, false, false, false);
  const bool memory = own.InMemory();
  try {
    C.DataTable().IndexFile().CopyToFile(partial, 0, nullptr, nullptr, 0);
  } catch (...) {
    // Errors from this cleanup are swallowed so that the caller gets the error that broke the
    // copy.
    IgnoringErrors([&] { engine.DeleteFile(partial, memory); });
    throw;
  }
  // The engine's file calls report failure as a negated error code: -5 is raised as error 5, while
  // zero and above pass.
  const auto check = [&](int32_t Result) {
    if (Result < 0) C.CheckError(static_cast<uint16_t>(-Result), backup);
  };
  // The old backup goes only once the new copy is complete. Between the delete and the rename no
  // backup exists under its name, but the index has not been touched yet.
  if (engine.FileExists(backup, memory, false)) check(engine.DeleteFile(backup, memory));
  check(engine.RenameFile(partial, memory, backup));
}

// Returns false when the user stopped at a duplicate; the old index is then back in place and no
// record has been dropped. Run ignores the result, so a stop ends quietly and not as an error.
bool TTableAlteration::RebuildIndexes() {
  TDataDirectory& own = C.DataDirectory();
  // Stands outside the try block: if the backup fails, nothing has been changed and there is
  // nothing to put back.
  BackupIndexInFolder();
  bool completed = false;
  std::vector<int32_t> drops;
  // After the index is restored, buffers still hold pages of the abandoned one and are freed
  // before anything reads through them. The text parameters are read again because RedefineIndexes
  // may have replaced them.
  const auto put_back = [&] {
    C.InternalRestoreIndex(own, false, true);
    C.FreeBuffers(false, true, true);
    C.ReadTextIndexParams();
    SelectIndex(kNoIndexPos);
  };
  try {
    VisitRecords(RedefineIndexes(), drops, completed);
    // The rebuilt indexes and the new definitions are written while the
    // copy can still take their place: a write that fails here puts the
    // old index back.
    if (completed) {
      SelectIndex(kNoIndexPos);
      WriteDefinitions();
      C.FlushBuffers(true, false, false, true, false);
    }
  } catch (...) {
    put_back();
    throw;
  }
  if (!completed) {
    put_back();
    return false;
  }
  // Only a completed visit drops records: a stop leaves every record as
  // it was beside the restored index.
  for (int32_t number : drops) C.DiscardRecord(number);
  SelectIndex(kNoIndexPos);
  // The flush in the try block came before these discards, so they need one of their own.
  if (!drops.empty()) C.FlushBuffers(true, false, false, false, false);
  C.InternalRestoreIndex(own, true, S.SuppressBackups);
  return true;
}

// Clears a slot before RedefineIndexes gives it a new definition, so the new index does not start
// with the old one's keys.
void TTableAlteration::EmptySlot(uint8_t Pos) {
  TDataTable& table = C.DataTable();
  // A root page of 0 means there are no pages to free; the slot then takes the ordinary path
  // below.
  if (Pos == 0 && table.AutoPrimaryIndex() && table.GetRootPageNumber(0) > 0) {
    // The builder keeps the automatic primary index's pages when it
    // deletes it; a new primary index must not grow on them.
    SelectIndex(0);
    C.FIndexBuilder->FreeIndexPages(table.GetRootPageNumber(0));
    table.SetRootPageNumber(0, 0);
    return;
  }
  C.FIndexBuilder->DeleteIndexByPos(Pos, false, false);
}

// The current position is overwritten before the switch, so selecting the index that is already
// current still goes through a real change of position. Callers need this after a slot has been
// emptied or redefined.
void TTableAlteration::SelectIndex(uint8_t Pos) {
  C.FIndexPos = kOpeningIndexPos;
  C.InternalSetIndexPos(Pos);
}

// Brings the slots to their new definitions without adding keys, and returns the positions that
// now need them. The text index, if it is among them, is last.
std::vector<uint8_t> TTableAlteration::RedefineIndexes() {
  const uint8_t old_count = C.IndexCount();
  std::vector<uint8_t> changed;
  // Surplus slots are deleted from the top down, so a deletion never shifts a slot still to be
  // deleted: from 5 indexes to 3, slot 5 goes and then slot 4.
  for (uint8_t pos = old_count; pos > S.NumberOfIndexes; --pos) C.FIndexBuilder->DeleteIndexByPos(pos, false, true);
  const auto redefine = [&](uint8_t Pos) {
    // Works on a copy, so setting IndexChanged leaves the settings as they are for
    // WriteDefinitions.
    TIndexDefinition definition = S.Indexes[Pos];
    definition.IndexChanged = true;
    C.SetIndexDefinition(Pos, definition);
    changed.push_back(Pos);
  };
  for (uint8_t pos = S.NumberOfIndexes; pos > old_count; --pos) redefine(pos);
  // Only slots that exist both before and after are looked at; slot 0 is included even when either
  // count is 0.
  for (uint8_t pos = 0; pos <= PositionsUpTo(std::min(old_count, S.NumberOfIndexes)); ++pos) {
    if (!FNeedsRebuild[pos]) continue;
    EmptySlot(pos);
    redefine(pos);
  }
  if (FNeedsRebuild[kTextIndexPos]) {
    EmptySlot(kTextIndexPos);
    // The parameters must be in place before any words are added, as the rebuilt text index is to
    // follow the new ones.
    C.SetTextIndexParams(S.TextStopWords != nullptr ? S.TextStopWords : &C.TextStopWords(), S.TextSpaceChars,
                         S.TextIncludeChars);
    redefine(kTextIndexPos);
  }
  C.SetIndexCount(S.NumberOfIndexes);
  return changed;
}

// Without a key a unique index would hold twice, every changed index is
// built from its sorted keys; the records are visited one by one (below)
// only to ask about duplicates in their physical order.
bool TTableAlteration::BuildSorted(const std::vector<uint8_t>& Changed) {
  const int32_t used = C.PhysicalRecordsUsed();
  std::vector<uint8_t> positions;
  for (uint8_t pos : Changed)
    if (pos != kTextIndexPos) positions.push_back(pos);
  // Text words are not sorted keys, so only the other positions go into this build.
  TSortedIndexBuild build(C, positions, {.CheckUnique = true, .ExpectedRecords = C.TotalRecordCount()});
  std::vector<uint8_t> record;
  // Reading ends as soon as the build is refused; the remaining keys could not change the outcome.
  for (int32_t number = 1; number <= used && !build.Refused(); ++number) {
    C.ReadRecordBytes(number, record);
    if (record[0] != kRecordDeleted) build.AddRecord(record.data(), number);
    ReportProgress(number, used);
  }
  if (!build.Build()) return false;
  // Words are added in a pass of their own, after the sorted build has succeeded. Adding them
  // earlier would leave words behind after a refusal, and VisitRecords would then add them a
  // second time.
  if (std::find(Changed.begin(), Changed.end(), kTextIndexPos) != Changed.end()) {
    SelectIndex(kTextIndexPos);
    for (int32_t number = 1; number <= used; ++number) {
      C.ReadRecordBytes(number, record);
      if (record[0] != kRecordDeleted) C.AddStoredTextIndexKeys(record.data(), number);
    }
  }
  if (S.SendProgress && FReported != 100) C.DoProgress(100);
  return true;
}

void TTableAlteration::VisitRecords(const std::vector<uint8_t>& Changed, std::vector<int32_t>& Drops, bool& Completed) {
  if (BuildSorted(Changed)) {
    Completed = true;
    return;
  }
  // Reached only after a refused sorted build. Records are taken in physical order, so the first
  // holder of a key keeps it: if records 4 and 9 share one, the question is about 9.
  const int32_t used = C.PhysicalRecordsUsed();
  const bool text = std::find(Changed.begin(), Changed.end(), kTextIndexPos) != Changed.end();
  std::vector<uint8_t> record;
  std::vector<uint8_t> key(kMaxKeySize, 0);
  const auto key_of = [&](uint8_t Pos) {
    SelectIndex(Pos);
    // The buffer is shared by all indexes and records, so bytes of a longer earlier key must not
    // remain behind a shorter one.
    std::fill(key.begin(), key.end(), 0);
    C.GetKeyValues(record.data(), key.data());
  };
  for (int32_t number = 1; number <= used; ++number) {
    C.ReadRecordBytes(number, record);
    if (record[0] == kRecordDeleted) continue;
    int32_t rejected_by = -1;
    // All unique indexes are checked before any key is inserted. A record rejected by the second
    // index therefore leaves no key in the first.
    for (uint8_t pos : Changed) {
      if (pos == kTextIndexPos || !C.GetIndexKeyUnique(pos)) continue;
      key_of(pos);
      if (C.KeyExists(key.data())) {
        rejected_by = pos;
        break;
      }
    }
    if (rejected_by >= 0) {
      // Makes the rejecting index current, because both IndexName and the duplicate error raised
      // in AskToDrop refer to the current index.
      SelectIndex(static_cast<uint8_t>(rejected_by));
      if (!AskToDrop(dlKeyViolation, rejected_by == 0 ? std::string("Primary") : C.IndexName())) {
        Completed = false;
        return;
      }
      Drops.push_back(number);
    } else {
      for (uint8_t pos : Changed) {
        if (pos == kTextIndexPos) continue;
        key_of(pos);
        C.InsertKey(key.data(), number);
      }
    }
    // A dropped record's words go in too: its discard deletes them with
    // the rest of its keys.
    if (text) {
      SelectIndex(kTextIndexPos);
      C.AddStoredTextIndexKeys(record.data(), number);
    }
    ReportProgress(number, used);
  }
  // Steps can miss the end: with a step of 30 the reports are 30, 60 and 90, so 100 is sent here
  // unless it already was.
  if (S.SendProgress && FReported != 100) C.DoProgress(100);
  Completed = true;
}

// Without a callback (or with questions not wanted) nothing is dropped
// unasked: the current index's duplicate error stops the alteration.
bool TTableAlteration::AskToDrop(uint8_t Cause, const std::string& Context) {
  if (!FStopAsking && (!S.SendDataLost || !C.HasDataLostCallback())) C.RaiseDuplicateKey();
  return AskLost(Cause, Context);
}

void TTableAlteration::ReportProgress(int32_t Done, int32_t Total) {
  if (!S.SendProgress || Total <= 0) return;
  // Multiplied in 64 bits: 30,000,000 records times 100 is 3,000,000,000, more than an int32_t
  // holds.
  const auto percent = static_cast<uint16_t>(static_cast<int64_t>(Done) * 100 / Total);
  if (percent - FReported >= C.ProgressPercent()) {
    C.DoProgress(percent);
    FReported = percent;
  }
}

// ---- Full rebuild ------------------------------------------------------------------------------

void TTableAlteration::FullRebuild() {
  TDataSession& session = C.DataSession();
  // Asked before the rewrite starts. A password the session did not hold beforehand is removed
  // again on every way out, including an exception; errors are ignored there because a destructor
  // must not throw while another exception is passing.
  const bool known = !S.Encrypted || session.CheckForPassword(S.Password);
  struct TForgetPassword {
    TDataSession& Session;
    std::string Password;
    bool Forget;
    ~TForgetPassword() {
      if (Forget) IgnoringErrors([&] { Session.DeletePassword(Password); });
    }
  } forget{session, S.Password, !known};
  // Stopped and Replaced are both final. The second call uses no sorted build, so it cannot be
  // refused and its result needs no test.
  if (RewriteTable(true) != TRewriteResult::Refused) return;
  // A unique index would hold a key twice: the copy once more, each record
  // checked as it is appended, with the answers given so far.
  FReplay = std::move(FAnswers);
  FAnswers.clear();
  FStopAsking = false;
  FContinue = true;
  RewriteTable(false);
}

TDataTableDefinition TTableAlteration::NewTableDefinition() {
  // Starts from the current table's definition, so whatever the settings do not cover is carried
  // over. Text parameters are not part of it; RewriteTable sets them on the new table.
  TDataTableDefinition definition = CopyTableDefinition(C);
  definition.LocaleID = S.LocaleID;
  definition.UserMajorVersion = S.UserMajorVersion;
  definition.UserMinorVersion = S.UserMinorVersion;
  definition.Encrypted = S.Encrypted;
  definition.Password = S.Password;
  definition.Description = S.Description;
  definition.IndexPageSize = S.IndexPageSize;
  definition.BlobBlockSize = S.BlobBlockSize;
  definition.LastAutoIncID = FLastAutoIncID;
  definition.FieldDefinitions = S.Fields;
  definition.NumberOfIndexes = S.NumberOfIndexes;
  definition.IndexDefinitions = S.Indexes;
  return definition;
}

TTableAlteration::TRewriteResult TTableAlteration::RewriteTable(bool Sorted) {
  TTableRewrite rewrite(C);
  TDataCursor& target = rewrite.Create(NewTableDefinition(), true);
  // Set before the first record is copied, so its words are split by the new parameters.
  target.SetTextIndexParams(S.TextStopWords != nullptr ? S.TextStopWords : &C.TextStopWords(), S.TextSpaceChars,
                            S.TextIncludeChars);
  std::optional<TSortedIndexBuild> keys;
  const TSortedIndexBuildOptions checking{.CheckUnique = true, .ExpectedRecords = C.TotalRecordCount()};
  if (Sorted) keys.emplace(target, TSortedIndexBuild::EveryIndex(target), checking);
  // When the keys do not fit, the sorted build is given up and each append checks and inserts its
  // own keys.
  if (keys && !keys->Fits(C.PhysicalRecordsUsed())) keys.reset();
  // Stopped or refused, the rewrite deletes the new table.
  if (!CopyRecords(target, keys ? &*keys : nullptr)) return TRewriteResult::Stopped;
  if (keys && !keys->BuildAndFlush()) return TRewriteResult::Refused;
  target.RenumberFieldsAndKeys();
  TDataTable& table = target.DataTable();
  // The counter is only raised: if the copy has left it at 80 and 50 is wanted, 80 stays, so
  // values already in the records are not handed out again.
  if (table.GetLastAutoIncID() < FLastAutoIncID) table.SetLastAutoIncID(FLastAutoIncID);
  // Copied records keep their record ids, so the counter those ids came from is carried over as
  // well.
  table.SetLastRecordID(C.DataTable().GetLastRecordID());
  rewrite.Replace(S.SuppressBackups);
  if (S.SendProgress && FReported != 100) C.DoProgress(100);
  return TRewriteResult::Replaced;
}

bool TTableAlteration::CopyRecords(TDataCursor& Target, TSortedIndexBuild* Keys) {
  const int32_t used = C.PhysicalRecordsUsed();
  const std::vector<const TFieldDefinition*> stored_bytes = StoredBytesPlan(Target);
  // A second rewrite reads the records from the start again, so nothing read ahead by the first
  // may remain.
  FReadAhead = {};
  std::vector<uint8_t> record;
  std::vector<uint8_t> copy(Target.RecordSize(), 0);
  for (int32_t number = 1; number <= used; ++number) {
    C.ReadRecordBytes(number, record);
    if (record[0] == kRecordDeleted) continue;
    // The buffer is reused, so it is reset for each record. A field that is new, or whose value
    // was given up, keeps what InitRecord put there.
    Target.InitRecord(copy.data());
    bool going_on = true;
    for (uint16_t pos = 1; pos <= FStoredFields.size() && going_on; ++pos) {
      if (const TFieldDefinition* to = stored_bytes[pos - 1u])
        CopyStoredBytes(FStoredFields[pos - 1u], record.data(), *to, copy.data());
      else
        going_on = CopyField(pos, record.data(), Target, copy.data());
    }
    if (!going_on) {
      Target.FreeAllBlobs(true);
      return false;
    }
    // The id is written before the append, so the record is stored with the id it had in the old
    // table.
    TDataCursor::PutRecordID(copy.data(), TDataCursor::GetRecordID(record.data()));
    if (!AppendCopy(Target, copy.data(), Keys)) return false;
    Target.FreeAllBlobs(true);
    C.FreeAllBlobs(true);
    ReportProgress(number, used);
  }
  return true;
}

// Per old field: its new field when the bytes are copied as they stand
// (kept, of the same type and size), else nil.
std::vector<const TFieldDefinition*> TTableAlteration::StoredBytesPlan(TDataCursor& Target) {
  std::vector<const TFieldDefinition*> plan(FStoredFields.size(), nullptr);
  const size_t from_size = C.DataTable().RecordSize();
  // The smaller of the two sizes is used, so a field's bytes must lie within both record layouts
  // to be copied directly.
  const size_t to_size = std::min<size_t>(Target.RecordSize(), Target.DataTable().RecordSize());
  for (size_t i = 0; i < FStoredFields.size(); ++i) {
    const TFieldDefinition& old = FStoredFields[i];
    const bool kept = std::any_of(S.Fields.begin(), S.Fields.end(),
                                  [&](const TFieldDefinition& F) { return F.FieldNum == old.FieldNum; });
    if (old.Hidden || !kept) continue;
    // Looked up only for kept fields, since a deleted field's number has no definition in the new
    // table. The pointers in the plan belong to the target and are used only while it is open.
    const TFieldDefinition& to = Target.GetPhysicalFieldDefinition(old.FieldNum);
    if (CopiesStoredBytes(old, from_size, to, to_size)) plan[i] = &to;
  }
  return plan;
}

// Moves one field that cannot be copied byte for byte. True means go on, even if the value was
// lost; false means the user stopped.
bool TTableAlteration::CopyField(uint16_t OldPos, uint8_t* Record, TDataCursor& Target, uint8_t* NewRecord) {
  const TFieldDefinition& old = FStoredFields[OldPos - 1u];
  if (old.Hidden) return true;
  // Fields are matched by number, not by name or position, so a renamed or moved field keeps its
  // data.
  const auto found = std::find_if(S.Fields.begin(), S.Fields.end(),
                                  [&](const TFieldDefinition& F) { return F.FieldNum == old.FieldNum; });
  if (found == S.Fields.end()) return AskLost(dlFieldDeletion, old.FieldName);
  const TFieldDefinition& field = *found;
  // Holds the value before and after conversion, so it has room for the larger of the two sizes
  // and at least the 512 memo bytes used below.
  std::vector<uint8_t> value(std::max<size_t>({old.DataSize, field.DataSize, 513}) + 1u, 0);
  bool blank = true;
  C.GetPhysicalField(OldPos, Record, value.data(), blank);
  if (blank) {
    Target.PutPhysicalField(field.FieldNum, NewRecord, nullptr, false);
    return true;
  }
  if (old.DataType == kTypeBlob) {
    FReadAhead.Before(C, old, Record);
    if (field.DataType == kTypeBlob) {
      WriteBlobValue(Target, field.FieldNum, NewRecord, ReadBlobValue(C, OldPos, Record, true), true);
      return true;
    }
    if (field.DataType != kTypeString || old.SubType != kSubTypeMemo) return AskLost(dlFieldConversion, old.FieldName);
    const std::vector<uint8_t> memo = ReadBlobValue(C, OldPos, Record, true);
    std::string text(memo.begin(), memo.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(memo.size(), 512)));
    // One byte is kept for the closing zero: a DataSize of 21 takes at most 20 characters. A
    // DataSize of 0 gives empty text, where subtracting 1 would wrap round.
    text.resize(std::min<size_t>(text.size(), field.DataSize > 0 ? field.DataSize - 1u : 0));
    std::fill(value.begin(), value.end(), 0);
    std::copy(text.begin(), text.end(), value.begin());
  } else if (field.DataType == kTypeBlob) {
    // A string ends at its first zero byte, so "abc" in a 21-byte field becomes a blob of 3 bytes.
    // Other types give all their stored bytes, unconverted.
    const size_t length = old.DataType == kTypeString
                              ? std::find(value.begin(), value.begin() + old.DataSize, 0) - value.begin()
                              : old.DataSize;
    WriteBlobValue(Target, field.FieldNum, NewRecord, std::vector<uint8_t>(value.begin(), value.begin() + length), true);
    return true;
  } else if (!ConvertInto(old, field, value)) {
    return AskLost(dlFieldConversion, old.FieldName);
  }
  Target.PutPhysicalField(field.FieldNum, NewRecord, value.data(), false);
  return true;
}

// Converts in place, so the buffer must have room for both the old and the new size. False makes
// CopyField ask whether to go on without the value; without a converter, that is the answer for
// any change of type, size or decimals.
bool TTableAlteration::ConvertInto(const TFieldDefinition& Old, const TFieldDefinition& New,
                                   std::vector<uint8_t>& Value) {
  const bool same = Old.DataType == New.DataType && Old.DataSize == New.DataSize &&
                    Old.DataDecimals == New.DataDecimals;
  if (same) return true;
  if (S.ConvertValue == nullptr) return false;
  try {
    return S.ConvertValue(Old.DataType, Old.DataSize, Old.DataDecimals, New.DataType, New.DataSize,
                          New.DataDecimals, Value.data());
  } catch (const std::exception&) {
    // A number that does not fit its new type: never stored wrapped.
    return false;
  }
}

// With a sorted build, keys are only collected and duplicates come to light later in
// BuildAndFlush. Without one, the append itself checks them and a duplicate arrives here as an
// error.
bool TTableAlteration::AppendCopy(TDataCursor& Target, uint8_t* NewRecord, TSortedIndexBuild* Keys) {
  try {
    Target.AppendRecord(NewRecord, {.RefreshFilter = false,
                                    .SetRecordHash = true,
                                    .SkipKeyChecks = Keys != nullptr,
                                    .SkipAutoInc = false,
                                    .CopyRecordNo = false,
                                    .CollectKeys = Keys});
    return true;
  } catch (const ENIMBRAEngineError& e) {
    // Freed before the question, because the record is given up whatever the answer and its blobs
    // must not stay open for the next one.
    Target.FreeAllBlobs(true);
    C.FreeAllBlobs(true);
    // With nobody to ask, the original error goes on to the caller and ends the alteration.
    if (!S.SendDataLost || !C.HasDataLostCallback()) throw;
    const uint16_t code = e.ErrorCode();
    if (code == NIMBRA_KEYVIOL) return AskLost(dlKeyViolation, e.ErrorIndexName());
    // Treats the codes from NIMBRA_MINVALERR to NIMBRA_REQDERR as one unbroken range of validity
    // errors; their order matters here.
    if (code >= NIMBRA_MINVALERR && code <= NIMBRA_REQDERR) return AskLost(dlValidityCheckFail, e.ErrorFieldName());
    return AskLost(dlUnknown, {});
  }
}

// A refused sorted copy asked no key question (its appends check no key),
// so its answers are those of the other questions in the order asked.
bool TTableAlteration::AskLost(uint8_t Cause, const std::string& Context) {
  // Once the user has asked for no more questions, the last answer stands for every later one,
  // duplicates included.
  if (FStopAsking) return FContinue;
  bool keep_going = true;
  // Key questions take nothing from the replay list. If the first copy asked about records 3 and 8
  // and record 5 is a duplicate, the second copy replays the first answer for 3, asks about 5, and
  // replays the second answer for 8.
  if (Cause != dlKeyViolation && FReplayed < FReplay.size()) {
    keep_going = FReplay[FReplayed].Continue;
    FStopAsking = FReplay[FReplayed++].StopAsking;
  } else {
    // If questions are not wanted, keep_going stays true and the loss is accepted without asking.
    if (S.SendDataLost) C.DoDataLost(Cause, Context, keep_going, FStopAsking);
    FAnswers.push_back({keep_going, FStopAsking});
  }
  FContinue = keep_going;
  return keep_going;
}

}  // namespace nimbra
