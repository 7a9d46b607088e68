/*
 * Copies a cursor's table in two stages: CopyDefinition describes the new table and CreateTable
 * makes it, then CopyRecords walks the source and appends record by record. The stages are joined
 * by FCopiedFrom, which CopyDefinition fills and which index mapping, PlanStoredBytes and
 * CopyValues all read, so it has to run first. PlanStoredBytes in turn needs the created target,
 * because it compares the two field lists. Lock, directory and cursor settings are given back by
 * scope guards that unwind in reverse order of declaration, which makes the order of the
 * declarations part of the logic.
 */
#include "engine/cursor/table_copy.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/database_rights.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/cursor/table_rewrite.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

// Runs Step when the scope ends, on every path; its own failure is dropped
// while an error is already on its way.
template <typename F>
class TAtScopeEnd {
 public:
  explicit TAtScopeEnd(F Step) : FStep(std::move(Step)) {}
  // Destructors are noexcept by default; without noexcept(false) an error raised by the step on
  // the normal path would end the program instead of reaching the caller.
  ~TAtScopeEnd() noexcept(false) {
    // The count is compared with the one taken at construction, not with zero: a guard made while
    // another exception is already unwinding would otherwise take its own normal exit for a
    // failure.
    if (std::uncaught_exceptions() > FUncaught) {
      IgnoringErrors(FStep);
    } else {
      FStep();
    }
  }
  TAtScopeEnd(const TAtScopeEnd&) = delete;
  TAtScopeEnd& operator=(const TAtScopeEnd&) = delete;

 private:
  F FStep;
  int FUncaught = std::uncaught_exceptions();
};

bool IsImplicit(uint16_t FieldNum) { return FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum; }

// Key field numbers stand at the front of a fixed array and end at the first 0: {3, 1, 0, ...}
// gives 2. A full array has no 0, so the bound is tested before the element is read.
size_t KeyFieldCount(const TIndexDefinition& Index) {
  size_t count = 0;
  while (count < kMaxKeyFields && Index.KeyFields[count] != 0) ++count;
  return count;
}

}  // namespace

void TDataCursor::CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                            const TCopyTableOptions& Options) {
  TTableCopy(*this).CopyTable(NewDataDirectoryName, NewTableName, Options);
}

// ---- The copy -------------------------------------------------------------------------------

void TTableCopy::CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                           const TCopyTableOptions& Options) {
  FSource.CheckTransaction();
  // Remembered before opening, so that a cursor the caller had open stays open. The closing guard
  // is declared after OpenCursor and does not run when opening throws.
  const bool open_here = !FSource.IsOpen();
  if (open_here) FSource.OpenCursor(false, false);
  TAtScopeEnd close_source([&] {
    if (open_here) FSource.CloseCursor(false);
  });
  // The remote side does the whole copy, so this leaves before the local lock and target are
  // touched; the guard above still closes a cursor opened here.
  if (FSource.IsRemote()) return FSource.Remote().CopyTable(NewDataDirectoryName, NewTableName, Options);
  FSource.ReadLockTable();
  TAtScopeEnd unlock([&] { FSource.ReadUnlockTable(); });
  TDataSession& session = FSource.DataSession();
  TDataDirectory* directory = OpenTargetDirectory(NewDataDirectoryName);
  TAtScopeEnd close_directory([&] { session.CloseDataDirectory(directory, false); });
  // Declared after close_directory so that the cursor is destroyed before the directory it refers
  // to is closed, also when creating or filling the table throws.
  auto target = std::make_unique<TDataCursor>(*directory, false);
  target->SetTableName(NewTableName);
  target->SetErrorTableName(FSource.TableName());
  target->SetExclusive(true);
  TNewTableDefinition definition = CopyDefinition(Options.CopyIndexes);
  definition.OverwriteExisting = true;
  // Without data nothing more is done to the new table, so CreateTable is told not to leave it
  // open and the early return needs no CloseCursor.
  definition.LeaveOpen = Options.CopyData;
  target->CreateTable(definition);
  if (!Options.CopyData) return;
  CopyRecords(*target, Options.SendProgress);
  target->CloseCursor(true);
}

// ---- The target database --------------------------------------------------------------------

