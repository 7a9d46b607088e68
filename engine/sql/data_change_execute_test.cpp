// INSERT, UPDATE and DELETE through the statement handle: the implicit
// transaction with its commit interval under abort, key violations and the
// caller's transaction; the handle's properties for these statements; the
// SQL trigger.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_types.h"
#include "platform/rtl/exceptions.h"
#include "testkit/child_process.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::IndexSpec;

// Each test gets a fresh folder, engine, database and statement handle. The tests change the table
// through SQL and then read it back through a separate cursor, so they check stored rows and not
// only what the handle reports.
class DataChangeTest : public ::testing::Test {
 protected:
  // Zahlen: Id (unique primary key) 1..Count, Wert = Id.
  void MakeNumbers(int32_t Count) {
    testkit::CreateRecordTable(db_.Directory(), {.Name = "Zahlen",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "Wert", .DataType = kTypeInteger}},
                                                 .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
    // The exclusive cursor lives only until this method returns. It has to be gone before the
    // statements, and in one test a second process, open the same table.
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Zahlen", {.Exclusive = true});
    for (int32_t i = 1; i <= Count; ++i) {
      testkit::Row Row(*Cursor);
      Row.Set("Id", i).Set("Wert", i);
      Cursor->AppendRecord(Row.data());
    }
  }

  // Runs Sql on the statement; "" or the engine's message.
  std::string Run(std::string_view Sql) {
    // Only engine errors become text; an exception of another type leaves the method. A statement
    // stopped by the progress callback raises no error, so it also gives "" and must be told from
    // a full run by RowsAffected and Changed.
    try {
      statement_.PrepareStatement(Sql, 1, 1);
      TDataCursor* Result = nullptr;
      std::string Plan;
      statement_.ExecuteStatement(Result, {}, false, Plan);
      // None of the statements run through here may hand back a cursor. A SELECT would fail this
      // check, and nothing here would free its result.
      EXPECT_EQ(Result, nullptr);
    } catch (const ENIMBRAEngineError& E) {
      return E.what();
    }
    return "";
  }

  // How many rows of Zahlen have Wert <> Id, and how many rows there are.
  std::pair<int32_t, int32_t> Changed() {
    // MakeNumbers stores Wert = Id, so {0, n} with the old n means the table is untouched. An
    // UPDATE shows in the first number and a DELETE only in the second: four of ten rows deleted
    // give {0, 6}.
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Zahlen", {.Exclusive = false});
    testkit::Row Row(*Cursor);
    int32_t Count = 0;
    int32_t Rows = 0;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Row.data()) == 0) {
      ++Rows;
      if (Row.Int("Id") != Row.Int("Wert")) ++Count;
    }
    return {Count, Rows};
  }

  // The members are built in this order and destroyed in reverse. db_ needs both the engine and
  // the folder's path, so it must come after them and go before them.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
};

// Aborts once the progress reaches AbortAt percent.
struct AbortAt {
  // The comparison is "at least", because the reported progress may jump over the exact
  // percentage. The object is passed as ClientData and must live as long as statements run with
  // the callback set.
  uint16_t Percent;
  static bool Callback(void* ClientData, uint16_t PercentDone, bool& Abort) {
    Abort = PercentDone >= static_cast<AbortAt*>(ClientData)->Percent;
    return true;
  }
};

// The abort comes at 25 percent, about row 2500 of 10000. The intervals ending at rows 1000 and
// 2000 are committed by then; the rows of the third, unfinished one are undone.
TEST_F(DataChangeTest, AnAbortKeepsWhatTheLastIntervalCommitted) {
  MakeNumbers(10000);
  AbortAt Abort{25};
  statement_.SetAbortProgressCallback(&Abort, AbortAt::Callback);
  EXPECT_EQ(Run("UPDATE Zahlen SET Wert = Wert + 1 COMMIT INTERVAL 1000"), "");
  // The count covers committed rows only, not the roughly 500 that were changed and then taken
  // back.
  EXPECT_EQ(statement_.RowsAffected(), 2000);
  EXPECT_EQ(Changed(), std::make_pair(2000, 10000));
  // The implicit transaction has to be closed after an abort too, or the next statement would run
  // inside it.
  EXPECT_FALSE(db_.Directory().InTransaction());
}

