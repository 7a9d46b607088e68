// Preparation of the definition and maintenance statements: the target
// table's cursor, and for CREATE TABLE, CREATE INDEX and ALTER TABLE the
// stored field and index definitions built from the parsed column and index
// items, with key column resolution and the bounds of a table's structure
// checked before any definition is written.
#include <algorithm>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

// Longer names are cut to this many bytes when a definition is built, with no error raised.
constexpr size_t kMaxNameLength = 60;
// The same cut for descriptions, defaults, minimums and maximums.
constexpr size_t kMaxTextLength = 100;

// The types whose definition keeps a length; for the others it is left unset or put back to 0,
// whatever the parsed item holds.
bool HasLength(uint8_t DataType) {
  return DataType == kTypeString || DataType == kTypeBytes || DataType == kTypeVarBytes;
}

// The index used when no primary key is declared, or when ALTER TABLE drops it: one key column,
// the record ID. It keeps position 0 of the index definitions filled in both cases.
TIndexDefinition AutomaticPrimaryIndex() {
  TIndexDefinition Definition;
  Definition.KeyFieldCount = 1;
  Definition.KeyFields[0] = kRecordIDFieldNum;
  return Definition;
}

// Closes the target cursor when preparation ends, also on error.
class CloseOnExit {
 public:
  explicit CloseOnExit(TDataCursor& Cursor) : FCursor(Cursor) {}
  // A destructor must not let an exception out: during the unwinding of a preparation error that
  // would end the program, so a failure to close is swallowed and the first error survives.
  ~CloseOnExit() {
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
    }
  }
  // A copy would close the same cursor a second time.
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  TDataCursor& FCursor;
};

}  // namespace

std::string TDataQuery::TargetTableName() const {
  // Both range tests depend on the order of the statement constants; a new constant placed inside
  // a range takes on its behaviour.
  if (FQueryType >= kStatementInsert && FQueryType <= kStatementDelete) {
    return FSourceTables.empty() ? std::string() : FSourceTables.front()->TableName();
  }
  if (FQueryType >= kStatementCreateTable && FQueryType <= kStatementDropIndex && FResultCursor != nullptr) {
    return FResultCursor->TableName();
  }
  return "";
}

// The result database and a cursor on the statement's table: exclusive,
// neither temporary nor a result set.
void TDataQuery::OpenTargetCursor() {
  OpenResultDirectory();
  FResultCursor->SetTemporary(false);
  FResultCursor->SetResultSet(false);
  // These settings are made while the cursor is still closed. Callers that need the table's
  // contents call OpenCursor afterwards; PrepareCreateTable does not open it.
  FResultCursor->SetExclusive(true);
}

// Checks the two counts passed in and, on every call, the key columns of the parsed indexes.
// Callers that don't know the table's counts yet pass 1 and 0, which satisfy the first two tests
// and leave only the key check at work.
void TDataQuery::CheckDefinitionBounds(size_t FieldCount, size_t SecondaryIndexCount) {
  const auto Raise = [&](uint16_t Code) {
    DataDirectory().DataEngine().RaiseError(
        Code, {.DatabaseName = FQueryStatement->ProperDataDirectoryName(), .TableName = FResultTableName});
  };
  if (FieldCount < 1 || FieldCount > kMaxFieldCount) Raise(NIMBRA_FLDLIMIT);
  if (SecondaryIndexCount > kMaxSecondaryIndexes) Raise(NIMBRA_INDEXLIMIT);
  // ResolveKeyField writes to KeyFields by key position without a test of its own, and the key
  // count is narrowed to eight bits, so this has to run before an index definition is made.
  for (const auto& Index : FCreateIndexes) {
    if (Index->FFieldsList.size() > kMaxKeyFields) Raise(NIMBRA_INDEXLIMIT);
  }
  if (FCreateTextIndex != nullptr && FCreateTextIndex->FFieldsList.size() > kMaxKeyFields) Raise(NIMBRA_INDEXLIMIT);
}

