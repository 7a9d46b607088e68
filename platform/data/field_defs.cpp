/*
 * Keeps the lists of field and index definitions of a dataset and turns a field definition into a
 * live field. Setters that call Changed end up in OnUpdate, and both Add methods bracket their
 * setters with BeginUpdate and EndUpdate so listeners hear of a new definition once. Refreshing
 * runs the other way: the parameterless Update of each list asks the dataset to fill it, but only
 * while Updated is false.
 */
#include "platform/data/field_defs.h"

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"
#include "platform/rtl/text_compare.h"

namespace plat {

TDefCollection::TDefCollection(TDataSet* dataset, ItemFactory factory)
    : TOwnedCollection(dataset, std::move(factory)), dataset_(dataset) {}

TNamedItem* TDefCollection::FindByName(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : static_cast<TNamedItem*>(TCollection::Items(i));
}

// Names are unique without regard to case: a definition spelt exactly so is
// the one the case-insensitive search would find (see TFields::FindField).
int TDefCollection::IndexOf(const std::string& name) const {
  // The whole list is first searched by plain comparison, so a name spelt as defined needs no case
  // folding.
  for (int i = 0; i < Count(); ++i)
    if (static_cast<TNamedItem*>(TCollection::Items(i))->Name() == name) return i;
  for (int i = 0; i < Count(); ++i)
    if (SameText(static_cast<TNamedItem*>(TCollection::Items(i))->Name(), name)) return i;
  return -1;
}

std::vector<std::string> TDefCollection::GetItemNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < Count(); ++i) names.push_back(static_cast<TNamedItem*>(TCollection::Items(i))->Name());
  return names;
}

// Called by the collection base on a change. Listeners receive the list, not the changed item. The
// Update without parameters in the derived lists is a different function.
void TDefCollection::Update(TCollectionItem* item) {
  (void)item;
  if (OnUpdate) OnUpdate(*this);
}

// --- TFieldDef ---------------------------------------------------------------

TFieldDef::TFieldDef(TCollection* owner) : TNamedItem(owner) {}
// Defined here because the header only forward declares TFieldDefs where the unique_ptr member
// needs its deleter.
TFieldDef::~TFieldDef() = default;

void TFieldDef::SetDataType(TFieldType v) {
  data_type_ = v;
  Changed(false);
}

void TFieldDef::SetSize(int v) {
  // Checked before the assignment, so a refused size leaves the old one in place; 0 is accepted.
  if (v < 0) DatabaseError(db_texts::kInvalidFieldSize, DataSet());
  size_ = v;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes v) {
  attributes_ = v;
  Changed(false);
}

void TFieldDef::SetRequired(bool v) {
  SetAttributes(v ? (attributes_ | faRequired) : (attributes_ & ~faRequired));
}

bool TFieldDef::HasChildDefs() const { return child_defs_ && child_defs_->Count() > 0; }

TFieldDefs& TFieldDef::ChildDefs() {
  // The child list is created on first access and shares this definition's dataset. HasChildDefs
  // never creates it.
  if (!child_defs_) child_defs_ = std::make_unique<TFieldDefs>(DataSet());
  return *child_defs_;
}

TDataSet* TFieldDef::DataSet() const {
  // The cast yields nullptr both for a definition without a collection and for one in some other
  // kind of collection.
  auto* defs = dynamic_cast<TDefCollection*>(Collection());
  return defs ? defs->DataSet() : nullptr;
}

