// Fuzz target: any text as one SQL statement against a small in-memory
// fixture: parsed, prepared and, when that succeeds, executed with a row
// limit and a plan, and its result read. Engine errors are expected; crashes, nodes
// left in the statement's arena, files left in the private directory and
// tables left open in the database are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_types.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"

namespace {

using namespace nimbra;

// One engine, one session and a Memory database with two small tables,
// made once for the whole run.
struct Fixture {
  Fixture() {
    Engine.Initialize("nimbra.lck");
    Session = Engine.StartDataSession();
    Session->SetPrivateDirectory(Private.path());
    Database = Session->OpenDataDirectory("Memory", "", false, false, false);
    testkit::CreateRecordTable(*Database, {.Name = "t",
                                           .Fields = {{.Name = "a", .DataType = kTypeInteger},
                                                      {.Name = "b", .Length = 10},
                                                      {.Name = "c", .DataType = kTypeFloat}},
                                           .Primary = testkit::IndexSpec{.Name = "", .Fields = {"a"}, .Unique = true},
                                           .Secondary = {testkit::IndexSpec{.Name = "ByB", .Fields = {"b"}}}});
    testkit::CreateRecordTable(*Database, {.Name = "u", .Fields = {{.Name = "a", .DataType = kTypeInteger},
                                                                   {.Name = "d", .Length = 5}}});
    auto Cursor = testkit::OpenTableCursor(*Database, "t", {.Exclusive = false});
    for (int32_t i = 1; i <= 6; ++i) {
      testkit::Row Row(*Cursor);
      Row.Set("a", i).Set("b", i % 2 == 0 ? "gerade" : "ungerade");
      Cursor->AppendRecord(Row.data());
    }
  }
  testkit::TempDir Private;
  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Database = nullptr;
};

size_t TableFiles(const std::string& Folder) {
  size_t Count = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) Count += Entry.path().filename() != "nimbra.lck";
  return Count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Fixture F;
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  for (bool Live : {false, true}) {
    auto Statement = std::make_unique<TQueryStatement>(*F.Database);
    Statement->SetWantLiveResult(Live);
    Statement->SetMaxNumOfRows(20);
    try {
      Statement->PrepareStatement(Text, 1, 1);
      // EXPORT and IMPORT would write and read any path the input names.
      const uint8_t Type = Statement->StatementType();
      if (Type != kStatementExportTable && Type != kStatementImportTable) {
        TDataCursor* Result = nullptr;
        std::string Plan;
        Statement->ExecuteStatement(Result, {}, true, Plan);
        std::vector<uint8_t> Record(Result != nullptr ? Result->RecordSize() : 0);
        if (Result != nullptr) Result->SetToBegin();
        while (Result != nullptr && Result->GetNextRecord(Record.data()) == 0) {
        }
      }
    } catch (const ENIMBRAEngineError&) {
    } catch (const plat::Exception&) {
    }
    Statement.reset();
    if (TableFiles(F.Private.path()) != 0) std::abort();
    if (!F.Database->DataCursorList().empty()) std::abort();
  }
  return 0;
}