TDataDirectory* TTableCopy::OpenTargetDirectory(const std::string& NewDataDirectoryName) {
  const std::string name = RemoveTrailingBackslashes(NewDataDirectoryName);
  TDataDirectory& own = FSource.DataDirectory();
  TDataSession& session = FSource.DataSession();
  if (session.IsServer()) return OpenServerDirectory(name.empty() ? own.Name() : StripBackslashes(name));
  if (name.empty()) {
    if (own.InMemory()) return session.OpenDataDirectory(own.Name(), own.Directory(), false, true, false);
    return session.OpenDataDirectory("", own.Directory(), false, true, false);
  }
  if (IsMemoryDatabase(name)) {
    const std::string memory = StripBackslashes(TrimBlanks(name));
    std::string path;
    session.DoGetPath(memory, path);
    return session.OpenDataDirectory(memory, path, false, true, false);
  }
  return session.OpenDataDirectory("", name, false, true, false);
}

TDataDirectory* TTableCopy::OpenServerDirectory(const std::string& Name) {
  TDataSession& session = FSource.DataSession();
  std::string path;
  session.DoGetPath(Name, path);
  TDataDirectory* directory = session.OpenDataDirectory(Name, path, false, true, true);
  // The caller's closing guard does not exist until this function has returned the directory, so a
  // failure while asking for or checking the rights has to close it here.
  try {
    int32_t rights = 0;
    session.DoGetRights(Name, rights);
    directory->SetServerRights(rights);
    session.DoCheckRights(directory, drCreate);
  } catch (...) {
    session.CloseDataDirectory(directory, false);
    throw;
  }
  return directory;
}

// ---- The structure --------------------------------------------------------------------------

TNewTableDefinition TTableCopy::CopyDefinition(bool CopyIndexes) {
  TNewTableDefinition definition;
  definition.LocaleID = FSource.LocaleID();
  definition.UserMajorVersion = FSource.UserMajorVersion();
  definition.UserMinorVersion = FSource.UserMinorVersion();
  definition.Encrypted = FSource.Encrypted();
  definition.Password = FSource.Password();
  definition.Description = FSource.Description();
  definition.IndexPageSize = FSource.IndexPageSize();
  definition.BlobBlockSize = FSource.BlobBlockSize();
  definition.LastAutoIncID = FSource.LastAutoIncID();
  const TLocaleStringList& stop_words = FSource.TextStopWords();
  // The optional list is engaged even when the source has no stop words, so CreateTable gets an
  // empty list and not a missing one.
  definition.TextIndexStopWords.emplace();
  for (int i = 0; i < stop_words.Count(); ++i) definition.TextIndexStopWords->push_back(stop_words.Strings(i));
  definition.TextIndexSpaceChars = FSource.TextSpaceChars();
  definition.TextIndexIncludeChars = FSource.TextIncludeChars();
  FCopiedFrom.clear();
  const std::vector<TFieldDefinition>& fields = FSource.FieldDefinitions();
  for (size_t pos = 0; pos < fields.size(); ++pos) {
    if (fields[pos].Hidden) continue;
    TFieldDefinition field = fields[pos];
    field.ExpressionField = false;
    // Numbered by the size before the push, so a skipped field leaves no gap. With fields Nr,
    // Geheim (hidden), Titel, Notiz the numbers become 1, 2, 3 and FCopiedFrom holds {1, 3, 4}.
    field.FieldNum = static_cast<uint16_t>(definition.FieldDefinitions.size() + 1);
    definition.FieldDefinitions.push_back(std::move(field));
    FCopiedFrom.push_back(static_cast<uint16_t>(pos + 1));
  }
  if (CopyIndexes) CopyIndexDefinitions(definition);
  return definition;
}

// Slot 0 keeps the primary index when it can be copied (else the copy has
// the automatic one); the secondary indexes that can be copied follow in
// order; the full-text slot is copied when its fields are.
void TTableCopy::CopyIndexDefinitions(TNewTableDefinition& Definition) {
  // MapKeyFields renumbers in place and may stop halfway, so after a false result Index can hold a
  // mixture of old and new numbers; it is stored below only after true.
  auto copied = [&](uint8_t Pos, TIndexDefinition& Index) {
    const TIndexDefinition* source = FSource.GetIndexDefinition(Pos);
    if (source == nullptr) return false;
    Index = *source;
    return MapKeyFields(Index);
  };
  TIndexDefinition index;
  if (copied(0, index)) Definition.IndexDefinitions[0] = index;
  uint8_t count = 0;
  for (uint8_t pos = 1; pos <= FSource.IndexCount() && pos < kTextIndexPos; ++pos) {
    // The counter moves only for an index that was copied, which closes gaps: when slot 1 is
    // dropped, the index from slot 2 lands in slot 1.
    if (copied(pos, index)) Definition.IndexDefinitions[++count] = index;
  }
  Definition.NumberOfIndexes = count;
  if (copied(kTextIndexPos, index)) Definition.IndexDefinitions[kTextIndexPos] = index;
}