// Builds a column from the parsed item alone, for CREATE TABLE and for ADD. Unlike
// ReplaceColumnAttributes it ignores the Set flags, so a clause that was not written leaves the
// item's initial value in the definition.
TFieldDefinition TDataQuery::MakeFieldDefinition(const TCreateField& Item, uint16_t FieldNum) const {
  TFieldDefinition Definition;
  Definition.FieldNum = FieldNum;
  Definition.FieldName = Item.FFieldName.substr(0, kMaxNameLength);
  Definition.Description = Item.FDescription.substr(0, kMaxTextLength);
  Definition.DataType = Item.FDataType;
  Definition.SubType = Item.FSubType;
  if (HasLength(Item.FDataType)) Definition.Length = Item.FLength;
  if (Item.FDataType == kTypeBCD) Definition.Decimals = Item.FDecimals;
  Definition.Required = Item.FRequired;
  Definition.CharCase = Item.FCharCase;
  Definition.Minimum = Item.FMinimumValue.substr(0, kMaxTextLength);
  Definition.Maximum = Item.FMaximumValue.substr(0, kMaxTextLength);
  Definition.Default = Item.FDefaultValue.substr(0, kMaxTextLength);
  Definition.Compression = Item.FCompression;
  return Definition;
}

// Key column KeyPos of Item against Fields: a column's number, or RecordID
// and RecordHash while there is a column to compare with.
void TDataQuery::ResolveKeyField(const TCreateIndex& Item, size_t KeyPos, const std::vector<TFieldDefinition>& Fields,
                                 TIndexDefinition& Definition) const {
  const TCreateIndexField& Key = *Item.FFieldsList[KeyPos];
  uint16_t Number = 0;
  // Real columns are searched first, so a column that is itself named RecordID wins over the
  // built-in one. Number 0 can mean "not found" because new columns are numbered from 1.
  for (const TFieldDefinition& Field : Fields) {
    if (SameTextIgnoreCase(Field.FieldName, Key.FFieldName)) {
      Number = Field.FieldNum;
      break;
    }
  }
  if (Number == 0 && !Fields.empty() && SameTextIgnoreCase(Key.FFieldName, "RecordID")) Number = kRecordIDFieldNum;
  if (Number == 0 && !Fields.empty() && SameTextIgnoreCase(Key.FFieldName, "RecordHash")) Number = kRecordHashFieldNum;
  if (Number == 0) {
    // With a token the error points at the key column itself; without one, the position of the
    // whole index item has to do.
    if (Key.FExpressionTokens.get() != nullptr) Verifier().ExpectedExpressionError(Key.FExpressionTokens.get(), "column name");
    Verifier().GeneralError(Item.FLine, Item.FColumn, "Expected column name but instead found " + Key.FFieldName);
  }
  // The key holds the column's number, not its place in the list. A column moved or renamed by
  // ALTER TABLE keeps its number, so keys that refer to it stay valid.
  Definition.KeyFields[KeyPos] = Number;
  Definition.KeyDescendingFields[KeyPos] = Key.FDescending;
  // A summary over the key: for (b DESC, a) the per-column flags are true and false, and this one
  // is true.
  if (Key.FDescending) Definition.KeyDescending = true;
}

// Fields is the list the key names are looked up in: the new columns for CREATE TABLE, the open
// table's for CREATE INDEX, and the already altered ones for ALTER TABLE.
TIndexDefinition TDataQuery::MakeIndexDefinition(const TCreateIndex& Item,
                                                 const std::vector<TFieldDefinition>& Fields) const {
  TIndexDefinition Definition;
  Definition.IndexName = Item.FIndexName.substr(0, kMaxNameLength);
  Definition.KeyUnique = Item.FUnique;
  Definition.KeyCaseInsensitive = Item.FCaseInsensitive;
  Definition.KeyCompressionType = Item.FCompressionLevel;
  Definition.NoKeyStatistics = Item.FNoKeyStats;
  Definition.KeyFieldCount = static_cast<uint8_t>(Item.FFieldsList.size());
  for (size_t i = 0; i < Item.FFieldsList.size(); ++i) ResolveKeyField(Item, i, Fields, Definition);
  return Definition;
}

