#include "platform/data/fields.h"

#include <algorithm>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"
#include "platform/rtl/text_compare.h"

namespace plat {

TField* TFields::FindField(const std::string& name) const {
  // Names are unique without regard to case, so a field spelt exactly so is
  // the one the case-insensitive search would find; most lookups spell it
  // so, and are spared the case folding of every name before it.
  for (TField* f : list_)
    if (f->FieldName() == name) return f;
  for (TField* f : list_)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField& TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(db_texts::kFieldNotFound, {name}, dataset_);
  return *f;
}

TField& TFields::FieldByNumber(int field_no) const {
  for (TField* f : list_)
    if (f->FieldNo() == field_no && field_no > 0) return *f;
  DatabaseErrorFmt(db_texts::kFieldNotFound, {std::to_string(field_no)}, dataset_);
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(list_.begin(), list_.end(), field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

void TFields::Add(TField* field) {
  if (!field->FieldName().empty() && FindField(field->FieldName()))
    DatabaseErrorFmt(db_texts::kDuplicateFieldName, {field->FieldName()}, dataset_);
  list_.push_back(field);
  if (dataset_) dataset_->DataEvent(deFieldListChange);
}

void TFields::Remove(TField* field) {
  auto it = std::find(list_.begin(), list_.end(), field);
  if (it == list_.end()) return;
  list_.erase(it);
  if (dataset_ && !dataset_->IsDestroying()) dataset_->DataEvent(deFieldListChange);
}

}  // namespace plat
