// Tables from their compact description: columns, keys and rows as the
// engine stores them, malformed lines named by their line, and the engine's
// own errors passed on.
#include "testkit/table_script.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/index_records.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace testkit {
namespace {

using namespace nimbra;

// Gives the tests an engine with a database in a temporary folder, and Rows to show a table's
// content as one comparable string.
class TableScriptTest : public ::testing::Test {
 protected:
  TableScriptTest() { engine_.Initialize("nimbra.lck"); }

  // Every row in the order of the index at Pos: "id=name" with NULL for a
  // blank name, and "+memo" when the row has a memo.
  std::string Rows(const std::string& Table, uint8_t Pos = 0) {
    auto Cursor = OpenTableCursor(Db(), Table, {.Exclusive = false, .IndexPos = Pos});
    std::string Out;
    Row Record(*Cursor);
    Cursor->SetToBegin();
    // 0 means a record was delivered; any other result ends the loop.
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      Out += (Out.empty() ? "" : ",") + std::to_string(Record.Int("id")) + "=" +
             (Record.IsNull("name") ? "NULL" : Record.Text("name"));
      // The column count is tested first because some tables here have no "note" column to ask
      // about.
      if (Cursor->FieldCount() > 2 && !Record.IsNull("note")) Out += "+" + Record.Memo("note");
    }
    return Out;
  }
  TDataDirectory& Db() { return db_.Directory(); }

  // The order of these members matters: db_ is built from engine_ and dir_, so it must come after
  // them and is destroyed before them.
  TDataEngine engine_;
  TempDir dir_;
  TestDatabase db_{engine_, dir_.path()};
};

// Covers a full description: two keys, a quoted comma, a short row and empty fields. The row
// "1,Eins" has no third field, so its memo keeps the default, while "3,," gives NULL for both name
// and memo.
TEST_F(TableScriptTest, BuildsTablesWithTheirKeysAndRows) {
  TableScript Script(Db());
  Script.Run(
      ".table t (id INTEGER, name VARCHAR(10), note MEMO) PRIMARY (id DESC)\n"
      ".index t ByName UNIQUE NOCASE (name)\n"
      ".rows t\n"
      "2,zwei,\"a, b\"\n"
      "1,Eins\n"
      "3,,\n"
      ".end\n"
      "\n"
      ".table u (id INTEGER, name CHAR(3))\n");
  // The primary key on id is descending, hence 3, 2, 1; the next check reads the same rows by
  // name, where NULL sorts first.
  EXPECT_EQ(Rows("t"), "3=NULL,2=zwei+a, b,1=Eins");
  EXPECT_EQ(Rows("t", 1), "3=NULL,1=Eins,2=zwei+a, b");
  auto Cursor = OpenTableCursor(Db(), "t", {.Exclusive = false});
  // Position 0 is the primary key and 1 the first .index.
  const TIndexDefinition& ByName = *Cursor->GetIndexDefinition(1);
  EXPECT_EQ(ByName.IndexName, "ByName");
  EXPECT_TRUE(ByName.KeyUnique);
  EXPECT_TRUE(ByName.KeyCaseInsensitive);
  EXPECT_TRUE(Cursor->GetIndexDefinition(0)->KeyDescendingFields[0]);
  // The last definition is created at the end of the description too.
  EXPECT_EQ(Rows("u"), "");
  // Table u got no rows in the script, so this works only because Run created it at the end of the
  // text.
  Script.AppendRows("u", {"7,abc"});
  EXPECT_EQ(Rows("u"), "7=abc");
}

TEST_F(TableScriptTest, AMalformedLineNamesItsLineAndStoresNothingOfItsRows) {
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {".table t id INTEGER\n", "line 1: .table NAME (columns) expected"},
      {".table t (id INTEGER\n", "line 1: missing )"},
      {".table t (id INTEGER) KEY (id)\n", "line 1: PRIMARY expected"},
      {".table t (id INTEGER) PRIMARY id\n", "line 1: key columns in parentheses expected"},
      {".table t (id INTEGER)\n.index u ByX (id)\n", "line 2: .index must follow the .table of u"},
      {".table t (id INTEGER, name VARCHAR(3))\n.rows t\n1,a\n", "line 2: .rows without .end"},
      {".table t (id INTEGER, name VARCHAR(3))\n.rows t\n1,a\n2,b,c\n.end\n", "line 4: more fields than columns"},
      {".table t (id INTEGER, name VARCHAR(3))\n.rows t\n1,a\nzwei,b\n.end\n", "line 4: 'zwei' is no INTEGER value"},
      {".tabel t (id INTEGER)\n", "line 1: unknown directive .tabel"},
  };
  for (const auto& c : cases) {
    // Each case gets its own database, since several of them create a table t before they fail.
    TempDir Folder;
    TestDatabase Fresh(engine_, Folder.path(), "Probe");
    TableScript Script(Fresh.Directory());
    try {
      Script.Run(c.script);
      // Reached only when Run accepted the script. An exception of another type is not caught here
      // and fails the test.
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const TableScriptError& E) {
      EXPECT_EQ(std::string(E.what()), c.message) << c.script;
    }
  }
  TableScript Script(Db());
  EXPECT_THROW(Script.Run(".table t (id INTEGER, name VARCHAR(3))\n.rows t\n1,a\n"), TableScriptError);
  // The table can be opened although its rows were refused: LoadRows creates the pending table
  // before it looks for .end.
  EXPECT_EQ(Rows("t"), "");
}

TEST_F(TableScriptTest, TheEnginesOwnErrorsPassThrough) {
  TableScript Script(Db());
  Script.Run(".table t (id INTEGER, name VARCHAR(3)) PRIMARY (id)\n.rows t\n1,a\n.end\n");
  // The second row repeats key 1. The engine's own code must arrive, not a TableScriptError, and
  // the first row must still be there afterwards.
  EXPECT_EQ(EngineErrorCode([&] { Script.AppendRows("t", {"1,b"}); }), NIMBRA_KEYVIOL);
  EXPECT_EQ(Rows("t"), "1=a");
}

}  // namespace
}  // namespace testkit
