// Execution of the statements other than SELECT: the plan's header and
// footer, the sub-query of INSERT ... SELECT first, then the statement
// type's own execution and its time.
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/rtl/clock.h"

namespace nimbra {

bool TDataQuery::ExecuteStatementOfType() {
  const uint64_t Start = plat::TickMs();
  WritePlanHeader();
  for (const auto& Query : FSubQueries) {
    if (!Query->ExecuteQuery()) return false;
  }
  bool Completed = true;
  if (FQueryType <= kStatementDelete) Completed = ExecuteDataChange();
  else if (FQueryType < kStatementStartTransaction) ExecuteDefinition();
  else ExecuteTransactionStatement();
  const uint64_t End = plat::TickMs();
  FExecutionTime = End > Start ? static_cast<double>(End - Start) / 1000.0 : 0;
  WritePlanFooter();
  return Completed;
}

}  // namespace nimbra
