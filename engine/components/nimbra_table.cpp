/*
 * Implements a dataset over one engine table, turning its name, mode and index properties into
 * engine cursors. CreateHandle builds the cursor an open table keeps; definitions, header values
 * and transfers go through WithCursor, which borrows that cursor or makes a short-lived one. Names
 * are UTF-8 here and are converted to engine text at the cursor boundary. FIndexName holds either
 * an index name or a field list, FFieldsIndex says which, and ResolveIndexName turns the pair into
 * the engine's index name. Index definitions are cached until NamesChanged, which runs when the
 * table name changes and at each open.
 */
#include "engine/components/nimbra_table.h"

#include <algorithm>

#include "engine/components/dataset_texts.h"
#include "engine/components/engine_instance.h"
#include "engine/components/engine_text.h"
#include "engine/components/nimbra_database.h"
#include "engine/core/data_directory.h"
#include "platform/data/database_error.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace texts = dataset_texts;

namespace {


// Lets SetTableName look for a single kind of separator: "lager\Kunden" becomes "lager/Kunden".
std::string SlashesOnly(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\\', '/');
  return Text;
}

// The name of an index key field: the definition's name, or the implicit
// record ID and hash; empty for a number beyond the fields.
std::string KeyFieldName(uint16_t Number, const std::vector<TFieldDefinition>& Fields) {
  if (Number == kRecordIDFieldNum) return "RecordID";
  if (Number == kRecordHashFieldNum) return "RecordHash";
  for (const TFieldDefinition& f : Fields)
    if (f.FieldNum == Number) return FromEngineText(f.FieldName);
  return {};
}

// Builds the semicolon list used for index definitions. With the keys Name ascending and Datum
// descending it gives "Name;Datum", or just "Datum" when DescendingOnly is set.
std::string JoinKeyFields(const TIndexDefinition& Index, const std::vector<TFieldDefinition>& Fields,
                          bool DescendingOnly) {
  std::string result;
  // The second bound keeps the loop inside the key arrays even if the stored count is larger than
  // they are.
  for (uint8_t i = 0; i < Index.KeyFieldCount && i < kMaxKeyFields; ++i) {
    if (DescendingOnly && !Index.KeyDescendingFields[i]) continue;
    const std::string name = KeyFieldName(Index.KeyFields[i], Fields);
    // A number without a known field is left out, so the list can have fewer entries than the
    // index has keys.
    if (name.empty()) continue;
    if (!result.empty()) result += ';';
    result += name;
  }
  return result;
}

void CloseQuietly(TDataCursor& Cursor) {
  try {
    Cursor.CloseCursor(true);
  } catch (...) {
    // The cursor is freed whatever its close reported; the caller's error, if
    // any, is the one that counts.
  }
}

}  // namespace

TNIMBRATable::TNIMBRATable(plat::TComponent* Owner)
    : TNIMBRADBDataSet(Owner), FFieldDefs(this), FIndexDefs(this) {
  // A new master record moves the range and with it the cursor, so a pending edit has to be
  // settled first.
  FMasterLink.OnMasterChange = [this](plat::TMasterDataLink&) {
    CheckBrowseMode();
    ApplyLinkRange();
  };
  FMasterLink.OnMasterDisable = [this](plat::TMasterDataLink&) { CancelRange(); };
}

TNIMBRATable::~TNIMBRATable() {
  // The table is closed here and not left to the base, because virtual calls from a base
  // destructor no longer reach this class's overrides.
  Destroying();
  try {
    Close();
  } catch (...) {
    // A failing close must not escape a destructor; the base frees the cursor.
  }
}

// ---- Names and modes -------------------------------------------------------------------

