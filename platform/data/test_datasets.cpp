/*
 * Renders rows as one line of Nr values separated by blanks, so a test can compare a window or a
 * whole table with a single string.
 */
#include "platform/data/test_datasets.h"

namespace plat::testing_support {

std::string WindowOf(TDataSet& ds, TDataLink& link) {
  std::string out;
  // Reading a row moves the link's active record, so the original one is restored at the end.
  int saved = link.ActiveRecord();
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    if (!out.empty()) out += ' ';
    out += ds.FieldByName("Nr").AsString();
    if (i == saved) out += '*';
  }
  link.SetActiveRecord(saved);
  return out;
}

std::string AllNr(TDataSet& ds) {
  std::string out;
  ds.First();
  while (!ds.Eof()) {
    if (!out.empty()) out += ' ';
    out += ds.FieldByName("Nr").AsString();
    ds.Next();
  }
  return out;
}

}  // namespace plat::testing_support
