// TNIMBRATable's maintenance operations: create, delete, empty, rename,
// copy, optimise, verify, repair, upgrade, index add and delete.
#include <algorithm>

#include "engine/components/dataset_event_relays.h"
#include "engine/components/dataset_texts.h"
#include "engine/components/engine_text.h"
#include "engine/components/nimbra_table.h"
#include "engine/core/data_directory.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/expr/value_convert.h"
#include "engine/util/char_sets.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {

namespace texts = dataset_texts;

namespace {

// Limits in bytes of cp1252 text, where a character is one byte: 60 for names, 100 for
// descriptions, defaults, minima and maxima.
constexpr size_t kMaxNameBytes = 60;
constexpr size_t kMaxTextBytes = 100;
constexpr char kTextIndexName[] = "Sys Text";

// UTF-8 to cp1252, cut to the engine's limit after the conversion.
std::string EngineText(const std::string& Utf8, size_t Limit) {
  // Converting first matters for the count: "Größe" takes seven bytes in UTF-8 but five in cp1252.
  // It also means that the cut cannot split a character.
  std::string text = ToEngineText(Utf8);
  if (text.size() > Limit) text.resize(Limit);
  return text;
}

// The header settings, in the engine's text, into a new-table definition
// or alteration settings (which name them alike).
template <typename Target>
void CopyHeaderSettings(const TNIMBRATableSettings& Settings, Target& To) {
  // The password is converted but not cut to a limit, unlike the description.
  To.LocaleID = Settings.LocaleID;
  To.UserMajorVersion = Settings.UserMajorVersion;
  To.UserMinorVersion = Settings.UserMinorVersion;
  To.Encrypted = Settings.Encrypted;
  To.Password = ToEngineText(Settings.Password);
  To.Description = EngineText(Settings.Description, kMaxTextBytes);
  To.IndexPageSize = Settings.IndexPageSize;
  To.BlobBlockSize = Settings.BlobBlockSize;
  To.LastAutoIncID = Settings.LastAutoIncValue;
}

// Splits at semicolons, trims blanks and drops empty parts: "Menge; Id;" gives "Menge" and "Id".
// Field names here may therefore be typed with spaces after the separator.
std::vector<std::string> SplitFields(const std::string& Fields) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= Fields.size()) {
    const size_t end = std::min(Fields.find(';', start), Fields.size());
    std::string name = Fields.substr(start, end - start);
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

using plat::SameText;

}  // namespace

// ---- Definitions for the engine -----------------------------------------------------------

TIndexDefinition TNIMBRATable::BuildIndexDefinition(const TNIMBRAAddIndexValues& Values,
                                                    const std::vector<TFieldDefinition>& Fields) const {
  // Turns an index given by field names into one given by field numbers. The numbers in Fields
  // must already be assigned, because 0 stands for "not found" below; AlterTable and
  // CreateTableFiles therefore number their fields before they build indexes.
  TIndexDefinition d;
  d.IndexName = EngineText(Values.Name, kMaxNameBytes);
  d.KeyDescending = plat::HasOption(Values.Options, plat::ixDescending);
  d.KeyCaseInsensitive = plat::HasOption(Values.Options, plat::ixCaseInsensitive);
  d.KeyUnique = plat::HasOption(Values.Options, plat::ixUnique);
  d.KeyCompressionType = static_cast<uint8_t>(Values.Compression);
  d.NoKeyStatistics = Values.NoKeyStatistics;
  const std::vector<std::string> names = SplitFields(Values.Fields);
  for (const std::string& name : names) {
    // Names beyond the key's limit are dropped without an error.
    if (d.KeyFieldCount >= kMaxKeyFields) break;
    uint16_t number = 0;
    // These two names stand for numbers of their own and are tried first, so a table field of the
    // same name is not reached.
    if (SameText(name, "RecordID")) number = kRecordIDFieldNum;
    else if (SameText(name, "RecordHash")) number = kRecordHashFieldNum;
    for (const TFieldDefinition& f : Fields)
      if (number == 0 && SameText(FromEngineText(f.FieldName), name)) number = f.FieldNum;
    if (number == 0) plat::DatabaseErrorFmt("Das Feld '%s' wurde nicht gefunden", {name}, this);
    // Each name either adds one number or raises, so KeyFields[i] keeps matching names[i]; the
    // loop over the descending fields relies on that.
    d.KeyFields[d.KeyFieldCount++] = number;
  }
  // With fields "Menge;Id" and descending "Id", only entry 1 is marked. A descending name that is
  // not part of the key has no effect.
  const std::vector<std::string> descending = SplitFields(Values.DescFields);
  for (uint8_t i = 0; i < d.KeyFieldCount; ++i) {
    for (const std::string& name : descending)
      if (SameText(name, names[i])) d.KeyDescendingFields[i] = true;
  }
  return d;
}

