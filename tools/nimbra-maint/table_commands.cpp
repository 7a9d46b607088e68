#include "tools/nimbra-maint/table_commands.h"

#include <cstdint>
#include <iostream>

#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"

namespace {

void PrintProgress(void*, uint16_t Percent) { std::cerr << "progress " << Percent << "\n"; }

}  // namespace

int RunOptimize(nimbra::TDataDirectory& Database, const std::string& Table, const std::string& IndexName,
                bool NoBackups) {
  nimbra::TDataCursor cursor(Database, false);
  try {
    cursor.SetTableName(Table);
    cursor.SetExclusive(true);
    cursor.SetProgressCallback(nullptr, PrintProgress);
    const int32_t written = cursor.OptimizeTable(IndexName, NoBackups, true);
    std::cout << "Table " << Table << " optimized: " << written << " records\n";
    return 0;
  } catch (const nimbra::ENIMBRAEngineError& e) {
    std::cerr << "nimbra-maint: " << e.what() << "\n";
    return 2;
  }
}
