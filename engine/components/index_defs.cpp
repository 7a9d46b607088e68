/*
 * Holds index definitions as a named collection and picks the index that serves a given field
 * list. One stored text serves both as field list and as expression; the ixExpression option
 * decides which it is, and the setters keep that option and the descending fields consistent with
 * each other. The setters therefore depend on their order: fields, then descending fields, then
 * options. A lookup by fields first lets the dataset refresh the collection, while a lookup by
 * name takes the collection as it stands.
 */
#include "engine/components/index_defs.h"

#include "engine/components/collection_update.h"
#include "engine/components/nimbra_dataset.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {

using namespace plat;

namespace {

// The match must end at a whole field name. "Name;Date" begins with "Name" because the next
// character is ";", but "Names" does not, because an "s" follows.
bool BeginsWithFields(const std::string& IndexFields, const std::string& Fields) {
  if (IndexFields.size() < Fields.size()) return false;
  if (CompareTextUtf8(std::string_view(IndexFields).substr(0, Fields.size()), Fields) != 0) return false;
  return IndexFields.size() == Fields.size() || IndexFields[Fields.size()] == ';';
}

}  // namespace

// --- TNIMBRAIndexDef -----------------------------------------------------------

TNIMBRAIndexDef* TNIMBRAIndexDef::Create(TNIMBRAIndexDefs& Owner, const TNIMBRAIndexDefValues& Values) {
  auto* def = new TNIMBRAIndexDef(&Owner);
  def->SetName(Values.Name);
  // Written past the setters, so ixExpression in Values.Options survives and no option or
  // descending field is derived from another. Unlike Add, this does not look for a duplicate name.
  def->FFieldExpression = Values.Fields;
  def->FOptions = Values.Options;
  def->FDescFields = Values.DescFields;
  def->Compression = Values.Compression;
  def->NoKeyStatistics = Values.NoKeyStatistics;
  return def;
}

std::string TNIMBRAIndexDef::Fields() const { return HasOption(FOptions, ixExpression) ? std::string() : FFieldExpression; }

void TNIMBRAIndexDef::SetFields(const std::string& Value) {
  // Equal text alone is no reason to stop: writing "Z" to an index on the expression "Z" must
  // still turn it into an index on the field Z.
  if (Value == FFieldExpression && !HasOption(FOptions, ixExpression)) return;
  FOptions &= static_cast<TIndexOptions>(~IndexOption(ixExpression));
  FFieldExpression = Value;
  Changed(false);
}

void TNIMBRAIndexDef::SetDescFields(const std::string& Value) {
  if (Value == FDescFields) return;
  FDescFields = Value;
  // Only a non-empty list changes the option. Emptying the list leaves ixDescending as it was.
  if (!Value.empty()) FOptions |= IndexOption(ixDescending);
  Changed(false);
}

void TNIMBRAIndexDef::SetOptions(TIndexOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  // Fields() looks at FOptions, so the new options must be stored before this line. With fields
  // "X;Y" and no descending fields, setting ixDescending gives "X;Y"; for an expression index
  // Fields() is empty and so the list stays empty.
  if (HasOption(Value, ixDescending) && FDescFields.empty()) FDescFields = Fields();
  Changed(false);
}

std::string TNIMBRAIndexDef::DisplayName() const {
  if (Name().empty() && HasOption(FOptions, ixPrimary)) return "<Primary>";
  return Name();
}

void TNIMBRAIndexDef::Assign(const TIndexDef& Source) {
  // SetOptions comes after SetFields, which would otherwise clear ixExpression again. It also
  // follows SetDescFields, so that the list is filled from all fields only when the source names
  // none.
  InUpdate(Collection(), [&] {
    SetName(Source.Name());
    SetFields(Source.Fields());
    SetDescFields(Source.DescFields());
    SetOptions(Source.Options());
    Compression = icNone;
    NoKeyStatistics = false;
  });
}