void TNIMBRATable::SetTableName(const std::string& Value) {
  std::string name = SlashesOnly(Value);
  // While loading, the name is stored with only its slashes converted: no state check, no folder
  // split and no notification.
  if (IsLoading()) {
    FTableName = name;
    return;
  }
  if (name == FTableName) return;
  CheckInactive();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    // Splits off the folder: "/data/lager/Kunden" sets the database to "/data/lager" and the table
    // to "Kunden". For "/Kunden" the part before the slash is empty, so the root is given
    // explicitly.
    SetDatabaseName(slash == 0 ? std::string("/") : name.substr(0, slash));
    name = name.substr(slash + 1);
  }
  FTableName = name;
  NamesChanged();
  DataEvent(plat::dePropertyChange);
}

void TNIMBRATable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

void TNIMBRATable::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

std::string TNIMBRATable::EngineVersion() const { return kEngineVersion; }

std::string TNIMBRATable::FullTableName() {
  CheckActive();
  std::string folder = Directory().Directory();
  // The empty test must come first, since back() on an empty string is undefined. A folder that
  // already ends in a slash, such as "/", does not get a second one.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + FTableName;
}

// Marks the cached index definitions as stale in both places that track them. The old entries stay
// until ReadIndexDefinitions replaces them.
void TNIMBRATable::NamesChanged() {
  FIndexDefsUpdated = false;
  FIndexDefs.SetUpdated(false);
}

std::string TNIMBRATable::EngineTableName() const { return ToEngineText(FTableName); }

bool TNIMBRATable::GetCanModify() { return TNIMBRADBDataSet::GetCanModify() && !FReadOnly; }

// ---- Cursors ------------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TNIMBRATable::NewCursor(TTempCursorMode Mode) {
  // Name and modes are set before the cursor is opened, because the open has to use them. With
  // Mode.Open false the cursor is returned unopened.
  auto cursor = std::make_unique<TDataCursor>(Directory(), false);
  cursor->SetTableName(EngineTableName());
  cursor->SetExclusive(Mode.Exclusive);
  // A writable request overrides the table's own read-only setting for this one cursor.
  cursor->SetReadOnly(Mode.Writable ? false : FReadOnly);
  if (Mode.Open) cursor->OpenCursor(false, false);
  return cursor;
}

// Runs Step on the table's open cursor if there is one, otherwise on a temporary cursor. The flag
// hold lasts until this method returns or throws, so it covers the step and the close.
void TNIMBRATable::WithCursor(int Flag, TTempCursorMode Mode, const TCursorStep& Step) {
  if (FTableName.empty()) DatabaseError(texts::kMissingTableName, this);
  TDBFlagHold hold(*this, Flag);
  // The borrowed cursor stays open afterwards, and Mode has no effect on it: the step gets the
  // modes the table was opened with.
  if (Handle() != nullptr) return Step(*Handle());
  std::unique_ptr<TDataCursor> cursor = NewCursor(Mode);
  try {
    Step(*cursor);
  } catch (...) {
    // A second error from closing must not replace the one the step raised.
    CloseQuietly(*cursor);
    throw;
  }
  // After a successful step, an error from the close does reach the caller.
  cursor->CloseCursor(true);
}

void TNIMBRATable::WithClosedTable(TTempCursorMode Mode, const TCursorStep& Step) {
  CheckInactive();
  WithTableFiles(Mode, Step);
}

// Unlike WithCursor, this does not look at Handle(): Step gets a cursor of its own, and an
// unopened one whatever Mode.Open says. Close errors are dropped even after a successful step.
void TNIMBRATable::WithTableFiles(TTempCursorMode Mode, const TCursorStep& Step) {
  if (FTableName.empty()) DatabaseError(texts::kMissingTableName, this);
  TDBFlagHold hold(*this, kDBFlagTableOp);
  Mode.Open = false;
  std::unique_ptr<TDataCursor> cursor = NewCursor(Mode);
  try {
    Step(*cursor);
  } catch (...) {
    CloseQuietly(*cursor);
    throw;
  }
  CloseQuietly(*cursor);
}

