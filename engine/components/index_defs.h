// TNIMBRAIndexDef / TNIMBRAIndexDefs: index definitions with the engine's
// key compression and key-statistics switch.
//
// Fields reads empty for an expression index; writing it removes
// ixExpression. DescFields, when set, adds ixDescending; Options with
// ixDescending and no descending fields makes every field descending. An
// unnamed primary index shows as "<Primary>".
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/index_records.h"
#include "platform/data/field_defs.h"

namespace nimbra {

class TNIMBRADataSet;
class TNIMBRAIndexDefs;

struct TNIMBRAIndexDefValues {
  std::string Name{};
  std::string Fields{};
  plat::TIndexOptions Options = 0;
  std::string DescFields{};
  TIndexCompression Compression = icNone;
  bool NoKeyStatistics = false;
};

class TNIMBRAIndexDef : public plat::TNamedItem {
 public:
  explicit TNIMBRAIndexDef(plat::TCollection* Owner) : TNamedItem(Owner) {}
  // Sets the values directly.
  static TNIMBRAIndexDef* Create(TNIMBRAIndexDefs& Owner, const TNIMBRAIndexDefValues& Values);

  std::string Fields() const;
  void SetFields(const std::string& Value);
  const std::string& FieldExpression() const { return FFieldExpression; }
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(const std::string& Value);
  plat::TIndexOptions Options() const { return FOptions; }
  void SetOptions(plat::TIndexOptions Value);
  TIndexCompression Compression = icNone;
  bool NoKeyStatistics = false;

  std::string DisplayName() const override;
  // From a framework TIndexDef: compression none, statistics kept.
  void Assign(const plat::TIndexDef& Source);
  void Assign(const TNIMBRAIndexDef& Source);
  void AssignTo(plat::TIndexDef& Dest) const;

 private:
  std::string FFieldExpression;
  std::string FDescFields;
  plat::TIndexOptions FOptions = 0;
};

class TNIMBRAIndexDefs : public plat::TDefCollection {
 public:
  explicit TNIMBRAIndexDefs(TNIMBRADataSet* DataSet);

  TNIMBRAIndexDef* Items(int Index) const { return static_cast<TNIMBRAIndexDef*>(TCollection::Items(Index)); }
  TNIMBRAIndexDef* AddIndexDef() { return static_cast<TNIMBRAIndexDef*>(TCollection::Add()); }
  // "Doppelter Indexname '%s'" for a name already present.
  TNIMBRAIndexDef* Add(const TNIMBRAIndexDefValues& Values);
  // "Index '%s' wurde nicht gefunden".
  TNIMBRAIndexDef* Find(const std::string& Name) const;
  // Exact field list first, then the first index whose fields begin with
  // the list (followed by ";" or the end), both case-insensitive; expression
  // indexes skipped, and with CaseInsensitive every index without
  // ixCaseInsensitive. nullptr when none.
  TNIMBRAIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive);
  // "Kein Index für die Felder '%s' vorhanden" when none.
  TNIMBRAIndexDef* FindIndexForFields(const std::string& Fields);
  // Lets the dataset refresh its index definitions.
  void Update();
};

}  // namespace nimbra