// Uses the ordinary path to resolve the key columns, then overwrites the rest. The order matters:
// a DESC in the column list is recorded first and cleared here. FCreateTextIndex must be set.
TIndexDefinition TDataQuery::MakeTextIndexDefinition(const std::vector<TFieldDefinition>& Fields) const {
  TIndexDefinition Definition = MakeIndexDefinition(*FCreateTextIndex, Fields);
  Definition.IndexName = "Sys Text";
  Definition.KeyCompressionType = icFull;
  Definition.NoKeyStatistics = true;
  Definition.KeyUnique = Definition.KeyCaseInsensitive = Definition.KeyDescending = false;
  Definition.KeyDescendingFields = {};
  return Definition;
}

// ---- CREATE TABLE and CREATE INDEX ---------------------------------------------------------

void TDataQuery::PrepareCreateTable() {
  // Cleared first so that preparing again does not add to the previous result.
  FFieldDefinitions.clear();
  FIndexDefinitions = {};
  FIndexCount = 0;
  OpenTargetCursor();
  // The index at position 0 does not count as secondary: three indexes pass 2. The test for an
  // empty list keeps the unsigned subtraction from wrapping around.
  CheckDefinitionBounds(FCreateFields.size(), FCreateIndexes.empty() ? 0 : FCreateIndexes.size() - 1);
  for (size_t i = 0; i < FCreateFields.size(); ++i) {
    // Columns come before indexes, because the keys below are resolved against this list.
    FFieldDefinitions.push_back(MakeFieldDefinition(*FCreateFields[i], static_cast<uint16_t>(i + 1)));
  }
  if (FCreateIndexes.empty()) FIndexDefinitions[0] = AutomaticPrimaryIndex();
  for (size_t i = 0; i < FCreateIndexes.size(); ++i) {
    FIndexDefinitions[i] = MakeIndexDefinition(*FCreateIndexes[i], FFieldDefinitions);
  }
  if (!FCreateIndexes.empty()) FIndexCount = static_cast<uint8_t>(FCreateIndexes.size() - 1);
  // The text index has a position of its own and is not part of FIndexCount.
  if (FCreateTextIndex != nullptr) FIndexDefinitions[kTextIndexPos] = MakeTextIndexDefinition(FFieldDefinitions);
}

void TDataQuery::PrepareCreateIndex() {
  FFieldDefinitions.clear();
  FIndexDefinitions = {};
  FIndexCount = 0;
  OpenTargetCursor();
  TDataCursor& Cursor = *FResultCursor;
  Cursor.SetSystemOpen(true);
  // Only the key column check matters here; the table's own counts play no part.
  CheckDefinitionBounds(1, 0);
  Cursor.OpenCursor(false, false);
  // Declared after OpenCursor, so it covers a failure in the column lookup below as well as the
  // normal end.
  CloseOnExit Close(Cursor);
  std::vector<TFieldDefinition> Columns;
  for (uint16_t Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) Columns.push_back(Cursor.GetFieldDefinitionByPos(Pos));
  // The new definition goes to position 0, since FIndexCount is still 0; the table's existing
  // indexes are not loaded.
  FIndexDefinitions[FIndexCount] = MakeIndexDefinition(*FCreateIndexes.front(), Columns);
}

// ---- ALTER TABLE ------------------------------------------------------------------------------

