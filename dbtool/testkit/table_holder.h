// Another process holding tables of a data folder open through the engine,
// shared, as Hammerlook keeps Watcher open while its watch view shows: a
// forked child with a database component of its own. Commands:
//   "edit <table> <id>"  puts that row into edit (its record lock held)
//   "cancel <table>"     ends the edit
//   "close"              closes every table (the child stays)
// Each answers "ok" or "exception: <what>". The child ends with the holder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testkit/child_process.h"

namespace testkit {

class TableHolder {
 public:
  TableHolder(const std::string& folder, std::vector<std::string> tables);
  // "open" once every table is open.
  const std::string& Ready() { return child_.Ready(); }
  std::string Call(const std::string& command) { return child_.Call(command); }
  int Stop() { return child_.Stop(); }

 private:
  std::shared_ptr<void> state_;  // the child's open tables (lives in the child only)
  ChildProcess child_;
};

// The share lock of the table's data file is held by someone.
bool ShareLockHeld(const std::string& folder, const std::string& table);
// Any byte-range lock on the table's data file, or on the folder's lock file.
bool AnyLockHeld(const std::string& folder, const std::string& table);

}  // namespace testkit
