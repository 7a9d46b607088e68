// Saving a query's result set as a table: the cursor copy, its progress
// forwarded to the statement's percent-progress callback.
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_copy.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace nimbra {

namespace {

void ForwardProgress(void* ClientData, uint16_t PercentDone) {
  static_cast<TDataQuery*>(ClientData)->QueryStatement().ReportPercentProgress(PercentDone);
}

// The adapter installed on the copied cursor for the copy's duration.
class TProgressForwarding {
 public:
  TProgressForwarding(TDataCursor& Cursor, TDataQuery& Query) : FCursor(Cursor) {
    FCursor.SetProgressCallback(&Query, ForwardProgress);
  }
  TProgressForwarding(const TProgressForwarding&) = delete;
  TProgressForwarding& operator=(const TProgressForwarding&) = delete;
  ~TProgressForwarding() { FCursor.SetProgressCallback(nullptr, nullptr); }

 private:
  TDataCursor& FCursor;
};

}  // namespace

std::string TDataQuery::StatementDatabaseName() const {
  const TDataDirectory& Own = DataDirectory();
  if (Own.InMemory()) return "Memory";
  return DataSession().IsServer() ? Own.Name() : Own.Directory();
}

void TDataQuery::SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                                   bool SendProgress) {
  if (FResultTable == nullptr) return;
  // "" is the statement's database, also for a canned result, whose own
  // database is the private directory; a server session names it.
  std::string Target = NewDataDirectoryName;
  if (Target.empty()) Target = StatementDatabaseName();
  TProgressForwarding Forwarding(*FResultTable, *this);
  FResultTable->CopyTable(Target, NewTableName,
                          {.CopyIndexes = true, .SendProgress = SendProgress, .CopyData = true});
}

}  // namespace nimbra
