// One table of the data folder opened (shared) on its primary key, Id, so
// that a move can stand on a row by its Id and move it from there.
#pragma once

#include <string>

#include "engine/components/nimbra_table.h"

namespace kellerwart {

class RowsById {
 public:
  RowsById(const std::string& database_name, const std::string& table_name);
  ~RowsById();
  RowsById(const RowsById&) = delete;
  RowsById& operator=(const RowsById&) = delete;

  void Open();
  // Stands on the row with that Id; false when there is none (the table
  // then stays where it was).
  bool StandOn(const std::string& id);
  // The open table.
  nimbra::TNIMBRATable& Rows() { return table_; }
  // The table's files to disk (it opens the table when it is closed).
  void FlushBuffers();
  // Closed, an insert or edit cancelled; never raises.
  void Close();

 private:
  nimbra::TNIMBRATable table_;
};

}  // namespace kellerwart
