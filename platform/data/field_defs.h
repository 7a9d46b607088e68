// Field and index definitions: what a dataset's storage holds, as opposed to
// the fields that show it.
//
// TDefCollection is the common base: it belongs to a dataset, knows whether
// it is up to date (Updated) and reports every change through OnUpdate.
// TFieldDefs::Update and TIndexDefs::Update ask the dataset to refresh them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/collection.h"

namespace plat {

class TDataSet;
class TField;
class TFieldDefs;

class TDefCollection : public TOwnedCollection {
 public:
  TDefCollection(TDataSet* dataset, ItemFactory factory);
  TDataSet* DataSet() const { return dataset_; }
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }
  // Case-insensitive (UTF-8) name lookup; nullptr when missing.
  TNamedItem* FindByName(const std::string& name) const;
  int IndexOf(const std::string& name) const;
  std::vector<std::string> GetItemNames() const;

  std::function<void(TDefCollection&)> OnUpdate;

 protected:
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* dataset_;
  bool updated_ = false;
};

class TFieldDef : public TNamedItem {
 public:
  explicit TFieldDef(TCollection* owner);
  ~TFieldDef() override;

  int FieldNo() const { return field_no_; }
  void SetFieldNo(int v) { field_no_ = v; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType v);
  int Size() const { return size_; }
  void SetSize(int v);
  int Precision() const { return precision_; }
  void SetPrecision(int v) { precision_ = v; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes v);
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool v);
  bool InternalCalcField() const { return internal_calc_; }
  void SetInternalCalcField(bool v) { internal_calc_ = v; }
  bool HasChildDefs() const;
  TFieldDefs& ChildDefs();
  // The dataset of the collection (nullptr outside one).
  TDataSet* DataSet() const;

  // Creates the field for this definition: owner, field name (the given
  // name, else the definition's), size, Required and ReadOnly from the
  // attributes, dataset. A type without a field class raises
  // "Typ für Feld '%s' ist unbekannt".
  TField* CreateField(TComponent* owner, const std::string& field_name = {});

 private:
  int field_no_ = 0;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  TFieldAttributes attributes_ = 0;
  bool internal_calc_ = false;
  std::unique_ptr<TFieldDefs> child_defs_;
};

class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* dataset);

  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  // A new definition; an empty name raises "Feldname fehlt". FieldNo is the
  // definition's position (1-based).
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  TFieldDef* Find(const std::string& name) const;
  // Refreshes the definitions from the dataset when they are not up to date.
  void Update();
};

class TIndexDef : public TNamedItem {
 public:
  explicit TIndexDef(TCollection* owner) : TNamedItem(owner) {}

  const std::string& Fields() const { return fields_; }
  void SetFields(const std::string& v);
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(const std::string& v);
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(const std::string& v) { case_ins_fields_ = v; }
  const std::string& Expression() const { return expression_; }
  void SetExpression(const std::string& v) { expression_ = v; }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions v);

 private:
  std::string fields_;
  std::string desc_fields_;
  std::string case_ins_fields_;
  std::string expression_;
  TIndexOptions options_ = 0;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* dataset);

  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(TCollection::Items(index)); }
  TIndexDef* AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }
  // A name already present raises "Doppelter Indexname '%s'".
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // A missing name raises "Index '%s' wurde nicht gefunden".
  TIndexDef* Find(const std::string& name) const;
  // The first non-expression index on exactly these fields, else the first
  // whose fields begin with them (followed by ";" or the end); nullptr when
  // none. CaseInsensitive considers only case-insensitive indexes.
  TIndexDef* GetIndexForFields(const std::string& fields, bool case_insensitive);
  // GetIndexForFields(fields, false); none raises
  // "Kein Index für die Felder '%s' vorhanden".
  TIndexDef* FindIndexForFields(const std::string& fields);
  void Update();
};

}  // namespace plat