TField* TFieldDef::CreateField(TComponent* owner, const std::string& field_name) {
  TDataSet* ds = DataSet();
  // A dataset may choose its own field class; a definition without one falls back to the default
  // for the type.
  TFieldClass field_class = ds ? ds->GetFieldClass(data_type_) : DefaultFieldClass(data_type_);
  if (!field_class) DatabaseErrorFmt(db_texts::kUnknownFieldType, {Name()}, ds);
  TField* field = field_class(owner);
  // Any setter may throw, SetSize for instance, so the half-built field is deleted before the
  // error travels on.
  try {
    field->SetSize(size_);
    field->SetFieldName(field_name.empty() ? Name() : field_name);
    field->SetRequired(Required());
    field->SetReadOnly((attributes_ & faReadonly) != 0);
    if (internal_calc_) field->SetFieldKind(fkInternalCalc);
    if (auto* s = dynamic_cast<TStringField*>(field))
      s->SetFixedChar((attributes_ & faFixed) != 0 || data_type_ == ftFixedChar);
    // Done last, so the dataset receives a field whose name, size and kind are already set.
    if (ds) field->SetDataSet(ds);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// --- TFieldDefs --------------------------------------------------------------

TFieldDefs::TFieldDefs(TDataSet* dataset)
    : TDefCollection(dataset, [](TCollection* c) { return new TFieldDef(c); }) {}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError(db_texts::kFieldNameMissing, DataSet());
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetName(name);
    // Count already includes the new definition, so the first one gets 1.
    def->SetFieldNo(Count());
    def->SetDataType(type);
    def->SetSize(size);
    def->SetRequired(required);
  } catch (...) {
    // Deleting the definition also takes it out of the list; def is still nullptr if AddFieldDef
    // itself threw. EndUpdate must run on this path too, or the list would stay silent.
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  auto* def = static_cast<TFieldDef*>(FindByName(name));
  if (!def) DatabaseErrorFmt(db_texts::kFieldNotFound, {name}, DataSet());
  return def;
}

void TFieldDefs::Update() {
  if (DataSet() && !Updated()) DataSet()->InitFieldDefs();
}

// --- TIndexDef ---------------------------------------------------------------

void TIndexDef::SetFields(const std::string& v) {
  fields_ = v;
  Changed(false);
}

void TIndexDef::SetDescFields(const std::string& v) {
  desc_fields_ = v;
  // An empty text leaves the option as it is. A later SetOptions replaces the whole set, this flag
  // included.
  if (!v.empty()) options_ |= IndexOption(ixDescending);
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions v) {
  options_ = v;
  Changed(false);
}

// --- TIndexDefs --------------------------------------------------------------

TIndexDefs::TIndexDefs(TDataSet* dataset)
    : TDefCollection(dataset, [](TCollection* c) { return new TIndexDef(c); }) {}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  // IndexOf ignores case, so "byname" collides with "ByName".
  if (IndexOf(name) >= 0) DatabaseErrorFmt(db_texts::kDuplicateIndexName, {name}, DataSet());
  BeginUpdate();
  TIndexDef* def = nullptr;
  try {
    def = AddIndexDef();
    def->SetName(name);
    def->SetFields(fields);
    def->SetOptions(options);
  } catch (...) {
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(db_texts::kIndexNotFound, {name}, DataSet());
  return Items(i);
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool case_insensitive) {
  Update();
  auto usable = [&](TIndexDef* d) {
    if (HasOption(d->Options(), ixExpression)) return false;
    return !case_insensitive || HasOption(d->Options(), ixCaseInsensitive);
  };
  // Exact matches get a pass of their own, so that "NAME" wins over an earlier "Name;Date" when
  // "Name" is asked for.
  for (int i = 0; i < Count(); ++i)
    if (usable(Items(i)) && CompareTextUtf8(Items(i)->Fields(), fields) == 0) return Items(i);
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* d = Items(i);
    const std::string& f = d->Fields();
    if (!usable(d) || f.size() < fields.size()) continue;
    if (CompareTextUtf8(std::string_view(f).substr(0, fields.size()), fields) != 0) continue;
    // Looking for "Name", "Names" has 's' after the prefix and is passed over, while "Name;Date"
    // has ';' and matches.
    if (f.size() == fields.size() || f[fields.size()] == ';') return d;
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) {
  TIndexDef* d = GetIndexForFields(fields, false);
  if (!d) DatabaseErrorFmt(db_texts::kNoIndexForFields, {fields}, DataSet());
  return d;
}

void TIndexDefs::Update() {
  if (DataSet() && !Updated()) {
    DataSet()->UpdateIndexDefs();
  }
}

}  // namespace plat