// With no COMMIT INTERVAL in the text, the 1000 rows are too few for anything to be committed
// before the abort at 50 percent. The rows deleted up to there come back and the count is 0.
TEST_F(DataChangeTest, AnAbortWithoutIntervalUndoesEveryRow) {
  MakeNumbers(1000);
  AbortAt Abort{50};
  statement_.SetAbortProgressCallback(&Abort, AbortAt::Callback);
  EXPECT_EQ(Run("DELETE FROM Zahlen"), "");
  EXPECT_EQ(statement_.RowsAffected(), 0);
  EXPECT_EQ(Changed(), std::make_pair(0, 1000));
}

// The caller's transaction is opened by SQL on the same handle, so the handle is prepared anew for
// each step while the transaction stays with the database.
TEST_F(DataChangeTest, InsideTheCallersTransactionEveryRowCountsAndRollbackUndoesThem) {
  MakeNumbers(300);
  ASSERT_EQ(Run("START TRANSACTION"), "");
  EXPECT_EQ(Run("UPDATE Zahlen SET Wert = 0 WHERE Id > 100"), "");
  // Ids 101 to 300 are 200 rows. They count at once, although nothing is committed yet.
  EXPECT_EQ(statement_.RowsAffected(), 200);
  // The UPDATE must leave a transaction it did not start open; otherwise the ROLLBACK below would
  // have nothing to undo.
  EXPECT_TRUE(db_.Directory().InTransaction());
  EXPECT_EQ(Run("DELETE FROM Zahlen WHERE Id <= 50"), "");
  EXPECT_EQ(statement_.RowsAffected(), 50);
  ASSERT_EQ(Run("ROLLBACK"), "");
  EXPECT_EQ(Changed(), std::make_pair(0, 300));
}

// A COMMIT INTERVAL written in the statement commits the caller's
// transaction at every interval; the caller's ROLLBACK undoes only the rest.
TEST_F(DataChangeTest, AnIntervalCommitsTheCallersTransactionAsItGoes) {
  // With ten rows and an interval of 4, commits fall after rows 4 and 8. The last two rows are
  // still open when the statement ends, so ROLLBACK resets just those and 8 changed rows remain.
  MakeNumbers(10);
  ASSERT_EQ(Run("START TRANSACTION"), "");
  EXPECT_EQ(Run("UPDATE Zahlen SET Wert = 0 COMMIT INTERVAL 4"), "");
  EXPECT_EQ(statement_.RowsAffected(), 10);
  // Although the statement committed twice on its way, the caller finds a transaction open
  // afterwards, and ROLLBACK needs one.
  EXPECT_TRUE(db_.Directory().InTransaction());
  ASSERT_EQ(Run("ROLLBACK"), "");
  EXPECT_EQ(Changed(), std::make_pair(8, 10));
}

// The same failing UPDATE runs twice, which works only because the first run leaves the ten rows
// as they were.
TEST_F(DataChangeTest, ADuplicateKeyUndoesTheStatementOrKeepsTheCompletedIntervals) {
  MakeNumbers(10);
  // Id 1..4 become 21..24, Id 5 would become 10, which exists.
  const std::string Update = "UPDATE Zahlen SET Id = IF(Id < 5 THEN Id + 20 ELSE Id + 5)";
  EXPECT_NE(Run(Update).find("9729"), std::string::npos);
  EXPECT_EQ(Changed(), std::make_pair(0, 10));
  // The first interval holds Ids 1 to 3, which are committed as 21 to 23. Id 4 has already become
  // 24 when Id 5 fails, but its interval is incomplete, so it is undone and three changed rows are
  // left.
  EXPECT_NE(Run(Update + " COMMIT INTERVAL 3").find("9729"), std::string::npos);
  EXPECT_EQ(Changed(), std::make_pair(3, 10));
  EXPECT_FALSE(db_.Directory().InTransaction());
}

