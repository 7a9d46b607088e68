// TNIMBRATable: moving to another table component's record, the fields of a
// master/detail link, the text index's properties and the table's own field
// definitions.
#include <climits>
#include <cstdlib>
#include <memory>

#include "engine/components/dataset_texts.h"
#include "engine/components/engine_text.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_table.h"
#include "engine/core/data_directory.h"
#include "engine/util/paths.h"
#include "platform/data/database_error.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {

namespace {

constexpr int kDBFlagTextIndex = 3;
constexpr uint8_t kTextIndexPosition = 31;

// The folder's canonical path; the text itself when it cannot be resolved.
std::string CanonicalFolder(const std::string& Folder) {
  // realpath allocates its result with malloc, hence free as the deleter; it returns null when the
  // path cannot be resolved.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(Folder.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : Folder;
}

// An in-memory database has no folder to resolve, so names are compared without regard to case.
// Folders are resolved first, so "/data/./" and "/data" count as the same, and are then compared
// exactly.
bool SameDatabase(const TDataDirectory& A, const TDataDirectory& B) {
  if (IsMemoryDatabase(A.Directory()) || IsMemoryDatabase(B.Directory()))
    return plat::CompareTextUtf8(A.Directory(), B.Directory()) == 0;
  return CanonicalFolder(A.Directory()) == CanonicalFolder(B.Directory());
}

// Splits at semicolons and skips empty parts, so "A;;B" gives A and B. Blanks are not trimmed.
// Without a further semicolon, end becomes the text's length and start passes it, which ends the
// loop.
std::vector<plat::TField*> FieldsNamed(const plat::TDataSet& DataSet, const std::string& Names) {
  std::vector<plat::TField*> fields;
  size_t start = 0;
  while (start <= Names.size()) {
    const size_t end = std::min(Names.find(';', start), Names.size());
    const std::string name = Names.substr(start, end - start);
    if (!name.empty()) fields.push_back(&DataSet.FieldByName(name));
    start = end + 1;
  }
  return fields;
}

}  // namespace

// Moves this table to the other's current record. Both must be browsing, and both must be the same
// table of the same database, since a cursor position means nothing in another table.
void TNIMBRATable::GotoCurrent(TNIMBRATable& Table) {
  CheckBrowseMode();
  Table.CheckBrowseMode();
  // The handle checks come first because the later terms dereference them.
  const bool same = DBHandle() != nullptr && Table.DBHandle() != nullptr &&
                    SameDatabase(*DBHandle(), *Table.DBHandle()) &&
                    plat::CompareTextUtf8(Handle()->TableName(), Table.Handle()->TableName()) == 0;
  if (!same) plat::DatabaseError(dataset_texts::kIncompatibleTables, this);
  // The other cursor is brought to that component's current record before its position is taken
  // over.
  Table.UpdateCursorPos();
  Handle()->SetToDataCursor(*Table.Handle());
  DoBeforeScroll();
  Resync(true, true);
  DoAfterScroll();
}

// Both lists are emptied first, so they come back empty when there is no master link. The detail
// list holds the fields of the whole index in use, which may be more than the master fields.
void TNIMBRATable::GetDetailLinkFields(std::vector<plat::TField*>& MasterFields,
                                       std::vector<plat::TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  plat::TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || this->MasterFields().empty()) return;
  MasterFields = FieldsNamed(*source->DataSet(), this->MasterFields());
  UpdateIndexDefs();
  TNIMBRAIndexDef* index = nullptr;
  // Same choice as for the row order: the index by name, else one serving the field names, else
  // the primary.
  if (!IndexName().empty()) {
    index = FIndexDefs.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = FIndexDefs.GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < FIndexDefs.Count() && index == nullptr; ++i)
      if (FIndexDefs.Items(i)->Options() & plat::ixPrimary) index = FIndexDefs.Items(i);
  }
  if (index != nullptr) DetailFields = FieldsNamed(*this, index->Fields());
}

// ---- Text index ---------------------------------------------------------------------------

std::string TNIMBRATable::TextIndexFields() {
  std::string names;
  WithCursor(kDBFlagTextIndex, {.Open = true}, [&](TDataCursor& Cursor) {
    const TIndexDefinition* index = Cursor.GetIndexDefinition(kTextIndexPosition);
    // No definition in this slot means no text index, and the result stays empty.
    if (index == nullptr) return;
    // Bounded by the stored count and by the array's own size, whichever is smaller.
    for (uint8_t k = 0; k < index->KeyFieldCount && k < index->KeyFields.size(); ++k) {
      if (!names.empty()) names += ';';
      names += FromEngineText(Cursor.GetPhysicalFieldDefinitionByNumber(index->KeyFields[k]).FieldName);
    }
  });
  return names;
}

// Returns a list owned by this component and refilled on the next call; a caller who needs the
// words longer must copy them.
plat::TStrings& TNIMBRATable::TextIndexStopWords() {
  WithCursor(kDBFlagTextIndex, {.Open = true}, [&](TDataCursor& Cursor) {
    const TLocaleStringList& words = Cursor.TextStopWords();
    FTempStopWords.Clear();
    for (int i = 0; i < words.Count(); ++i) FTempStopWords.Add(FromEngineText(words.Strings(i)));
  });
  return FTempStopWords;
}

std::string TNIMBRATable::TextIndexSpaceChars() {
  std::string chars;
  WithCursor(kDBFlagTextIndex, {.Open = true},
             [&](TDataCursor& Cursor) { chars = FromEngineText(CharSetToStr(Cursor.TextSpaceChars())); });
  return chars;
}

std::string TNIMBRATable::TextIndexIncludeChars() {
  std::string chars;
  WithCursor(kDBFlagTextIndex, {.Open = true},
             [&](TDataCursor& Cursor) { chars = FromEngineText(CharSetToStr(Cursor.TextIncludeChars())); });
  return chars;
}

// ---- The table's own field definitions --------------------------------------------------------

void TNIMBRATable::ClearFieldDefs() {
  TNIMBRADBDataSet::ClearFieldDefs();
  FFieldDefs.Clear();
}

void TNIMBRATable::AddFieldDefinition(const TTranslatedField& Field) {
  TNIMBRADBDataSet::AddFieldDefinition(Field);
  // The base list still receives a field of unknown type; the table's own definitions leave it
  // out.
  if (Field.DataType == plat::ftUnknown) return;
  FFieldDefs.Add({.FieldNo = Field.FieldNo,
                  .Name = Field.Name,
                  .DataType = Field.DataType,
                  .Size = Field.Size,
                  .Required = Field.Required && Field.DataType != plat::ftAutoInc,
                  .DefaultValue = Field.DefaultValue,
                  .MinValue = Field.MinValue,
                  .MaxValue = Field.MaxValue,
                  .Description = Field.Description,
                  .CharCase = Field.CharCase,
                  .Compression = Field.Compression});
}

}  // namespace nimbra