void TDataQuery::PrepareAlterTable() {
  FFieldDefinitions.clear();
  FIndexDefinitions = {};
  FIndexCount = 0;
  OpenTargetCursor();
  TDataCursor& Cursor = *FResultCursor;
  Cursor.SetSystemOpen(true);
  CheckDefinitionBounds(1, 0);  // key columns, before any is written
  // With IF EXISTS a missing table is no error: the flag is set and preparation ends before the
  // cursor is opened, with empty definitions.
  FAlterTableMissing = FOnlyIfExists && !FResultDataDirectory->DataTableExists(Cursor.TableName(), false, false);
  if (FAlterTableMissing) return;
  Cursor.OpenCursor(false, false);
  CloseOnExit Close(Cursor);
  TakeAlterTableOptions(Cursor);
  uint16_t MaxFieldNum = 0;
  // Hidden columns are not copied but do count for the highest number, so an added column cannot
  // take theirs: visible 1 and 2 with a hidden 5 make the next one 6.
  for (uint16_t Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
    const TFieldDefinition& Field = Cursor.GetPhysicalFieldDefinitionByPos(Pos);
    MaxFieldNum = std::max(MaxFieldNum, Field.FieldNum);
    if (!Field.Hidden) FFieldDefinitions.push_back(Field);
  }
  // Items run in written order, each on the result of the one before. Index actions follow later,
  // so a new key can name a column added in the same statement.
  for (const auto& Item : FCreateFields) ApplyColumnAction(*Item, MaxFieldNum);
  FIndexCount = Cursor.IndexCount();
  // FIndexCount leaves out position 0, hence the <=: a count of 2 copies positions 0, 1 and 2.
  for (uint8_t Pos = 0; Pos <= FIndexCount; ++Pos) FIndexDefinitions[Pos] = *Cursor.GetIndexDefinition(Pos);
  if (const TIndexDefinition* Text = Cursor.GetIndexDefinition(kTextIndexPos)) FIndexDefinitions[kTextIndexPos] = *Text;
  // Carried from item to item, so DROP PRIMARY KEY followed by ADD PRIMARY KEY passes while ADD on
  // its own is refused.
  bool PrimaryDropped = false;
  for (const auto& Item : FCreateIndexes) ApplyIndexAction(*Item, !Cursor.AutoPrimaryIndex(), PrimaryDropped);
  if (FCreateTextIndex != nullptr) {
    FIndexDefinitions[kTextIndexPos] = MakeTextIndexDefinition(FFieldDefinitions);
    FStructureAltered = true;
  }
  // The second check sees the final counts, which were unknown at the first: dropping every column
  // is caught here.
  CheckDefinitionBounds(FFieldDefinitions.size(), FIndexCount);
}

// An option not written takes the table's value; one written, and every
// text-index clause, alters the structure.
void TDataQuery::TakeAlterTableOptions(TDataCursor& Cursor) {
  const auto Take = [&](bool Set, auto& Value, auto Current) {
    if (Set) FStructureAltered = true;
    else Value = Current;
  };
  Take(FEncryptedSet, FEncrypted, Cursor.Encrypted());
  // The password shares the flag of the encryption option, so it is copied apart from Take and a
  // password written in the statement is kept.
  if (!FEncryptedSet) FEncryptionPassword = Cursor.Password();
  Take(FLocaleIDSet, FLocaleID, Cursor.LocaleID());
  Take(FIndexPageSizeSet, FIndexPageSize, Cursor.IndexPageSize());
  Take(FBlobBlockSizeSet, FBlobBlockSize, Cursor.BlobBlockSize());
  Take(FDescriptionSet, FDescription, Cursor.Description());
  Take(FUserMajorVersionSet, FUserMajorVersion, Cursor.UserMajorVersion());
  Take(FUserMinorVersionSet, FUserMinorVersion, Cursor.UserMinorVersion());
  if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) FStructureAltered = true;
}