// Another process holds the lock of record 5: the UPDATE fails there with
// 10258 and keeps only what its completed intervals committed.
TEST_F(DataChangeTest, ARecordLockedElsewhereUndoesTheStatementOrKeepsTheCompletedIntervals) {
  MakeNumbers(10);
  // The path is copied into a string of its own, which the lambda captures by value, so the
  // child's code does not touch the fixture.
  const std::string Folder = dir_.path();
  testkit::ChildProcess Other(
      [Folder]() -> std::string {
        // The objects are static so that they outlive the lambda's return. As locals they would be
        // destroyed there, the cursor would close, and the lock would be gone before the parent
        // runs its statements.
        static TDataEngine Engine;
        static testkit::TestDatabase Db(Engine, Folder);
        static auto Cursor = testkit::OpenTableCursor(Db.Directory(), "Zahlen", {.Exclusive = false});
        Cursor->LockRecord(5);
        return "locked";
      },
      [](const std::string&) { return std::string("ok"); });
  // Ready has to be awaited before the first UPDATE; without it the parent could pass record 5
  // before the child has locked it.
  ASSERT_EQ(Other.Ready(), "locked");
  // Few retries and a short wait make the expected lock failure come quickly in both statements.
  db_.Session().SetLockRetries(1);
  db_.Session().SetLockWait(10);
  EXPECT_NE(Run("UPDATE Zahlen SET Wert = 0").find("Error # 10258"), std::string::npos);
  EXPECT_EQ(Changed(), std::make_pair(0, 10));
  // Records 1 and 2, then 3 and 4, are deleted and committed in pairs. The third interval fails at
  // its first record, 5, so six of the ten rows remain.
  EXPECT_NE(Run("DELETE FROM Zahlen COMMIT INTERVAL 2").find("Error # 10258"), std::string::npos);
  EXPECT_EQ(Changed(), std::make_pair(0, 6));
  EXPECT_FALSE(db_.Directory().InTransaction());
}

// 3000000000 is above 2147483647, the largest 32-bit integer, and only the row with Id 4 would
// receive it. Rows 1 to 3 must not keep the 0 they would get, and the message quotes the
// expression as it was written.
TEST_F(DataChangeTest, AFailingConversionChangesNothing) {
  MakeNumbers(5);
  EXPECT_EQ(Run("UPDATE Zahlen SET Wert = IF(Id = 4 THEN 3000000000 ELSE 0)"),
            "NIMBRA Engine Error # 11950 SQL execution error - Internal error: type mismatch between column Wert "
            "and constant value IF(Id = 4 THEN 3000000000 ELSE 0) in UPDATE statement");
  EXPECT_EQ(Changed(), std::make_pair(0, 5));
}