// Translates the table's own definitions into the engine's, in list order. A field without a
// positive number gets 0, which the callers replace before use.
std::vector<TFieldDefinition> TNIMBRATable::BuildFieldDefinitions() {
  std::vector<TFieldDefinition> result;
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TNIMBRAFieldDef& f = *FFieldDefs.Items(i);
    TFieldDefinition d;
    d.FieldNum = static_cast<uint16_t>(f.FieldNo() > 0 ? f.FieldNo() : 0);
    d.FieldName = EngineText(f.Name(), kMaxNameBytes);
    const TEngineFieldType type = EngineFieldTypeOf(f.DataType());
    d.DataType = type.DataType;
    d.SubType = type.SubType;
    // Size has a different meaning by type: for text and byte fields it is the length, for BCD the
    // number of decimals. A GUID's length is fixed, whatever Size says, and the remaining types
    // take no length from it.
    switch (f.DataType()) {
      case plat::ftString:
      case plat::ftBytes:
      case plat::ftVarBytes:
      case plat::ftFixedChar:
      case plat::ftWideString: d.Length = static_cast<uint16_t>(f.Size()); break;
      case plat::ftBCD: d.Decimals = static_cast<uint8_t>(f.Size()); break;
      case plat::ftGuid: d.Length = 38; break;
      default: break;
    }
    d.Required = f.Required();
    d.Default = EngineText(f.DefaultValue, kMaxTextBytes);
    d.Minimum = EngineText(f.MinValue, kMaxTextBytes);
    d.Maximum = EngineText(f.MaxValue, kMaxTextBytes);
    d.Description = EngineText(f.Description, kMaxTextBytes);
    d.CharCase = static_cast<uint8_t>(f.CharCase);
    d.Compression = f.Compression;
    result.push_back(std::move(d));
  }
  return result;
}

// ---- Create and alter ---------------------------------------------------------------------------

TIndexSlots TNIMBRATable::BuildIndexSlots(const std::vector<TFieldDefinition>& Fields, const std::string& TextIndexFields,
                                          uint8_t& NumberOfIndexes) const {
  // The primary definition goes first; a second primary is refused.
  std::vector<const TNIMBRAIndexDef*> indexes;
  // Pointers are sorted rather than the definitions, so the component's own list keeps its order.
  for (int i = 0; i < FIndexDefs.Count(); ++i) indexes.push_back(FIndexDefs.Items(i));
  const auto is_primary = [](const TNIMBRAIndexDef* d) { return plat::HasOption(d->Options(), plat::ixPrimary); };
  if (indexes.size() > 1) {
    // The search starts at the second entry. A primary found there is an error if the first is
    // primary too; otherwise it is rotated to the front and the rest keep their order: [ByGroesse,
    // primary] becomes [primary, ByGroesse].
    const auto later = std::find_if(indexes.begin() + 1, indexes.end(), is_primary);
    if (later != indexes.end()) {
      if (is_primary(indexes.front())) DatabaseError(texts::kOnePrimaryIndex, this);
      std::rotate(indexes.begin(), later, later + 1);
    }
  }
  const bool has_primary = !indexes.empty() && is_primary(indexes.front());
  // Slot 0 belongs to the primary index. Without one it stays blank and the others begin at slot
  // 1.
  size_t slot = has_primary ? 0 : 1;
  // The sum is the slot after the last one filled: three secondary indexes use slots 1 to 3 and
  // give 4. It may reach the text index's slot but not pass it.
  if (indexes.size() + slot > kTextIndexPos) DatabaseError("Too many indexes", this);
  TIndexSlots slots{};
  for (const TNIMBRAIndexDef* d : indexes) {
    TNIMBRAAddIndexValues v{d->Name(), d->Fields(), d->Options(), d->DescFields(), d->Compression, d->NoKeyStatistics};
    slots[slot++] = BuildIndexDefinition(v, Fields);
  }
  // Counts the secondary indexes alone; a primary and one secondary give 1. The text index is not
  // counted either.
  NumberOfIndexes = static_cast<uint8_t>(has_primary ? indexes.size() - 1 : indexes.size());
  TNIMBRAAddIndexValues text{.Name = kTextIndexName, .Fields = TextIndexFields, .Compression = icFull,
                             .NoKeyStatistics = true};
  // Without fields the text index's slot stays blank.
  if (!TextIndexFields.empty()) slots[kTextIndexPos] = BuildIndexDefinition(text, Fields);
  return slots;
}

