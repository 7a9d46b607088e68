// Small fixtures shared by the data module's tests: a link that records
// every notification it receives, and helpers to build in-memory tables.
#pragma once

#include <string>
#include <vector>

#include "platform/data/data_link.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/mem_dataset.h"

namespace plat::testing_support {

// Records each notification as text ("DataSetChanged", "RecordChanged(Name)",
// "Scrolled(1)", ...).
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> log;
  void Clear() { log.clear(); }

 protected:
  void ActiveChanged() override { log.push_back("ActiveChanged"); }
  void CheckBrowseMode() override { log.push_back("CheckBrowseMode"); }
  void DataSetChanged() override { log.push_back("DataSetChanged"); }
  void DataSetScrolled(int distance) override { log.push_back("Scrolled(" + std::to_string(distance) + ")"); }
  void EditingChanged() override { log.push_back("EditingChanged"); }
  void LayoutChanged() override { log.push_back("LayoutChanged"); }
  void RecordChanged(TField* field) override {
    log.push_back("RecordChanged(" + (field ? field->FieldName() : std::string()) + ")");
  }
  void UpdateData() override { log.push_back("UpdateData"); }
};

// An open table "T" with Nr integer, Name string(20); rows appended with
// Nr = 1..n and Name = "r<Nr>".
inline void DefineNrName(TMemDataSet& ds) {
  ds.FieldDefs().Add("Nr", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 20);
}

inline void AppendRows(TMemDataSet& ds, int from, int to) {
  for (int i = from; i <= to; ++i) {
    ds.Append();
    ds.FieldByName("Nr").SetAsInteger(i);
    ds.FieldByName("Name").SetAsString("r" + std::to_string(i));
    ds.Post();
  }
}

// The Nr values of the link's window, in order, with the active one marked
// by a '*'.
std::string WindowOf(TDataSet& ds, TDataLink& link);

// All Nr values of the dataset from the first row (moves the dataset).
std::string AllNr(TDataSet& ds);

}  // namespace plat::testing_support