// Gives a zero-based place in the list, or -1; upper and lower case are treated alike.
int32_t TDataQuery::FindFieldDefinition(const std::string& Name) const {
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (SameTextIgnoreCase(FFieldDefinitions[i].FieldName, Name)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TDataQuery::ApplyColumnAction(const TCreateField& Item, uint16_t& MaxFieldNum) {
  const int32_t Found = FindFieldDefinition(Item.FFieldName);
  const TExpToken* Token = Item.FExpressionTokens.get();
  if (Item.FAddField) {
    if (Found >= 0) {
      if (Item.FOnlyIfNotExists) return;
      Verifier().GeneralError(Token, "Duplicate " + Item.FFieldName + " column not allowed");
    }
    // MaxFieldNum is a reference, so further ADD items count on: from 3, two new columns get 4 and
    // 5. The number of a dropped column is not handed out again in this statement.
    TFieldDefinition Definition = MakeFieldDefinition(Item, ++MaxFieldNum);
    const size_t Count = FFieldDefinitions.size() + 1;
    // AT counts from 1; with three columns AT 2 gives index 1, while no AT or AT 9 gives index 3,
    // the end.
    const size_t At = Item.FAtPos >= 1 && Item.FAtPos <= Count ? Item.FAtPos - 1 : Count - 1;
    FFieldDefinitions.insert(FFieldDefinitions.begin() + static_cast<ptrdiff_t>(At), std::move(Definition));
    FStructureAltered = true;
    return;
  }
  if (Found < 0) {
    if (Item.FOnlyIfExists) return;
    Verifier().ExpectedExpressionError(Token, "column name");
  }
  if (Item.FDropField) {
    FFieldDefinitions.erase(FFieldDefinitions.begin() + Found);
    FStructureAltered = true;
    return;
  }
  size_t Pos = static_cast<size_t>(Found);
  // Here a position past the end is clamped: with three columns AT 9 means the last. The column is
  // taken out before it is put back, so To is its final place: a, b, c with a AT 3 becomes b, c,
  // a. AT with the column's present position changes nothing.
  if (Item.FAtPos != 0) {
    const size_t To = std::min<size_t>(Item.FAtPos, FFieldDefinitions.size()) - 1;
    TFieldDefinition Moved = std::move(FFieldDefinitions[Pos]);
    FFieldDefinitions.erase(FFieldDefinitions.begin() + static_cast<ptrdiff_t>(Pos));
    FFieldDefinitions.insert(FFieldDefinitions.begin() + static_cast<ptrdiff_t>(To), std::move(Moved));
    // A move on its own is a change of the structure too.
    if (To != Pos) FStructureAltered = true;
    Pos = To;
  }
  if (ReplaceColumnAttributes(Item, FFieldDefinitions[Pos])) FStructureAltered = true;
}

// Overwrites only what the item spells out and leaves the rest as stored. The result is true as
// soon as a clause was written, even if its value equals the old one.
bool TDataQuery::ReplaceColumnAttributes(const TCreateField& Item, TFieldDefinition& Definition) const {
  bool Changed = false;
  if (Item.FDataType != 0) {
    Definition.DataType = Item.FDataType;
    Definition.SubType = Item.FSubType;
    // A new type brings its own length and decimals; a value left from the old type must not
    // survive, so VARCHAR(20) turned into INTEGER ends with length 0.
    Definition.Length = HasLength(Item.FDataType) ? Item.FLength : 0;
    Definition.Decimals = Item.FDataType == kTypeBCD ? Item.FDecimals : 0;
    Changed = true;
  }
  const auto Replace = [&](bool Set, auto& Field, const auto& Value) {
    if (!Set) return;
    Field = Value;
    Changed = true;
  };
  Replace(!Item.FNewFieldName.empty(), Definition.FieldName, Item.FNewFieldName.substr(0, kMaxNameLength));
  Replace(Item.FDescriptionSet, Definition.Description, Item.FDescription.substr(0, kMaxTextLength));
  Replace(Item.FCharCaseSet, Definition.CharCase, Item.FCharCase);
  Replace(Item.FRequiredSet, Definition.Required, Item.FRequired);
  Replace(Item.FDefaultValueSet, Definition.Default, Item.FDefaultValue.substr(0, kMaxTextLength));
  Replace(Item.FMinimumValueSet, Definition.Minimum, Item.FMinimumValue.substr(0, kMaxTextLength));
  Replace(Item.FMaximumValueSet, Definition.Maximum, Item.FMaximumValue.substr(0, kMaxTextLength));
  Replace(Item.FCompressionSet, Definition.Compression, Item.FCompression);
  return Changed;
}

// Works on position 0 alone, so ADD, REDEFINE and DROP concern the primary index and leave the
// secondary ones untouched. An item without an action flag is skipped and does not mark the
// structure as altered.
void TDataQuery::ApplyIndexAction(const TCreateIndex& Item, bool UserPrimaryIndex, bool& PrimaryDropped) {
  if (!Item.FAddIndex && !Item.FRedefineIndex && !Item.FDropIndex) return;
  FStructureAltered = true;
  if (Item.FDropIndex) {
    FIndexDefinitions[0] = AutomaticPrimaryIndex();
    PrimaryDropped = true;
    return;
  }
  // ADD is allowed while the table has just the automatic index, or once an earlier item has
  // dropped the declared one; otherwise REDEFINE is required.
  if (Item.FAddIndex && UserPrimaryIndex && !PrimaryDropped) {
    Verifier().GeneralError(Item.FLine, Item.FColumn, "Cannot REDEFINE an existing primary index using the ADD keyword");
  }
  FIndexDefinitions[0] = MakeIndexDefinition(Item, FFieldDefinitions);
}

}  // namespace nimbra
