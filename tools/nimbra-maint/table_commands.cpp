/*
 * Carries out the optimize and upgrade commands. Each function puts a cursor on the open database,
 * sets the table, exclusive access and the print callbacks, and only then starts the one long
 * operation. Engine errors are caught here, printed and turned into status 2; other exceptions
 * pass on to the caller.
 */
#include "tools/nimbra-maint/table_commands.h"

#include <cstdint>
#include <iostream>
#include <string>

#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"

namespace {

void PrintProgress(void*, uint16_t Percent) { std::cerr << "progress " << Percent << "\n"; }
void PrintLine(void*, const std::string& Line) { std::cout << Line << "\n"; }
void PrintStep(void*, const std::string& Step, uint16_t Percent) {
  std::cerr << "progress " << Step << " " << Percent << "\n";
}

}  // namespace

int RunOptimize(nimbra::TDataDirectory& Database, const std::string& Table, const std::string& IndexName,
                bool NoBackups) {
  nimbra::TDataCursor cursor(Database, false);
  try {
    cursor.SetTableName(Table);
    cursor.SetExclusive(true);
    cursor.SetProgressCallback(nullptr, PrintProgress);
    // The answer is the number of records written; failure arrives only as an exception.
    const int32_t written = cursor.OptimizeTable(IndexName, NoBackups, true);
    std::cout << "Table " << Table << " optimized: " << written << " records\n";
    return 0;
  } catch (const nimbra::ENIMBRAEngineError& e) {
    std::cerr << "nimbra-maint: " << e.what() << "\n";
    return 2;
  }
}

int RunUpgrade(nimbra::TDataDirectory& Database, const std::string& Table) {
  nimbra::TDataCursor cursor(Database, false);
  try {
    cursor.SetTableName(Table);
    cursor.SetExclusive(true);
    cursor.SetLogCallback(nullptr, PrintLine);
    cursor.SetSteppedProgressCallback(nullptr, PrintStep);
    // A false answer gives 2 just as an exception does, but without a message from this function.
    return cursor.UpgradeTable(true, true) ? 0 : 2;
  } catch (const nimbra::ENIMBRAEngineError& e) {
    std::cerr << "nimbra-maint: " << e.what() << "\n";
    return 2;
  }
}
