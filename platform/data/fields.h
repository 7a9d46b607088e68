// TFields: a dataset's fields in order. The list does not own the fields:
// each field belongs to its owner component and leaves the list when it is
// destroyed; the dataset frees the fields it still lists when it goes.
#pragma once

#include <string>
#include <vector>

namespace plat {

class TDataSet;
class TField;

class TFields {
 public:
  explicit TFields(TDataSet* dataset) : dataset_(dataset) {}

  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int index) const { return list_.at(static_cast<size_t>(index)); }
  // Case-insensitive (UTF-8) lookup; nullptr when missing.
  TField* FindField(const std::string& name) const;
  // As FindField; a missing name raises "Das Feld '%s' wurde nicht gefunden".
  TField& FieldByName(const std::string& name) const;
  // The data field with that FieldNo; missing raises the same error.
  TField& FieldByNumber(int field_no) const;
  int IndexOf(const TField* field) const;

  void Add(TField* field);
  void Remove(TField* field);
  std::vector<TField*>::const_iterator begin() const { return list_.begin(); }
  std::vector<TField*>::const_iterator end() const { return list_.end(); }

 private:
  TDataSet* dataset_;
  std::vector<TField*> list_;
};

}  // namespace plat