// Restructures the closed table to match the component's field and index definitions. A field's
// number ties it to the stored column, so a definition with a known number keeps its values even
// when its name, size or place in the list changes.
void TNIMBRATable::AlterTable(const TNIMBRATableSettings& Settings, bool SuppressBackups) {
  CheckInactive();
  TAlterTableSettings a;
  a.Fields = BuildFieldDefinitions();
  // New fields are numbered after the highest in use: 1, 2, 0 becomes 1, 2, 3. This must precede
  // BuildIndexSlots, which looks up names to get these numbers.
  uint16_t highest = 0;
  for (const TFieldDefinition& f : a.Fields) highest = std::max(highest, f.FieldNum);
  for (TFieldDefinition& f : a.Fields)
    if (f.FieldNum == 0) f.FieldNum = ++highest;
  a.Indexes = BuildIndexSlots(a.Fields, Settings.TextIndexFields, a.NumberOfIndexes);
  CopyHeaderSettings(Settings, a);
  // Declared out here because the settings keep only a pointer to it; it has to live until the
  // alteration below is done.
  plat::TStringList stop_words;
  if (Settings.TextIndexStopWords) {
    for (const std::string& w : *Settings.TextIndexStopWords) stop_words.Add(ToEngineText(w));
    a.TextStopWords = &stop_words;
  }
  a.TextSpaceChars = StrToCharSet(ToEngineText(Settings.TextIndexSpaceChars));
  a.TextIncludeChars = StrToCharSet(ToEngineText(Settings.TextIndexIncludeChars));
  a.SuppressBackups = SuppressBackups;
  // The engine is asked to report only if a handler is assigned.
  a.SendProgress = static_cast<bool>(OnAlterProgress);
  a.SendDataLost = static_cast<bool>(OnDataLost);
  a.ConvertValue = ConvertFieldData;
  WithClosedTable({.Exclusive = true}, [&](TDataCursor& c) {
    // The relays live as long as this block, so they exist while the cursor works and are gone
    // before it is given back.
    TProgressRelay progress(c, *this, OnAlterProgress);
    TDataLostRelay lost(c, *this, OnDataLost);
    c.AlterTable(a);
  });
  NamesChanged();
}

void TNIMBRATable::CreateTable(const TNIMBRATableSettings& Settings) {
  CheckInactive();
  CreateTableFiles(Settings);
}

// The work of CreateTable without its check for a closed component; CreateDesignTable calls it as
// well.
void TNIMBRATable::CreateTableFiles(const TNIMBRATableSettings& Settings) {
  // Without own definitions the general field definitions are copied in, and they remain in the
  // table's list afterwards.
  if (FFieldDefs.Count() == 0) {
    for (int i = 0; i < FieldDefs().Count(); ++i) FFieldDefs.AddFieldDef()->Assign(*FieldDefs().Items(i));
  }
  TNewTableDefinition definition;
  definition.FieldDefinitions = BuildFieldDefinitions();
  // A new table has no columns to match, so the fields are numbered 1 to n in list order and
  // earlier numbers are ignored. As in AlterTable, this comes before the indexes are built.
  for (size_t i = 0; i < definition.FieldDefinitions.size(); ++i)
    definition.FieldDefinitions[i].FieldNum = static_cast<uint16_t>(i + 1);
  definition.IndexDefinitions =
      BuildIndexSlots(definition.FieldDefinitions, Settings.TextIndexFields, definition.NumberOfIndexes);
  CopyHeaderSettings(Settings, definition);
  if (Settings.TextIndexStopWords) {
    std::vector<std::string> words;
    for (const std::string& w : *Settings.TextIndexStopWords) words.push_back(ToEngineText(w));
    definition.TextIndexStopWords = std::move(words);
  }
  definition.TextIndexSpaceChars = StrToCharSet(ToEngineText(Settings.TextIndexSpaceChars));
  definition.TextIndexIncludeChars = StrToCharSet(ToEngineText(Settings.TextIndexIncludeChars));
  WithTableFiles({.Exclusive = true, .Writable = true}, [&](TDataCursor& c) { c.CreateTable(definition); });
  NamesChanged();
}