// Builds the cursor for an opening dataset and passes its ownership to the caller. Until release()
// the unique_ptr holds it, so an error while reading definitions or choosing the index still frees
// it.
TDataCursor* TNIMBRATable::CreateHandle() {
  if (FTableName.empty()) DatabaseError(texts::kMissingTableName, this);
  if (DesignMemoryTable()) CreateDesignTable();
  NamesChanged();
  std::unique_ptr<TDataCursor> cursor = NewCursor({.Exclusive = FExclusive, .Open = true});
  // The property takes over the mode the cursor really has, so GetCanModify and later temporary
  // cursors go by that and not by what was asked for.
  FReadOnly = cursor->ReadOnly();
  // A field list can only be matched against definitions, and NamesChanged has just marked them
  // stale. A plain index name needs no definitions, so the read is skipped.
  if (FFieldsIndex && !FIndexName.empty()) ReadIndexDefinitions(*cursor);
  const std::string index = ResolveIndexName();
  if (!index.empty()) cursor->SetIndexName(index);
  return cursor.release();
}

void TNIMBRATable::CursorOpened() {
  // Validates IndexFieldNames against the definitions read at the open.
  ResolveIndexName();
  // The link range works on the open cursor, so it cannot be set any earlier than this.
  if (MasterLinked()) ApplyLinkRange();
}

// ---- Definitions -----------------------------------------------------------------------------

void TNIMBRATable::InternalInitFieldDefs() {
  if (Handle() != nullptr) {
    TNIMBRADBDataSet::InternalInitFieldDefs();
  } else {
    TTempCursorMode mode{.Open = true};
    WithCursor(kDBFlagFieldDefs, mode, [&](TDataCursor& Cursor) {
      // Lends the temporary cursor to the base class, which works through the dataset's handle. It
      // must be taken back on success and on error, since WithCursor destroys the cursor and
      // FHandle would dangle.
      FHandle = &Cursor;
      try {
        TNIMBRADBDataSet::InternalInitFieldDefs();
      } catch (...) {
        FHandle = nullptr;
        throw;
      }
      FHandle = nullptr;
    });
  }
}

void TNIMBRATable::UpdateIndexDefs() {
  if (FIndexDefsUpdated) return;
  WithCursor(kDBFlagIndexDefs, {.Open = true}, [&](TDataCursor& Cursor) { ReadIndexDefinitions(Cursor); });
}

void TNIMBRATable::ReadIndexDefinitions(TDataCursor& Cursor) {
  const std::vector<TFieldDefinition>& fields = Cursor.FieldDefinitions();
  FIndexDefs.Clear();
  // Position 0 is the primary index and is not part of IndexCount, hence the <=: with two further
  // indexes the loop visits 0, 1 and 2.
  for (int pos = 0; pos <= Cursor.IndexCount(); ++pos) {
    const TIndexDefinition* d = Cursor.GetIndexDefinition(static_cast<uint8_t>(pos));
    // Positions without a definition or without key fields, possibly including the primary one,
    // produce no entry.
    if (d == nullptr || d->KeyFieldCount == 0) continue;
    TNIMBRAIndexDefValues v;
    v.Name = FromEngineText(d->IndexName);
    v.Fields = JoinKeyFields(*d, fields, false);
    v.DescFields = JoinKeyFields(*d, fields, true);
    if (pos == 0) v.Options |= plat::IndexOption(plat::ixPrimary);
    if (d->KeyDescending) v.Options |= plat::IndexOption(plat::ixDescending);
    if (d->KeyCaseInsensitive) v.Options |= plat::IndexOption(plat::ixCaseInsensitive);
    if (d->KeyUnique) v.Options |= plat::IndexOption(plat::ixUnique);
    v.Compression = static_cast<TIndexCompression>(d->KeyCompressionType);
    v.NoKeyStatistics = d->NoKeyStatistics;
    TNIMBRAIndexDef::Create(FIndexDefs, v);
  }
  // Set only after the whole loop, so a read that fails halfway leaves the cache stale and the
  // next request reads again.
  FIndexDefs.SetUpdated(true);
  FIndexDefsUpdated = true;
}

void TNIMBRATable::GetIndexNames(plat::TStrings& List) {
  // Runs before the list is cleared, so a failed read leaves the caller's list as it was.
  UpdateIndexDefs();
  List.Clear();
  for (const std::string& name : FIndexDefs.GetItemNames()) List.Add(name);
}

