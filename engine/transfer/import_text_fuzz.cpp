// Fuzz target of the text import: the input is the file imported, with the
// first byte choosing the delimiter, the header switch and the chunk size,
// into a table with a string, an integer, a float, a date and a memo column
// in the in-memory database. The import may raise the engine's errors;
// anything else (a crash, a sanitizer report, another exception) is a
// finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/transfer/table_import.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace {

using namespace nimbra;

testkit::TableSpec FuzzSpec() {
  return {.Name = "Fuzz",
          .Fields = {{.Name = "Name", .Length = 20},
                     {.Name = "Count", .DataType = kTypeInteger},
                     {.Name = "Price", .DataType = kTypeFloat},
                     {.Name = "Day", .DataType = kTypeDate},
                     {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Count"}, .Unique = true}};
}

// One scratch file a process, removed when the process ends.
char g_input_file[] = "/tmp/nimbra_import_fuzz_XXXXXX";

const std::string& InputFile() {
  static const std::string name = [] {
    const int fd = mkstemp(g_input_file);
    if (fd >= 0) close(fd);
    std::atexit([] { std::remove(g_input_file); });
    return std::string(g_input_file);
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Choice = Data[0];
  {
    std::ofstream Out(InputFile(), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data + 1), static_cast<std::streamsize>(Size - 1));
  }
  TDataEngine Engine;
  {
    testkit::TestDatabase Db(Engine, "Memory");
    testkit::CreateRecordTable(Db.Directory(), FuzzSpec());
    auto Cursor = testkit::OpenTableCursor(Db.Directory(), "Fuzz");
    TImportOptions Options{.FileToImport = InputFile(),
                           .Delimiter = (Choice & 1) ? ';' : ',',
                           .ReadHeaders = (Choice & 2) != 0,
                           .ChunkSize = 1u + (Choice >> 2)};
    if (!Options.ReadHeaders) {
      for (uint16_t i = 1; i <= Cursor->FieldCount(); ++i) Options.Columns.emplace_back(Cursor->GetFieldDefinition(i));
    }
    try {
      ImportTable(*Cursor, Options);
    } catch (const ENIMBRAEngineError&) {
      // Bad input.
    }
    Cursor->CloseCursor(false);
  }
  Engine.Reset();
  return 0;
}
