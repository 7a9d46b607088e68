// Fuzz target of the table stream's load: the first byte chooses the mode
// (0, 1 or 2, the rest of the byte ignored), the rest is the stream, loaded
// into a table with the fixture table's fields (Name string(20), Count
// integer, Memo memo) in the in-memory database. A bad stream may raise the
// engine's errors; anything else (a crash, a sanitizer report, another
// exception, a BLOB left allocated) is a finding.
#include <cstdint>
#include <cstdlib>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/transfer/table_stream_transfer.h"
#include "platform/rtl/exceptions.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace {

using namespace nimbra;

testkit::TableSpec FuzzSpec() {
  return {.Name = "Moebel",
          .Fields = {{.Name = "Name", .Length = 20},
                     {.Name = "Count", .DataType = kTypeInteger},
                     {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}};
}

// Mode 2 answers every failing change with "skip".
uint8_t SkipChange(void*, TStreamChangeError&) { return 3; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const auto Mode = static_cast<TStreamMode>(Data[0] % 3);
  TDataEngine Engine;
  {
    testkit::TestDatabase Db(Engine, "Memory");
    testkit::CreateRecordTable(Db.Directory(), FuzzSpec());
    auto Cursor = testkit::OpenTableCursor(Db.Directory(), "Moebel");
    try {
      LoadFromStream(*Cursor, Data + 1, Size - 1, {.Mode = Mode, .ChangeHandler = SkipChange});
    } catch (const ENIMBRAEngineError&) {
      // A bad stream.
    }
    if (Cursor->Blobs().OpenCount() != 0) std::abort();
    Cursor->CloseCursor(false);
  }
  Engine.Reset();
  return 0;
}