// An integer result that does not fit its type stops the statement with
// the overflow before anything is kept: a wrapped value would go into the
// rows, keys included, as if it were right.
TEST_F(DataChangeTest, AnIntegerOverflowStopsTheStatementAndStoresNothing) {
  // The first three statements overflow only after some rows have fitted. Id * 2147483647 fits for
  // Id 1 and fails for 2, Wert + 2147483645 fits up to Wert 2 and fails for 3, and Wert *
  // 1073741824 fails at 2 with 2147483648. The last one, 65536 * 65536, is a constant 4294967296.
  MakeNumbers(10);
  for (const std::string_view Sql :
       {"UPDATE Zahlen SET Id = Id * 2147483647", "UPDATE Zahlen SET Wert = Wert + 2147483645",
        "INSERT INTO Zahlen SELECT Id + 100, Wert * 1073741824 FROM Zahlen",
        "INSERT INTO Zahlen VALUES (11, 65536 * 65536)"}) {
    // Run is not used here, since the test needs the exception's type and not its text. Preparing
    // stands outside EXPECT_THROW, so the overflow must come from execution, even for the constant
    // product.
    statement_.PrepareStatement(Sql, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    EXPECT_THROW(statement_.ExecuteStatement(Result, {}, false, Plan), plat::EOverflow) << Sql;
    EXPECT_EQ(Changed(), std::make_pair(0, 10)) << Sql;
  }
  EXPECT_FALSE(db_.Directory().InTransaction());
}

// Quelle and Ziel: Id, Notiz (memo), Daten (BLOB), Bild (graphic), Text
// (VARCHAR(20)); Ziel keyed by Id.
class InsertSelectBlobTest : public DataChangeTest {
 protected:
  using Value = std::optional<std::string>;  // nothing: NULL
  // One row of either table. The same struct describes the source data, the expected rows and the
  // rows read back, so the three can be compared column by column.
  struct Blobs {
    int32_t Id;
    Value Notiz, Daten, Bild, Text;
  };
  // The order must match the array in Field, because loops use one index for both. Positions 0 to
  // 2 are the BLOB columns and position 3 is Text; SetUp and the test depend on that split.
  static constexpr std::array<const char*, 4> kColumns = {"Notiz", "Daten", "Bild", "Text"};

  void SetUp() override {
    for (const char* Name : {"Quelle", "Ziel"}) {
      testkit::CreateRecordTable(
          db_.Directory(),
          {.Name = Name,
           .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                      {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                      {.Name = "Daten", .DataType = kTypeBlob},
                      {.Name = "Bild", .DataType = kTypeBlob, .SubType = kSubTypeGraphic},
                      {.Name = "Text", .Length = 20}},
           .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
    }
    // Only Quelle is filled here. Ziel stays empty, so what the test finds in it was put there by
    // its own statements.
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Quelle", {.Exclusive = false});
    for (const Blobs& Source : Sources()) {
      testkit::Row Row(*Cursor);
      Row.Set("Id", Source.Id);
      for (size_t i = 0; i < kColumns.size(); ++i) {
        const Value& V = Field(Source, i);
        // The value's kind picks the call: NULL, plain text for column 3, or BLOB content for the
        // others.
        if (!V) Row.SetNull(kColumns[i]);
        else if (i == 3) Row.Set(kColumns[i], *V);
        else Row.SetMemo(kColumns[i], *V);
      }
      Cursor->AppendRecord(Row.data());
    }
  }
  // A short value with a zero byte, empty values, NULLs, values past 64 KiB.
  static std::vector<Blobs> Sources() {
    // 70000 bytes exceed the 65536 of 64 KiB. Multiplying by 7 and cutting to a byte runs through
    // all 256 byte values before repeating, so a block stored at a wrong place is likely to show.
    std::string Binary(70000, '\0');
    for (size_t i = 0; i < Binary.size(); ++i) Binary[i] = static_cast<char>(i * 7);
    // Strings with a zero byte need their length given, or the constructor would stop at the zero.
    // Binary.substr(1) is shifted by one byte, so that Daten and Bild of row 4 cannot be mistaken
    // for each other.
    return {{1, "abc", std::string("\0\1\2", 3), std::string("GIF89a\0;", 8), "abc"},
            {2, "", "", "", "leer"},
            {3, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
            {4, std::string(70000, 'm'), Binary, Binary.substr(1), "lang"}};
  }
  static const Value& Field(const Blobs& Row, size_t Column) {
    const Value* Fields[] = {&Row.Notiz, &Row.Daten, &Row.Bild, &Row.Text};
    return *Fields[Column];
  }
  // Keyed by Id, so the comparison does not depend on the order in which Ziel returns its rows.
  // NULL becomes nullopt and is kept apart from an empty string.
  std::map<int32_t, Blobs> TargetRows() {
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Ziel", {.Exclusive = false});
    testkit::Row Row(*Cursor);
    std::map<int32_t, Blobs> Rows;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Row.data()) == 0) {
      const auto Read = [&](const char* Column, bool Blob) -> Value {
        if (Row.IsNull(Column)) return std::nullopt;
        return Blob ? Row.Memo(Column) : Row.Text(Column);
      };
      Rows[Row.Int("Id")] = {Row.Int("Id"), Read("Notiz", true), Read("Daten", true), Read("Bild", true),
                             Read("Text", false)};
    }
    return Rows;
  }
};

// INSERT ... SELECT stores a BLOB column's content, whatever its subtype
// (not the 8 bytes of its field slot), and text into a memo as the text
// (not padded to its column's width): NULL and empty values stay NULL, a
// value past 64 KiB is whole, also through column lists, WHERE and
// expressions. UPDATE copies BLOBs between columns, an empty one too.
TEST_F(InsertSelectBlobTest, TheTargetHoldsTheSourcesContents) {
  // The four INSERTs use Id ranges of their own, 1 to 4, 11 to 14 without 12, 21 to 24 and 31 to
  // 34. That makes 15 rows and no clash on Ziel's unique key.
  ASSERT_EQ(Run("INSERT INTO Ziel SELECT * FROM Quelle"), "");
  ASSERT_EQ(Run("INSERT INTO Ziel (Id, Notiz, Daten, Bild) SELECT Id + 10, Text, Notiz, Daten FROM Quelle "
                "WHERE Id <> 2"),
            "");
  ASSERT_EQ(Run("INSERT INTO Ziel (Id, Notiz) SELECT Id + 20, Notiz || '' FROM Quelle"), "");
  ASSERT_EQ(Run("INSERT INTO Ziel (Id, Notiz) SELECT Id + 30, CAST(Text AS VARCHAR(50)) FROM Quelle"), "");
  // Only rows 11, 13 and 14 are meant. Their Daten came from the source's Notiz, so Bild changes
  // from the source's Daten to its Notiz, which is why the expected row names S.Notiz twice.
  ASSERT_EQ(Run("UPDATE Ziel SET Text = 'neu', Bild = Daten WHERE Id > 10 AND Id < 20"), "");
  std::map<int32_t, Blobs> Expected;
  for (const Blobs& S : Sources()) {
    Expected[S.Id] = S;
    if (S.Id != 2) Expected[S.Id + 10] = {S.Id + 10, S.Text, S.Notiz, S.Notiz, "neu"};
    // A NULL memo joined to text is the text alone.
    Expected[S.Id + 20] = {S.Id + 20, S.Notiz.value_or(""), std::nullopt, std::nullopt, std::nullopt};
    Expected[S.Id + 30] = {S.Id + 30, S.Text, std::nullopt, std::nullopt, std::nullopt};
  }
  const std::map<int32_t, Blobs> Actual = TargetRows();
  // The equal size also rules out extra rows; the loop below looks only for the expected Ids.
  ASSERT_EQ(Actual.size(), Expected.size());
  for (const auto& [Id, Want] : Expected) {
    ASSERT_EQ(Actual.count(Id), 1u) << Id;
    for (size_t i = 0; i < kColumns.size(); ++i) {
      const Value& Got = Field(Actual.at(Id), i);
      // An empty BLOB is stored as NULL.
      const Value Wanted = i < 3 && Field(Want, i) == "" ? std::nullopt : Field(Want, i);
      EXPECT_EQ(Got.has_value(), Wanted.has_value()) << "Id " << Id << " " << kColumns[i];
      if (Got && Wanted) {
        // The strings are compared inside EXPECT_TRUE so that a failure prints the two sizes and
        // not 70000 bytes of content.
        EXPECT_TRUE(*Got == *Wanted) << "Id " << Id << " " << kColumns[i] << ": " << Got->size() << " bytes, wanted "
                                     << Wanted->size();
      }
    }
  }
}

// The two properties are set to values that would show if they were obeyed: a limit of 5 would cut
// the INSERT's ten rows in half.
TEST_F(DataChangeTest, TheHandleIgnoresLiveWishAndRowLimitAndNamesTheTarget) {
  MakeNumbers(10);
  statement_.SetWantLiveResult(false);
  statement_.SetMaxNumOfRows(5);
  ASSERT_EQ(Run("INSERT INTO Zahlen SELECT Id + 100, Wert FROM Zahlen"), "");
  EXPECT_EQ(statement_.RowsAffected(), 10);
  EXPECT_TRUE(statement_.DataQuery()->FWantLiveResult);
  // The prepared query holds -1 instead of the 5 set on the handle.
  EXPECT_EQ(statement_.DataQuery()->FMaxNumOfRows, -1);
  EXPECT_EQ(statement_.TableName(), "Zahlen");
  // A quoted name with its extension and a correlation name must still be reported as the bare
  // table name. The rows deleted are 101 to 110 from the INSERT above.
  ASSERT_EQ(Run("DELETE FROM \"Zahlen.dat\" z WHERE z.Id > 100"), "");
  EXPECT_EQ(statement_.TableName(), "Zahlen");
  EXPECT_EQ(statement_.RowsAffected(), 10);
  ASSERT_EQ(Run("CREATE TABLE Deutsch (a VARCHAR(5) LOCALE CODE 1031)"), "");
  EXPECT_EQ(statement_.TableName(), "Deutsch");
  ASSERT_EQ(Run("INSERT INTO Deutsch VALUES ('x')"), "");
  // The handle reports 0 even though the target table was created with locale 1031.
  EXPECT_EQ(statement_.LocaleID(), 0);
  // The text must begin right after the prefix, so its position is compared with the prefix's
  // length. A missing text would give npos and fail as well.
  ASSERT_EQ(Run("COMMIT WORK").find("No transaction in progress"), std::string("NIMBRA Engine Error # 11950 SQL "
                                                                              "execution error - ").size());
  EXPECT_EQ(statement_.TableName(), "");
}

TEST_F(DataChangeTest, TheSqlTriggerSeesTypeAndRowsAffected) {
  MakeNumbers(4);
  // Rows starts at -1, a value no finished statement reports, so a trigger that is never called
  // cannot pass the test.
  struct Seen {
    int32_t Type = 0;
    int32_t Rows = -1;
  } Last;
  engine_.SetSQLTriggerCallback(&Last, [](void* ClientData, TDataSession*, TDataDirectory*, int32_t Type,
                                          std::string_view, double, int32_t Rows) {
    *static_cast<Seen*>(ClientData) = {Type, Rows};
  });
  ASSERT_EQ(Run("UPDATE Zahlen SET Wert = 7 WHERE Id >= 2"), "");
  EXPECT_EQ(Last.Type, kStatementUpdate);
  // Ids 2, 3 and 4 match the condition, so three of the four rows are changed.
  EXPECT_EQ(Last.Rows, 3);
  // Last is a local of this test while engine_ lives on until the fixture is torn down, so the
  // callback must be removed before the pointer becomes invalid.
  engine_.SetSQLTriggerCallback(nullptr, nullptr);
}

// Each changed row's BLOB buffers go with its write-back: more rows than a
// cursor has BLOB handles (256) change in one statement.
TEST_F(DataChangeTest, AnUpdateOfManyMemosKeepsNoBlobOpen) {
  // The table has no key on purpose: the doubling below produces equal Ids, for example 1001 twice
  // after the second round.
  testkit::CreateRecordTable(db_.Directory(), {.Name = "Notizen",
                                               .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                          {.Name = "Notiz", .DataType = kTypeBlob,
                                                           .SubType = kSubTypeMemo}}});
  ASSERT_EQ(Run("INSERT INTO Notizen VALUES (1, 'eins')"), "");
  // Each round copies the rows present at its start, so one row becomes 2, 4 and finally 2^9 =
  // 512, twice the 256 handles.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Run("INSERT INTO Notizen SELECT Id + 1000, 'x' FROM Notizen"), "");
  EXPECT_EQ(Run("UPDATE Notizen SET Notiz = 'neu ' || Notiz"), "");
  EXPECT_EQ(statement_.RowsAffected(), 512);
  auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Notizen", {.Exclusive = false});
  testkit::Row Row(*Cursor);
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetNextRecord(Row.data()), 0);
  EXPECT_EQ(Row.Memo("Notiz"), "neu eins");
}