void TNIMBRAIndexDef::Assign(const TNIMBRAIndexDef& Source) {
  InUpdate(Collection(), [&] {
    SetName(Source.Name());
    SetFields(Source.Fields());
    SetDescFields(Source.FDescFields);
    SetOptions(Source.FOptions);
    Compression = Source.Compression;
    NoKeyStatistics = Source.NoKeyStatistics;
  });
}

void TNIMBRAIndexDef::AssignTo(TIndexDef& Dest) const {
  InUpdate(Dest.Collection(), [&] {
    Dest.SetName(Name());
    Dest.SetFields(Fields());
    Dest.SetDescFields(FDescFields);
    Dest.SetOptions(FOptions);
  });
}

// --- TNIMBRAIndexDefs ----------------------------------------------------------

TNIMBRAIndexDefs::TNIMBRAIndexDefs(TNIMBRADataSet* DataSet)
    : TDefCollection(DataSet, [](TCollection* c) { return new TNIMBRAIndexDef(c); }) {}

TNIMBRAIndexDef* TNIMBRAIndexDefs::Add(const TNIMBRAIndexDefValues& Values) {
  // Checked before an item is created, so a refused name leaves the collection unchanged.
  if (IndexOf(Values.Name) >= 0) DatabaseErrorFmt(db_texts::kDuplicateIndexName, {Values.Name}, DataSet());
  TNIMBRAIndexDef* def = AddIndexDef();
  try {
    InUpdate(this, [&] {
      def->SetName(Values.Name);
      def->SetFields(Values.Fields);
      def->SetDescFields(Values.DescFields);
      TIndexOptions options = Values.Options;
      // SetOptions replaces the whole set. With DescFields "Q" and no ixDescending in
      // Values.Options, the option that SetDescFields has just added would be lost without this
      // merge.
      if (HasOption(def->Options(), ixDescending)) options |= IndexOption(ixDescending);
      def->SetOptions(options);
      def->Compression = Values.Compression;
      def->NoKeyStatistics = Values.NoKeyStatistics;
    });
  } catch (...) {
    // The item joined the collection before its values were set, so a failing setter must not
    // leave it there half filled.
    delete def;
    throw;
  }
  return def;
}

TNIMBRAIndexDef* TNIMBRAIndexDefs::Find(const std::string& Name) const {
  const int i = IndexOf(Name);
  if (i < 0) DatabaseErrorFmt(db_texts::kIndexNotFound, {Name}, DataSet());
  return Items(i);
}

TNIMBRAIndexDef* TNIMBRAIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) {
  Update();
  auto usable = [&](const TNIMBRAIndexDef* d) {
    if (HasOption(d->Options(), ixExpression)) return false;
    return !CaseInsensitive || HasOption(d->Options(), ixCaseInsensitive);
  };
  // The exact pass runs over the whole collection before any prefix counts, so a later index on
  // "Stadt" wins over an earlier one on "Stadt;PLZ".
  for (int i = 0; i < Count(); ++i)
    if (usable(Items(i)) && CompareTextUtf8(Items(i)->Fields(), Fields) == 0) return Items(i);
  for (int i = 0; i < Count(); ++i)
    if (usable(Items(i)) && BeginsWithFields(Items(i)->Fields(), Fields)) return Items(i);
  return nullptr;
}

TNIMBRAIndexDef* TNIMBRAIndexDefs::FindIndexForFields(const std::string& Fields) {
  // Passing false sets no condition on case, so case-insensitive indexes can be found as well.
  TNIMBRAIndexDef* d = GetIndexForFields(Fields, false);
  if (!d) DatabaseErrorFmt(db_texts::kNoIndexForFields, {Fields}, DataSet());
  return d;
}

void TNIMBRAIndexDefs::Update() {
  // Without a dataset there is nothing to refresh, and the collection keeps the definitions added
  // by hand.
  if (DataSet()) DataSet()->UpdateIndexDefs();
}

}  // namespace nimbra
