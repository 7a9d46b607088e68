// Fuzz target: any bytes as SQL text. Every statement the scanner cuts must
// make progress, end inside the text, count lines and columns forward, and
// name no more parameters than it has markers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/components/sql_param_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nimbra;
  const std::string_view sql(reinterpret_cast<const char*>(Data), Size);
  TSqlScanPosition position;
  while (position.Pos < sql.size()) {
    const TSqlScanPosition before = position;
    const TScannedStatement statement = ScanSqlStatement(sql, position);
    if (position.Pos <= before.Pos || position.Pos > sql.size()) std::abort();
    if (position.Line < before.Line || position.Column < 1) std::abort();
    const auto markers = static_cast<size_t>(std::count(statement.Text.begin(), statement.Text.end(), '?'));
    if (statement.ParamNames.size() > markers) std::abort();
    if (statement.Text.size() > position.Pos - before.Pos + markers) std::abort();
  }
  return 0;
}