// ---- Index selection ---------------------------------------------------------------------------

std::string TNIMBRATable::ResolveIndexName() {
  // A plain index name is only converted, without checking that it exists. An empty field list
  // gives an empty result, and any other one is looked up in the definitions, which must have been
  // read by then.
  if (!FFieldsIndex) return ToEngineText(FIndexName);
  if (FIndexName.empty()) return {};
  return ToEngineText(FIndexDefs.FindIndexForFields(FIndexName)->Name());
}

void TNIMBRATable::SetIndexName(const std::string& Value) { SwitchIndex(Value, false); }

void TNIMBRATable::SetIndexFieldNames(const std::string& Value) { SwitchIndex(Value, true); }

// Common path of both index properties. On a closed table the values are only stored and get
// checked at the next open; on an open table the switch happens at once.
void TNIMBRATable::SwitchIndex(const std::string& Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  // Both parts are compared, because the same text can be an index name in one mode and a field
  // list in the other.
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    const std::string saved = FIndexName;
    const bool saved_mode = FFieldsIndex;
    // The new values go in before the switch because ResolveIndexName reads them from the fields;
    // if anything below throws, the old pair is put back together.
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    try {
      if (FieldsIndex) UpdateIndexDefs();
      SwitchToIndex(FromEngineText(ResolveIndexName()));
      // A range belongs to the key fields of one index, so the master link has to set it again for
      // the new one.
      if (MasterLinked()) ApplyLinkRange();
    } catch (...) {
      FIndexName = saved;
      FFieldsIndex = saved_mode;
      throw;
    }
    return;
  }
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
}

int TNIMBRATable::IndexFieldCount() {
  if (Handle() == nullptr) return 0;
  return Handle()->KeyFieldCount();
}

plat::TField* TNIMBRATable::IndexFields(int Index) {
  // A closed table has an index field count of 0, so this check also stops every call that would
  // otherwise use a null handle below.
  if (Index < 0 || Index >= IndexFieldCount()) DatabaseError(texts::kFieldIndexOutOfRange, this);
  const TIndexDefinition* d = Handle()->GetIndexDefinition(Handle()->IndexPos());
  const uint16_t number = d->KeyFields[static_cast<size_t>(Index)];
  for (plat::TField* f : Fields())
    if (f->FieldNo() == number) return f;
  // The key may be a field the dataset does not hold, or the implicit record ID. The error then
  // names it, for example "RecordID".
  std::string name = KeyFieldName(number, Handle()->FieldDefinitions());
  plat::DatabaseErrorFmt(texts::kCannotAccessIndexField, {name}, this);
}

// ---- Table and header properties --------------------------------------------------------------

bool TNIMBRATable::Exists() {
  // An open table must exist, so no lookup is needed. An empty name answers false here, where
  // WithCursor would raise an error.
  if (Active()) return true;
  if (FTableName.empty()) return false;
  TDBFlagHold hold(*this, kDBFlagTableOp);
  return Directory().DataTableExists(EngineTableName(), false, false);
}

// Reads one header value, through the open cursor or through a temporary one that is not opened.
// The value is copied out because a temporary cursor is gone once WithCursor returns.
template <typename Result, typename Get>
Result TNIMBRATable::ReadHeader(Get&& Getter) {
  Result value{};
  WithCursor(kDBFlagTableOp, {.Open = false}, [&](TDataCursor& Cursor) { value = Getter(Cursor); });
  return value;
}

std::string TNIMBRATable::VersionNum() {
  return ReadHeader<std::string>([](TDataCursor& Cursor) { return Cursor.VersionNum(); });
}

uint16_t TNIMBRATable::UserMajorVersion() {
  return ReadHeader<uint16_t>([](TDataCursor& Cursor) { return Cursor.UserMajorVersion(); });
}

uint16_t TNIMBRATable::UserMinorVersion() {
  return ReadHeader<uint16_t>([](TDataCursor& Cursor) { return Cursor.UserMinorVersion(); });
}