bool TTableCopy::MapKeyFields(TIndexDefinition& Index) const {
  const std::vector<TFieldDefinition>& fields = FSource.FieldDefinitions();
  const size_t count = KeyFieldCount(Index);
  for (size_t k = 0; k < count; ++k) {
    const uint16_t number = Index.KeyFields[k];
    if (IsImplicit(number)) continue;
    // A key field is a stored field: the copied field reading its bytes,
    // also where a field mapping renumbered or renamed the cursor's fields.
    const TFieldDefinition& stored = FSource.GetPhysicalFieldDefinitionByNumber(number);
    const auto copied = std::find_if(FCopiedFrom.begin(), FCopiedFrom.end(), [&](uint16_t Pos) {
      const TFieldDefinition& field = fields[Pos - 1u];
      return !field.ExpressionField && field.Offset == stored.Offset && field.DataType == stored.DataType;
    });
    if (copied == FCopiedFrom.end()) return false;
    // The place in FCopiedFrom is the new field number less one: with {1, 3, 4}, a key on source
    // position 3 is found at index 1 and becomes 2.
    Index.KeyFields[k] = static_cast<uint16_t>(copied - FCopiedFrom.begin() + 1);
  }
  return true;
}

// ---- The records ----------------------------------------------------------------------------

void TTableCopy::CopyRecords(TDataCursor& Target, bool SendProgress) {
  Target.SetSuppressRecordIDs(true);
  Target.SetSuppressTriggers(true);
  Target.SetIndexPos(kNoIndexPos);
  // The copy's indexes are built from their sorted keys at the end; a copy
  // that fails on the way builds them from the records copied so far.
  const int64_t total = FSource.RecordCount();
  TSortedIndexBuild keys(Target, TSortedIndexBuild::EveryIndex(Target), {.ExpectedRecords = total});
  // SetRecordHash is off when both layouts agree, since the hash taken over from the source then
  // still fits; otherwise the append is asked to compute it for the target's record.
  const TAppendOptions append{.RefreshFilter = false,
                              .SetRecordHash = !SameRecordLayout(Target),
                              .SkipKeyChecks = true,
                              .SkipAutoInc = true,
                              .CopyRecordNo = false,
                              .CollectKeys = &keys};
  // A failed append is rolled back by its own savepoint and collects no
  // keys: a copy that fails keeps every record appended before the failing
  // one, as its callers (a query's result saved to a table) have it.
  TAtScopeEnd build_keys([&] { keys.BuildAndFlush(); });
  const uint16_t step = FSource.ProgressPercent();
  int64_t visited = 0;
  // -1 stands for no report yet: it counts as 0 when the step is measured, but differs from 100,
  // so an empty source still gets its closing report.
  int32_t reported = -1;
  std::vector<uint8_t> source(FSource.RecordSize(), 0);
  std::vector<uint8_t> target(Target.RecordSize(), 0);
  // Without a range or a filter the visible records are all live records:
  // they are read in physical order (one pass over the files instead of a
  // random walk through them), and the cursor gets its index back.
  PlanStoredBytes(Target);
  const uint8_t index = FSource.IndexPos();
  const bool physical = !FSource.RangeInEffect() && !FSource.FiltersInEffect();
  if (physical) FSource.SetIndexPos(kNoIndexPos);
  // Guards run in reverse: the source gets its index back first, then the keys are built. On
  // success both happen after the last IDs are set below and before CopyTable closes the target.
  TAtScopeEnd restore([&] {
    if (physical) FSource.SetIndexPos(index);
  });
  FSource.SetToBegin();
  while (FSource.GetNextRecord(source.data()) == kRecordRead) {
    Target.InitRecord(target.data());
    CopyValues(Target, source.data(), target.data());
    // The ID and hash are not among the copied fields, so CopyValues does not move them.
    TDataCursor::PutRecordID(target.data(), TDataCursor::GetRecordID(source.data()));
    TDataCursor::PutRecordHash(target.data(), TDataCursor::GetRecordHash(source.data()));
    Target.AppendRecord(target.data(), append);
    // The BLOBs the copy opened on the record are written: their handles go
    // (a cursor holds at most 256).
    Target.FreeAllBlobs(true);
    ++visited;
    // Whole percent, capped at 100; a total of 0 skips the division. With 600 records, 299 visited
    // give 49 and 300 give 50. A step of 0 would report after each record.
    const int32_t percent = total > 0 ? static_cast<int32_t>(std::min<int64_t>(visited * 100 / total, 100)) : 100;
    if (SendProgress && percent - std::max(reported, 0) >= step) {
      FSource.DoProgress(static_cast<uint16_t>(percent));
      reported = percent;
    }
  }
  if (SendProgress && reported != 100) FSource.DoProgress(100);
  // The appends skip auto-increment and ID assignment, so the counters are taken from the source,
  // where they may stand above the highest copied value when the last records were deleted.
  Target.DataTable().SetLastAutoIncID(FSource.DataTable().GetLastAutoIncID());
  Target.DataTable().SetLastRecordID(FSource.DataTable().GetLastRecordID());
}