// Row 1 starts as Id 1, Wert 1 and must end as 11, 11. If the second assignment saw the new Wert,
// its Id would become 11 + 10 = 21.
TEST_F(DataChangeTest, SetValuesSeeTheRowAsItWas) {
  MakeNumbers(3);
  ASSERT_EQ(Run("UPDATE Zahlen SET Wert = Id + 10, Id = Wert + 10"), "");
  auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Zahlen", {.Exclusive = false});
  testkit::Row Row(*Cursor);
  Cursor->SetToBegin();
  std::vector<std::pair<int32_t, int32_t>> Rows;
  while (Cursor->GetNextRecord(Row.data()) == 0) Rows.emplace_back(Row.Int("Id"), Row.Int("Wert"));
  EXPECT_EQ(Rows, (std::vector<std::pair<int32_t, int32_t>>{{11, 11}, {12, 12}, {13, 13}}));
}

// Parameters packed one after the other: each slot its null byte and the
// value's bytes, as many as the definition's size.
struct PackedParameters {
  // The offset is taken before the null byte is pushed, so it points at that byte and the value
  // starts one further on. The byte is 0 for NULL and 1 for a value; a NULL still takes its full
  // width.
  PackedParameters& Add(uint8_t Type, std::string_view Bytes, bool Null = false) {
    TFieldDefinition D;
    D.DataType = Type;
    D.DataSize = static_cast<uint16_t>(Bytes.size());
    D.Offset = static_cast<uint16_t>(Buffer.size());
    Buffer.push_back(Null ? 0 : 1);
    Buffer.insert(Buffer.end(), Bytes.begin(), Bytes.end());
    Definitions.push_back(D);
    // The pointers are rebuilt after each addition, because push_back may move Definitions and
    // leave the earlier addresses dangling. For the same reason a copy of this struct would point
    // into the original.
    Pointers.clear();
    for (const TFieldDefinition& Each : Definitions) Pointers.push_back(&Each);
    return *this;
  }
  TStatementParameters Get() const { return {Pointers, Buffer, {}}; }

