// Update objects: what applies a provider's changes to a dataset's table
// by SQL text of their own, one statement text per update kind.
//
// A dataset and its update object point at each other; the dataset's
// UpdateObject setter keeps the pair consistent (an object serves one
// dataset at a time), and either side forgets the other when it is freed.
#pragma once

#include <string>

#include "platform/data/db_types.h"
#include "platform/rtl/component.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TNIMBRADataSet;

class TNIMBRADataSetUpdateObject : public plat::TComponent {
 public:
  explicit TNIMBRADataSetUpdateObject(plat::TComponent* Owner = nullptr) : TComponent(Owner) {}
  ~TNIMBRADataSetUpdateObject() override;

  TNIMBRADataSet* DataSet() const { return FDataSet; }
  // Only records the link: TNIMBRADataSet::SetUpdateObject makes it.
  void SetDataSet(TNIMBRADataSet* Value);
  // The statement for that kind of change; empty: none.
  virtual std::string GetSQL(plat::TUpdateKind UpdateKind) const = 0;

 protected:
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;

 private:
  TNIMBRADataSet* FDataSet = nullptr;
};

// The statement texts of the three kinds as text lists.
class TNIMBRAUpdateSQL : public TNIMBRADataSetUpdateObject {
 public:
  explicit TNIMBRAUpdateSQL(plat::TComponent* Owner = nullptr) : TNIMBRADataSetUpdateObject(Owner) {}

  plat::TStringList& ModifySQL() { return FSQL[plat::ukModify]; }
  plat::TStringList& InsertSQL() { return FSQL[plat::ukInsert]; }
  plat::TStringList& DeleteSQL() { return FSQL[plat::ukDelete]; }
  std::string GetSQL(plat::TUpdateKind UpdateKind) const override;

 private:
  plat::TStringList FSQL[3];
};

}  // namespace nimbra