// Decided once per field instead of once per record. The stored pointers refer to the target's
// field definitions, so these must not change while records are copied.
void TTableCopy::PlanStoredBytes(TDataCursor& Target) {
  FStoredBytesTo.assign(FCopiedFrom.size(), nullptr);
  for (size_t i = 0; i < FCopiedFrom.size(); ++i) {
    const TFieldDefinition& from = FSource.GetFieldDefinitionByPos(FCopiedFrom[i]);
    const TFieldDefinition& to = Target.GetFieldDefinitionByPos(static_cast<uint16_t>(i + 1));
    if (CopiesStoredBytes(from, FSource.RecordSize(), to, Target.RecordSize())) FStoredBytesTo[i] = &to;
  }
}

void TTableCopy::CopyValues(TDataCursor& Target, uint8_t* SourceRecord, uint8_t* TargetRecord) {
  std::vector<uint8_t> value;
  for (size_t i = 0; i < FCopiedFrom.size(); ++i) {
    const uint16_t from = FCopiedFrom[i];
    const auto to = static_cast<uint16_t>(i + 1);
    const TFieldDefinition& field = FSource.GetFieldDefinitionByPos(from);
    if (FStoredBytesTo[i] != nullptr) {
      CopyStoredBytes(field, SourceRecord, *FStoredBytesTo[i], TargetRecord);
      continue;
    }
    // Zeroed for each field, so nothing of the one before shows through, and at least 8 bytes even
    // where the field declares less.
    value.assign(std::max<size_t>(field.DataSize, 8), 0);
    bool blank = true;
    FSource.GetField(from, SourceRecord, value.data(), blank);
    if (blank) {
      Target.PutField(to, TargetRecord, nullptr, false, false);
    } else if (field.DataType == kTypeBlob) {
      CopyBlob(Target, from, SourceRecord, to, TargetRecord);
    } else {
      Target.PutField(to, TargetRecord, value.data(), false, false);
    }
  }
}

void TTableCopy::CopyBlob(TDataCursor& Target, uint16_t SourcePos, uint8_t* SourceRecord, uint16_t TargetPos,
                          uint8_t* TargetRecord) {
  // The read-ahead is a member, so what it keeps lasts from record to record; it is given the
  // record before the BLOB is read.
  FReadAhead.Before(FSource, FSource.GetFieldDefinitionByPos(SourcePos), SourceRecord);
  WriteBlobValue(Target, TargetPos, TargetRecord, ReadBlobValue(FSource, SourcePos, SourceRecord, false), false);
}

bool TTableCopy::SameRecordLayout(TDataCursor& Target) {
  // A result set's fields are a mapping of its stored ones.
  if (FSource.ResultSet()) return false;
  TDataTable& source = FSource.DataTable();
  if (Target.DataTable().RecordSize() != source.RecordSize()) return false;
  if (Target.PhysicalFieldCount() != FSource.PhysicalFieldCount()) return false;
  for (uint16_t pos = 1; pos <= Target.PhysicalFieldCount(); ++pos) {
    const TFieldDefinition& copy = Target.GetPhysicalFieldDefinitionByPos(pos);
    const TFieldDefinition& original = FSource.GetPhysicalFieldDefinitionByPos(pos);
    if (copy.Offset != original.Offset || copy.DataType != original.DataType ||
        copy.DataSize != original.DataSize || original.Hidden || original.ExpressionField) {
      return false;
    }
  }
  return true;
}

}  // namespace nimbra