  std::vector<TFieldDefinition> Definitions;
  std::vector<const TFieldDefinition*> Pointers;
  std::vector<uint8_t> Buffer;
};

// Integer parameters (a NULL as nullopt).
struct IntegerParameters : PackedParameters {
  explicit IntegerParameters(std::initializer_list<std::optional<int32_t>> Values) {
    for (const auto& Value : Values) {
      // The cast to unsigned comes before the shifts, so negative values are split into bytes
      // cleanly. The lowest byte goes first: 10 becomes 0A 00 00 00. With the null byte a slot
      // takes five bytes, so a second parameter starts at offset 5.
      const auto Bits = static_cast<uint32_t>(Value.value_or(0));
      std::string Bytes;
      for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<char>(Bits >> (8 * i)));
      Add(kTypeInteger, Bytes, !Value.has_value());
    }
  }
};

TEST_F(DataChangeTest, PreparedStatementsRunWithNewParameterValues) {
  MakeNumbers(3);
  // The lambda only executes, so the calls between two PrepareStatement lines show that one
  // preparation serves several sets of values.
  const auto Execute = [&](const IntegerParameters& P) {
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_.ExecuteStatement(Result, P.Get(), false, Plan);
    return statement_.RowsAffected();
  };
  statement_.PrepareStatement("INSERT INTO Zahlen (Id, Wert) VALUES (?, ? + 1)", 1, 1);
  EXPECT_EQ(Execute(IntegerParameters{10, 4}), 1);
  EXPECT_EQ(Execute(IntegerParameters{11, std::nullopt}), 1);
  // Row 10 holds 4 + 1 = 5 and row 11 holds NULL, since NULL + 1 is NULL. Both differ from their
  // Id and are counted.
  EXPECT_EQ(Changed(), std::make_pair(2, 5));
  statement_.PrepareStatement("UPDATE Zahlen SET Wert = Id WHERE Wert = ? OR Wert IS NULL", 1, 1);
  // Wert = 5 finds row 10 and IS NULL finds row 11. Rows 1 to 3 hold 1 to 3 and are left alone.
  EXPECT_EQ(Execute(IntegerParameters{5}), 2);
  EXPECT_EQ(Changed(), std::make_pair(0, 5));
  statement_.PrepareStatement("DELETE FROM Zahlen WHERE Id = ?", 1, 1);
  EXPECT_EQ(Execute(IntegerParameters{10}), 1);
  // The second run finds the row already gone and must report 0, not the 1 of the run before.
  EXPECT_EQ(Execute(IntegerParameters{10}), 0);
  EXPECT_EQ(Changed(), std::make_pair(0, 4));
}