// ---- The in-memory table of design time -------------------------------------------------------

bool TNIMBRATable::DesignMemoryTable() const {
  // Tests the handle before asking it, so without a connected database the answer is false.
  return IsDesigning() && DBHandle() != nullptr && DBHandle()->InMemory();
}

// A designer shows an in-memory table from its definitions alone: it is made
// when opened and goes again at the close. One that was there before is
// opened as it is and kept: its rows belong to whoever made it.
void TNIMBRATable::CreateDesignTable() {
  if (FFieldDefs.Count() == 0 && FieldDefs().Count() == 0) DatabaseError(texts::kDesignTableWithoutFields, this);
  try {
    CreateTableFiles({.UserMajorVersion = 1, .IndexPageSize = 4096, .BlobBlockSize = 512, .LastAutoIncValue = -1});
    // Reached only if the creation succeeded. A table that already existed raises, leaves the flag
    // false and so survives CloseCursor.
    FDesignTableCreated = true;
  } catch (...) {  // already there (or not creatable: the open reports it)
  }
}

void TNIMBRATable::DeleteDesignTable() {
  try {
    WithTableFiles({.Exclusive = true}, [](TDataCursor& c) { c.DeleteTable(); });
  } catch (...) {  // a table another component still holds stays
  }
}

void TNIMBRATable::CloseCursor() {
  // The flag is read and cleared before the base call, so a second close cannot delete again. The
  // deletion waits until the cursor is closed because it needs the table exclusively.
  const bool design_table = FDesignTableCreated;
  FDesignTableCreated = false;
  TNIMBRADBDataSet::CloseCursor();
  if (design_table) DeleteDesignTable();
}

// ---- Whole-table operations --------------------------------------------------------------------

void TNIMBRATable::DeleteTable() {
  WithClosedTable({.Exclusive = true}, [](TDataCursor& c) { c.DeleteTable(); });
}

// Unlike deleting or renaming, this also works while the component is open.
void TNIMBRATable::EmptyTable() {
  if (Active()) CheckBrowseMode();
  WithCursor(kDBFlagTableOp, {.Exclusive = true, .Open = true}, [](TDataCursor& c) { c.EmptyTable(); });
  if (Active()) {
    // The record buffers still hold rows that no longer exist; they are dropped before the linked
    // controls are told to redraw.
    ClearBuffers();
    DataEvent(plat::deDataSetChange);
  }
}

void TNIMBRATable::RenameTable(const std::string& NewTableName) {
  WithClosedTable({.Exclusive = true}, [&](TDataCursor& c) { c.RenameTable(ToEngineText(NewTableName)); });
  // Only after the engine has renamed the files; if that raises, the component keeps its old name.
  FTableName = NewTableName;
  NamesChanged();
}

// The indexes are copied in either case; CopyData decides whether the rows come along. The
// component may be open.
void TNIMBRATable::CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool CopyData) {
  WithCursor(kDBFlagTableOp, {.Open = true}, [&](TDataCursor& c) {
    TProgressRelay relay(c, *this, OnCopyProgress);
    TCopyTableOptions options{.CopyIndexes = true, .SendProgress = static_cast<bool>(OnCopyProgress),
                              .CopyData = CopyData};
    c.CopyTable(ToEngineText(NewDatabaseName), ToEngineText(NewTableName), options);
  });
}

// An empty index name is accepted. The backup files of the old state are kept unless
// SuppressBackups is set.
void TNIMBRATable::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups) {
  WithClosedTable({.Exclusive = true}, [&](TDataCursor& c) {
    TProgressRelay relay(c, *this, OnOptimizeProgress);
    c.OptimizeTable(ToEngineText(OptimizeIndexName), SuppressBackups, static_cast<bool>(OnOptimizeProgress));
  });
}

