// The first description of each article in one description table (Descr or
// DescrArchive), read in one pass. The table is walked once in the order of
// its primary key, and the first row met for a WatcherId is that article's
// first description: the row "SELECT * FROM <table> WHERE
// WatcherId=:WatcherId" shows first, as a live query keeps its table's
// primary-key order. Neither table needs an index on WatcherId for this.
//
// The table stays open (shared) after the read, so that a move can stand on
// an article's first description and move it from there inside the move's
// transaction.
//
// What the pass read can go stale while the table is open: a first
// description deleted or rewritten since is answered as Gone (the caller
// asks the table again its own way); a description added since is not seen.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "dbtool/control/rows_by_id.h"

namespace kellerwart {

class FirstDescriptions {
 public:
  FirstDescriptions(const std::string& database_name, const std::string& table_name);
  FirstDescriptions(const FirstDescriptions&) = delete;
  FirstDescriptions& operator=(const FirstDescriptions&) = delete;

  // Opens the table and reads every row's Id and WatcherId once, calling
  // now_and_then (when set) every few hundred rows.
  void Read(const std::function<void()>& now_and_then = {});

  enum class Found { None, Standing, Gone };
  // Stands the table on the article's first description (Standing); None
  // when the pass met no description of it; Gone when that row has been
  // deleted since or belongs to another article now.
  Found StandOnFirst(const std::string& watcher_id);

  // The open table, standing where StandOnFirst left it.
  nimbra::TNIMBRATable& Rows() { return rows_.Rows(); }
  // The table's files to disk (it opens the table when it is closed).
  void FlushBuffers() { rows_.FlushBuffers(); }
  // Closed; never raises.
  void Close() { rows_.Close(); }

 private:
  RowsById rows_;
  std::unordered_map<std::string, std::string> first_id_;  // WatcherId -> Id
};

}  // namespace kellerwart