// A value shorter than its column is stored padded with zeros, whatever a
// longer value of the same statement left before it; a converted value in
// between changes nothing of that.
TEST_F(DataChangeTest, AShorterParameterValueIsStoredWithoutTheLongerOnesBytes) {
  testkit::CreateRecordTable(db_.Directory(), {.Name = "Roh",
                                               .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                          {.Name = "Code", .DataType = kTypeBytes, .Length = 8},
                                                          {.Name = "Name", .DataType = kTypeString, .Length = 10},
                                                          {.Name = "Preis", .DataType = kTypeFloat}}});
  statement_.PrepareStatement("INSERT INTO Roh (Id, Code, Name, Preis) VALUES (?, ?, ?, ?)", 1, 1);
  // The sizes of the parameters follow the text passed in, so they change between runs of the one
  // prepared statement. Preis is sent either as an integer, which has to be converted, or directly
  // as the column's float.
  const auto Insert = [&](int32_t Id, std::string_view Code, std::string_view Name, bool IntegerPrice) {
    PackedParameters P;
    P.Add(kTypeInteger, std::string_view(reinterpret_cast<const char*>(&Id), 4)).Add(kTypeBytes, Code);
    P.Add(kTypeString, Name);
    if (IntegerPrice) P.Add(kTypeInteger, std::string_view("\x07\0\0\0", 4));
    else P.Add(kTypeFloat, std::string_view("\0\0\0\0\0\0\x04\x40", 8));
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_.ExecuteStatement(Result, P.Get(), false, Plan);
  };
  Insert(1, "ABCDEFGH", "abcdefghij", true);
  // Without padding, Code would read "xyzDEFGH" here, with the tail of the first row's value.
  Insert(2, "xyz", "uv", false);
  // An empty value is not NULL: its null byte is 1 and no bytes follow. It has to be stored as
  // zeros over the full width.
  Insert(3, "", "", true);
  Insert(4, "pq", "r", true);

  auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Roh", {.Exclusive = false});
  testkit::Row Row(*Cursor);
  const auto Field = [&](std::string_view Name, size_t Size) {
    // The buffer is prefilled with a byte that occurs in none of the expected values, so a field
    // that was not written in full shows up in the comparison.
    std::string Bytes(Size, '\x55');
    bool Blank = true;
    Cursor->GetField(Row.FieldNumber(Name), Row.data(), reinterpret_cast<uint8_t*>(Bytes.data()), Blank);
    return Bytes;
  };
  std::vector<std::array<std::string, 3>> Stored;
  Cursor->SetToBegin();
  while (Cursor->GetNextRecord(Row.data()) == 0) Stored.push_back({Field("Code", 8), Field("Name", 11), Field("Preis", 8)});
  using namespace std::string_literals;
  // The integer 7 must be stored as the same eight bytes as the floating-point value 7.0. The
  // explicit length keeps the leading zeros in the string.
  const std::string Seven("\0\0\0\0\0\0\x1c\x40", 8);
  const std::string TwoAndHalf("\0\0\0\0\0\0\x04\x40", 8);
  // Name is read with 11 bytes, its length of 10 and one more. The s suffix keeps the embedded
  // zeros, which a plain character pointer would cut off.
  EXPECT_EQ(Stored, (std::vector<std::array<std::string, 3>>{
                        {"ABCDEFGH"s, "abcdefghij\0"s, Seven},
                        {"xyz\0\0\0\0\0"s, "uv"s + std::string(9, '\0'), TwoAndHalf},
                        {std::string(8, '\0'), std::string(11, '\0'), Seven},
                        {"pq\0\0\0\0\0\0"s, "r"s + std::string(10, '\0'), Seven}}));
}

}  // namespace
}  // namespace nimbra