// Runs the repair routine in its verify-only mode, so both operations examine the table with the
// same code. True means no damage was found.
bool TNIMBRATable::VerifyTable() {
  bool sound = false;
  WithClosedTable({.Exclusive = true}, [&](TDataCursor& c) {
    TSteppedProgressRelay progress(c, *this, OnVerifyProgress);
    TLogRelay log(c, *this, OnVerifyLog);
    sound = c.RepairTable({.VerifyOnly = true, .SendProgress = static_cast<bool>(OnVerifyProgress),
                           .SendLog = static_cast<bool>(OnVerifyLog)});
  });
  return sound;
}

// The result describes the table as it was found: a damaged table that has just been repaired
// successfully still gives false. Call VerifyTable afterwards to learn the state reached.
bool TNIMBRATable::RepairTable(bool ForceIndexRebuild) {
  bool sound = false;
  WithClosedTable({.Exclusive = true}, [&](TDataCursor& c) {
    TSteppedProgressRelay progress(c, *this, OnRepairProgress);
    TLogRelay log(c, *this, OnRepairLog);
    sound = c.RepairTable({.SendProgress = static_cast<bool>(OnRepairProgress),
                           .SendLog = static_cast<bool>(OnRepairLog), .ForceIndexRebuild = ForceIndexRebuild});
  });
  return sound;
}

void TNIMBRATable::UpgradeTable() {
  WithClosedTable({.Exclusive = true}, [&](TDataCursor& c) {
    TSteppedProgressRelay progress(c, *this, OnUpgradeProgress);
    TLogRelay log(c, *this, OnUpgradeLog);
    c.UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  });
}

// ---- Indexes ----------------------------------------------------------------------------------

void TNIMBRATable::AddIndex(const TNIMBRAAddIndexValues& Values) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  // Works on a copy because a descending index without named fields is widened to all of its
  // fields: "Menge;Id" gives descending fields "Menge;Id".
  TNIMBRAAddIndexValues values = Values;
  if (plat::HasOption(values.Options, plat::ixDescending) && values.DescFields.empty()) values.DescFields = values.Fields;
  WithCursor(kDBFlagIndexDefs, {.Exclusive = true, .Open = true}, [&](TDataCursor& c) {
    // Names are looked up in the definitions the cursor reports, not in the component's own list,
    // which may be empty or already edited for a later alteration.
    const TIndexDefinition d = BuildIndexDefinition(values, c.FieldDefinitions());
    TProgressRelay progress(c, *this, OnIndexProgress);
    TDataLostRelay lost(c, *this, OnDataLost);
    const TIndexBuildOptions options{.SendProgress = static_cast<bool>(OnIndexProgress),
                                     .SendDataLost = static_cast<bool>(OnDataLost)};
    if (plat::HasOption(values.Options, plat::ixPrimary))
      c.AddPrimaryIndex(d, options);
    else
      c.AddSecondaryIndex(d, options);
  });
  NamesChanged();
}

// The open component may be sorted by the very index that goes. In that case, and if the index was
// chosen by name, it falls back to the primary order. The comparison ignores case, so "byname"
// matches "ByName".
void TNIMBRATable::DeleteIndex(const std::string& Name) {
  const bool own = Active();
  if (own) CheckBrowseMode();
  WithCursor(kDBFlagIndexDefs, {.Exclusive = true, .Open = true},
             [&](TDataCursor& c) { c.DeleteIndex(ToEngineText(Name)); });
  NamesChanged();
  if (own && !FFieldsIndex && SameText(FIndexName, Name)) {
    FIndexName.clear();
    SwitchToIndex("");
  }
}

void TNIMBRATable::DeleteAllIndexes() {
  const bool own = Active();
  if (own) CheckBrowseMode();
  WithCursor(kDBFlagIndexDefs, {.Exclusive = true, .Open = true}, [](TDataCursor& c) { c.DeleteAllIndexes(); });
  NamesChanged();
  // An order chosen by field names may have lost its index as well, so here both kinds of
  // selection are reset.
  if (own) {
    FIndexName.clear();
    FFieldsIndex = false;
    SwitchToIndex("");
  }
}

}  // namespace nimbra