int32_t TNIMBRATable::LocaleID() {
  return ReadHeader<int32_t>([](TDataCursor& Cursor) { return Cursor.LocaleID(); });
}

bool TNIMBRATable::Encrypted() {
  return ReadHeader<bool>([](TDataCursor& Cursor) { return Cursor.Encrypted(); });
}

std::string TNIMBRATable::Password() {
  return ReadHeader<std::string>([](TDataCursor& Cursor) { return FromEngineText(Cursor.Password()); });
}

std::string TNIMBRATable::Description() {
  return ReadHeader<std::string>([](TDataCursor& Cursor) { return FromEngineText(Cursor.Description()); });
}

double TNIMBRATable::LastUpdated() {
  return ReadHeader<double>([](TDataCursor& Cursor) { return Cursor.LastUpdated(); });
}

int32_t TNIMBRATable::IndexPageSize() {
  return ReadHeader<int32_t>([](TDataCursor& Cursor) { return Cursor.IndexPageSize(); });
}

int32_t TNIMBRATable::BlobBlockSize() {
  return ReadHeader<int32_t>([](TDataCursor& Cursor) { return Cursor.BlobBlockSize(); });
}

int32_t TNIMBRATable::LastAutoIncValue() {
  return ReadHeader<int32_t>([](TDataCursor& Cursor) { return Cursor.LastAutoIncID(); });
}


int32_t TNIMBRATable::PhysicalRecordCount() {
  // Unlike the header values above, this needs an open table and raises an error on a closed one.
  CheckActive();
  return Handle()->TotalRecordCount();
}

int64_t TNIMBRATable::TableSize() {
  CheckActive();
  return Handle()->TableSize();
}

bool TNIMBRATable::Ranged() { return Handle() != nullptr && Handle()->RangeInEffect(); }

// ---- Locks ---------------------------------------------------------------------------------------

void TNIMBRATable::LockTable() {
  CheckActive();
  Handle()->LockTable();
}

void TNIMBRATable::UnlockTable() {
  CheckActive();
  Handle()->UnlockTable();
}

bool TNIMBRATable::RecordIsLocked() {
  CheckActive();
  // The engine cursor may stand on another record than the dataset's current one, so it is moved
  // there before the lock is queried.
  UpdateCursorPos();
  return Handle()->RecordIsLocked();
}

bool TNIMBRATable::TableIsLocked() { return Handle() != nullptr && Handle()->TableIsLocked(); }

// A closed table answers false and raises no error, so callers cannot tell it apart from a
// semaphore that was not obtained.
bool TNIMBRATable::LockSemaphore(int32_t Value) { return Handle() != nullptr && Handle()->LockSemaphore(Value); }

bool TNIMBRATable::UnlockSemaphore(int32_t Value) { return Handle() != nullptr && Handle()->UnlockSemaphore(Value); }

// ---- Import, export, streams ------------------------------------------------------------------------

void TNIMBRATable::ImportTable(const TDataSetTransferOptions& Options) {
  // As with the other three transfers, an open table lends its own cursor. For a closed one a
  // temporary cursor is opened, and an error from closing it is reported too.
  WithCursor(kDBFlagTableOp, {.Open = true}, [&](TDataCursor& c) { ImportFromFile(c, Options); });
}

void TNIMBRATable::ExportTable(const TDataSetTransferOptions& Options) {
  WithCursor(kDBFlagTableOp, {.Open = true}, [&](TDataCursor& c) { ExportToFile(c, Options); });
}

void TNIMBRATable::LoadFromStream(plat::TStream& Stream) {
  WithCursor(kDBFlagTableOp, {.Open = true}, [&](TDataCursor& c) { LoadCursorFromStream(c, Stream); });
}

void TNIMBRATable::SaveToStream(plat::TStream& Stream) {
  WithCursor(kDBFlagTableOp, {.Open = true}, [&](TDataCursor& c) { SaveCursorToStream(c, Stream); });
}

}  // namespace nimbra
