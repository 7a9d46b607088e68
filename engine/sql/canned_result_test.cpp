// Canned results of prepared SELECTs over a table of 3,000 rows with the
// engine's default caches, which a result of a thousand rows outgrows: a
// result run again after its table changed (a snapshot until then), a
// result whose table fails to read in the middle of its rows, and two
// results open at once with their stored record hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/sql/statement_testing.h"
#include "engine/storage/data_record.h"
#include "engine/storage/data_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/util/field_type_codes.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::canned_result_test {
namespace {

constexpr int32_t kRows = 3000;

// Artikel: Id (unique primary), Qty (index ByQty) = Id * 37 mod 1000, so
// a Qty range picks rows from all over the file, and Title. The test keeps
// Qty by Id as the table holds it.
class CannedResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Session().SetPrivateDirectory(private_.path());
    CreateTable("Artikel", 20, kRows, [](int32_t Id) { return "Artikel " + std::to_string(Id); });
    for (int32_t id = 1; id <= kRows; ++id) qty_[id] = id * 37 % 1000;
  }

  // Table Name: Id (unique primary), Qty (index ByQty) = Id * 37 mod 1000,
  // Title (a text of TitleLength characters) = Title(Id); Rows rows.
  void CreateTable(const std::string& Name, uint16_t TitleLength, int32_t Rows,
                   const std::function<std::string(int32_t)>& Title) {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = Name,
                                .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                           {.Name = "Qty", .DataType = kTypeInteger},
                                           {.Name = "Title", .Length = TitleLength}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                .Secondary = {testkit::IndexSpec{.Name = "ByQty", .Fields = {"Qty"}}}});
    auto cursor = testkit::OpenTableCursor(db_.Directory(), Name, {.Exclusive = false});
    db_.Directory().StartTransaction(false, nullptr);
    for (int32_t id = 1; id <= Rows; ++id) {
      testkit::Row row(*cursor);
      row.Set("Id", id).Set("Qty", id * 37 % 1000).Set("Title", Title(id));
      cursor->AppendRecord(row.data());
    }
    db_.Directory().CommitTransaction(false, true, false);
  }

  std::unique_ptr<TQueryStatement> Prepare(std::string_view Sql) {
    auto statement = std::make_unique<TQueryStatement>(db_.Directory());
    statement->SetWantLiveResult(false);
    statement->PrepareStatement(Sql, 1, 1);
    return statement;
  }

  static TDataCursor& Execute(TQueryStatement& Statement) {
    TDataCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, {}, false, plan);
    return *result;
  }

  // Runs a data change on the table (the test's Qty by Id follows it).
  void Change(std::string_view Sql) {
    TQueryStatement statement(db_.Directory());
    ::nimbra::Execute(statement, Sql);
  }

  // The "Id|Qty" lines of the rows whose Qty lies in [Low, High], by Id.
  std::string Expected(int32_t Low, int32_t High) const {
    std::string text;
    for (const auto& [id, qty] : qty_) {
      if (qty >= Low && qty <= High) text += std::to_string(id) + "|" + std::to_string(qty) + "\n";
    }
    return text;
  }

  testkit::TempDir dir_;
  testkit::TempDir private_;
  TDataEngine engine_;
  std::shared_ptr<testkit::FaultPlan> plan_ = testkit::InstallFaultFiles(engine_);
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::map<int32_t, int32_t> qty_;
};

// The rows of Result read along its primary index, and their count read
// in the file's order: a row whose key the index lacks is in the second
// only.
struct TResultRead {
  std::string Rows;
  int32_t InFile = 0;
};

TResultRead ReadBothWays(TDataCursor& Result) {
  TResultRead read;
  Result.SetIndexPos(kNoIndexPos);
  std::vector<uint8_t> record(Result.RecordSize());
  Result.SetToBegin();
  while (Result.GetNextRecord(record.data()) == 0) ++read.InFile;
  Result.SetIndexPos(0);
  read.Rows = ResultRowsText(Result);
  return read;
}

int32_t LineCount(const std::string& Text) { return static_cast<int32_t>(std::count(Text.begin(), Text.end(), '\n')); }

// A prepared range run again shows the table as it stands then; until then
// the result keeps the rows of its run. Its 1,800 rows outgrow the result
// table's cache of 32 KB, and it is keyed anew at every run.
TEST_F(CannedResultTest, ARangeRunAgainShowsTheTableAsItNowStands) {
  auto statement = Prepare("SELECT Id, Qty FROM Artikel WHERE Qty BETWEEN 100 AND 699");
  TDataCursor& result = Execute(*statement);
  ASSERT_FALSE(statement->IsLiveResult());
  const std::string first = Expected(100, 699);
  ASSERT_EQ(LineCount(first), 1800);
  EXPECT_EQ(ResultRowsText(result), first);
  EXPECT_EQ(result.RecordCount(), 1800);

  Change("UPDATE Artikel SET Qty = 5 WHERE Id = 3");  // 111: out of the range
  Change("UPDATE Artikel SET Qty = 650 WHERE Id = 10");  // 370: stays in it
  Change("DELETE FROM Artikel WHERE Id = 4");  // 148
  Change("UPDATE Artikel SET Qty = 200 WHERE Id = 1");  // 37: into the range
  Change("INSERT INTO Artikel (Id, Qty, Title) VALUES (5000, 100, 'neu')");
  qty_[3] = 5;
  qty_[10] = 650;
  qty_.erase(4);
  qty_[1] = 200;
  qty_[5000] = 100;
  EXPECT_EQ(ResultRowsText(result), first) << "the result is a snapshot of its run";

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    TDataCursor& again = Execute(*statement);
    const TResultRead read = ReadBothWays(again);
    EXPECT_EQ(read.Rows, Expected(100, 699));
    EXPECT_EQ(read.InFile, 1800);
    EXPECT_EQ(again.RecordCount(), 1800);
  }
}

// A read of the table that fails in the middle of an execution raises the
// error; the rows the result took until then are there along its index
// too, and the next run gives every row.
TEST_F(CannedResultTest, AFailureInTheMiddleOfTheRowsLeavesASoundResult) {
  const char* const kAll = "SELECT Id, Qty FROM Artikel";
  const char* const kRange = "SELECT Id, Qty FROM Artikel WHERE Qty BETWEEN 100 AND 699";
  const struct Case {
    const char* Label;
    const char* Sql;
    int32_t Low, High;
    bool RowsBeforeTheFailure;
  } cases[] = {
      {"rows taken as the table is read", kAll, 0, 999, true},
      {"rows sorted before they are taken", kRange, 100, 699, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    auto statement = Prepare(c.Sql);
    plan_->FailFromNow(testkit::FaultOp::Read, 8, EIO);
    EXPECT_THROW(Execute(*statement), ENIMBRAEngineError);
    plan_->ClearFaults();
    TDataCursor& failed = *statement->DataQuery()->ResultCursor();
    const TResultRead read = ReadBothWays(failed);
    EXPECT_EQ(LineCount(read.Rows), read.InFile);
    if (c.RowsBeforeTheFailure) {
      EXPECT_GT(read.InFile, 0) << "the failure came after rows were taken";
    }
    EXPECT_EQ(read.Rows, Expected(c.Low, c.High).substr(0, read.Rows.size()));
    EXPECT_EQ(ReadBothWays(Execute(*statement)).Rows, Expected(c.Low, c.High));
  }
}

// A batch of sorted rows is written to the result's file a chunk at a
// time (of 63 rows here); a write that fails after some twenty chunks ends
// the execution in the middle of the batch, whose keys the index still
// gets: the rows taken are there along the index, and the next run gives
// all.
TEST_F(CannedResultTest, AResultWriteFailingAmongSortedRowsLeavesASoundResult) {
  CreateTable("Breit", 512, 5000, [](int32_t Id) { return std::string(500, static_cast<char>('a' + Id % 26)); });
  // Rows of about 4 KB: eight copies of Title.
  auto statement = Prepare("SELECT Id, Title, Title, Title, Title, Title, Title, Title, Title FROM Breit "
                           "WHERE Qty BETWEEN 0 AND 899");
  plan_->FailFromNow(testkit::FaultOp::Write, 20, ENOSPC);
  EXPECT_THROW(Execute(*statement), ENIMBRAEngineError);
  plan_->ClearFaults();
  TDataCursor& failed = *statement->DataQuery()->ResultCursor();
  const TResultRead read = ReadBothWays(failed);
  EXPECT_GT(read.InFile, 1000) << "the failure came after rows were taken";
  EXPECT_LT(read.InFile, 4500);
  EXPECT_EQ(LineCount(read.Rows), read.InFile);
  TDataCursor& result = Execute(*statement);
  EXPECT_EQ(LineCount(ReadBothWays(result).Rows), 4500);
}

// The stored bytes of a field (its null flag and value) in Record.
std::vector<uint8_t> StoredField(const TFieldDefinition& Field, const uint8_t* Record) {
  return {Record + Field.Offset, Record + Field.Offset + 1 + Field.DataSize};
}

const TFieldDefinition& FieldNamed(TDataCursor& Cursor, const std::string& Name) {
  for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
    if (Cursor.GetFieldDefinitionByPos(pos).FieldName == Name) return Cursor.GetFieldDefinitionByPos(pos);
  }
  throw std::runtime_error("no field " + Name);
}

// Plain columns of every stored type, NULL in some rows, taken in another
// order than their table's, one of them twice, beside an expression, into
// a sorted result of rows enough for the batch: each result field holds
// its source field's bytes as the record path copies them (a NULL: flag 0
// and zeros), and each row's hash is its own.
TEST_F(CannedResultTest, PlainColumnsHoldTheirSourceFieldsStoredBytes) {
  const std::vector<testkit::FieldSpec> fields = {
      {.Name = "Id", .DataType = kTypeInteger},
      {.Name = "K", .DataType = kTypeSmallInt},
      {.Name = "W", .DataType = kTypeWord},
      {.Name = "G", .DataType = kTypeLargeInt},
      {.Name = "F", .DataType = kTypeFloat},
      {.Name = "M", .DataType = kTypeFloat, .SubType = kSubTypeMoney},
      {.Name = "D", .DataType = kTypeBCD, .Decimals = 2},
      {.Name = "T", .DataType = kTypeDate},
      {.Name = "Z", .DataType = kTypeTime},
      {.Name = "S", .DataType = kTypeTimeStamp},
      {.Name = "B", .DataType = kTypeBoolean},
      {.Name = "C", .DataType = kTypeString, .SubType = kSubTypeFixedChar, .Length = 6},
      {.Name = "V", .DataType = kTypeString, .Length = 12},
      {.Name = "U", .DataType = kTypeString, .SubType = kSubTypeWideChar, .Length = 5},
      {.Name = "Y", .DataType = kTypeBytes, .Length = 3},
      {.Name = "X", .DataType = kTypeVarBytes, .Length = 4},
  };
  testkit::CreateRecordTable(db_.Directory(), {.Name = "Typen", .Fields = fields,
                                               .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
  std::map<int32_t, std::vector<uint8_t>> source;
  {
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Typen", {.Exclusive = false});
    for (int32_t id = 1; id <= 60; ++id) {
      testkit::Row row(*cursor);
      for (uint16_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
        const TFieldDefinition& field = cursor->GetFieldDefinitionByPos(pos);
        if (pos > 1 && (id + pos) % 5 == 0) {
          row.SetNull(field.FieldName);
          continue;
        }
        // Bytes of the value: a text of letters (two-byte for the wide
        // text), else bytes that differ by row and field.
        std::vector<uint8_t> value(field.DataSize + 2u, 0);
        const size_t letters = field.DataType == kTypeString ? std::min<size_t>(field.DataSize - 1u, 1 + id % 4) : 0;
        if (field.DataType == kTypeString && field.SubType == kSubTypeWideChar) {
          for (size_t i = 0; i < letters / 2; ++i) value[2 * i] = static_cast<uint8_t>('a' + (id + i) % 26);
        } else if (field.DataType == kTypeString) {
          for (size_t i = 0; i < letters; ++i) value[i] = static_cast<uint8_t>('A' + (id * 3 + i) % 26);
        } else if (field.DataType == kTypeBoolean) {
          value[0] = id % 2;
        } else {
          for (size_t i = 0; i < field.DataSize; ++i) value[i] = static_cast<uint8_t>(id * 31 + pos * 7 + i);
        }
        if (field.FieldName == "Id") value = {static_cast<uint8_t>(id), 0, 0, 0};
        cursor->PutField(pos, row.data(), value.data(), false, false);
      }
      cursor->AppendRecord(row.data());
      source[id] = row.Bytes();
    }
  }
  auto statement = Prepare("SELECT V, Id, B, F, Id AS Wieder, Id * 2 AS Doppelt, K, W, G, M, D, T, Z, S, C, U, Y, X "
                           "FROM Typen ORDER BY F DESC");
  TDataCursor& result = Execute(*statement);
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Typen", {.Exclusive = false});
  ASSERT_EQ(result.RecordCount(), 60);
  std::vector<uint8_t> record(result.RecordSize());
  result.SetIndexPos(kNoIndexPos);
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    const int32_t id = GetLEInt32(record.data() + FieldNamed(result, "Id").Offset + 1);
    SCOPED_TRACE("Id " + std::to_string(id));
    ASSERT_EQ(source.count(id), 1u);
    for (const auto& spec : fields) {
      const TFieldDefinition& from = FieldNamed(*cursor, spec.Name);
      const TFieldDefinition& to = FieldNamed(result, spec.Name);
      std::vector<uint8_t> expected = StoredField(from, source[id].data());
      if (expected[0] == 0) std::fill(expected.begin(), expected.end(), 0);
      EXPECT_EQ(StoredField(to, record.data()), expected) << spec.Name;
    }
    EXPECT_EQ(StoredField(FieldNamed(result, "Wieder"), record.data()),
              StoredField(FieldNamed(result, "Id"), record.data()));
    EXPECT_EQ(GetLEInt32(record.data() + FieldNamed(result, "Doppelt").Offset + 1), 2 * id);
    EXPECT_EQ(TDataCursor::GetRecordHash(record.data()),
              MD5Buffer(record.data() + kRecordFixedSize, record.size() - kRecordFixedSize));
  }
}

// A result sorted by a text whose keys share their first bytes ("Artikel
// " and more) and tie in runs of about 230 rows: the rows come in the
// order of the texts' bytes, rows of one text in the order they were read
// (Id), as one-by-one appends along the key order keep them; the rows of
// the one batch lie in the file in that order too.
TEST_F(CannedResultTest, ASortedResultOrdersKeysByAllTheirBytesAndTiesAsTheyCame) {
  const auto title = [](int32_t Id) { return "Artikel " + std::to_string(Id * 7 % 13); };
  CreateTable("Gleich", 20, kRows, title);
  std::vector<std::pair<std::string, int32_t>> rows;
  for (int32_t id = 1; id <= kRows; ++id) rows.emplace_back(title(id), id);
  std::sort(rows.begin(), rows.end());
  std::string expected;
  for (const auto& [text, id] : rows) expected += std::to_string(id) + "|" + text + "\n";
  auto statement = Prepare("SELECT Id, Title FROM Gleich ORDER BY Title");
  TDataCursor& result = Execute(*statement);
  EXPECT_EQ(ResultRowsText(result), expected);
  result.SetIndexPos(kNoIndexPos);
  EXPECT_EQ(ResultRowsText(result), expected) << "in the file's order";
}

// The tables whose rows the record triggers saw, one name per call.
struct TTriggeredTables {
  std::vector<std::string> Names;
  static void Callback(void* ClientData, int32_t, TDataSession*, TDataDirectory*, TDataCursor* Cursor, int32_t,
                       uint8_t*, const uint8_t*) {
    static_cast<TTriggeredTables*>(ClientData)->Names.push_back(Cursor->TableName());
  }
};

// The rows a query writes into its result table are no change of the
// application's: plain, sorted, grouped and DISTINCT results call no
// record trigger, while a row inserted into a table calls two.
TEST_F(CannedResultTest, TheRowsOfAResultCallNoRecordTrigger) {
  TTriggeredTables triggered;
  engine_.SetTriggerCallback(&triggered, &TTriggeredTables::Callback);
  for (const char* sql : {"SELECT Id, Qty FROM Artikel WHERE Id <= 40", "SELECT Id, Qty FROM Artikel ORDER BY Qty",
                          "SELECT Qty, COUNT(*) FROM Artikel GROUP BY Qty", "SELECT DISTINCT Qty FROM Artikel"}) {
    SCOPED_TRACE(sql);
    auto statement = Prepare(sql);
    EXPECT_GT(Execute(*statement).RecordCount(), 0);
    EXPECT_EQ(triggered.Names, std::vector<std::string>{});
  }
  Change("INSERT INTO Artikel (Id, Qty, Title) VALUES (3001, 7, 'Neu')");
  EXPECT_EQ(triggered.Names, (std::vector<std::string>{"Artikel", "Artikel"}));
  engine_.SetTriggerCallback(nullptr, nullptr);
}

// The stored hash of a result row: MD5 over the bytes after the record
// header, hidden and BLOB columns blanked.
TMD5Digest VisibleHash(TDataCursor& Result, const uint8_t* Record) {
  std::vector<uint8_t> copy(Result.RecordSize(), 0);
  for (uint16_t pos = 1; pos <= Result.FieldCount(); ++pos) {
    const TFieldDefinition& field = Result.GetFieldDefinitionByPos(pos);
    if (field.Hidden || field.DataType == kTypeBlob) continue;
    std::memcpy(copy.data() + field.Offset, Record + field.Offset, field.DataSize + 1u);
  }
  return MD5Buffer(copy.data() + kRecordFixedSize, copy.size() - size_t{kRecordFixedSize});
}

// Every row's stored hash is its visible columns' hash; the rows as text.
std::string RowsWithCheckedHashes(TDataCursor& Result) {
  std::vector<uint8_t> record(Result.RecordSize());
  Result.SetToBegin();
  while (Result.GetNextRecord(record.data()) == 0)
    EXPECT_EQ(TDataCursor::GetRecordHash(record.data()), VisibleHash(Result, record.data()));
  return ResultRowsText(Result, THiddenColumns::Left);
}

bool HasHiddenColumn(TDataCursor& Result) {
  for (uint16_t pos = 1; pos <= Result.FieldCount(); ++pos)
    if (Result.GetFieldDefinitionByPos(pos).Hidden) return true;
  return false;
}

// Two results of one table open at once, one of plain columns and one
// with a hidden count column (AVG), each run while the other stands: each
// keeps its own rows, and each row's stored hash leaves hidden columns out.
TEST_F(CannedResultTest, TwoResultsOpenAtOnceKeepTheirRowsAndHashes) {
  auto range = Prepare("SELECT Id, Qty FROM Artikel WHERE Qty BETWEEN 0 AND 99");
  auto average = Prepare("SELECT Qty, AVG(Id) FROM Artikel WHERE Id <= 6 GROUP BY Qty");
  TDataCursor& rows = Execute(*range);
  TDataCursor& groups = Execute(*average);
  const std::string averages = "37|1\n74|2\n111|3\n148|4\n185|5\n222|6\n";
  ASSERT_TRUE(HasHiddenColumn(groups));
  EXPECT_EQ(RowsWithCheckedHashes(rows), Expected(0, 99));
  EXPECT_EQ(RowsWithCheckedHashes(groups), averages);

  Change("DELETE FROM Artikel WHERE Id = 28");  // 36: out of the range
  Change("UPDATE Artikel SET Qty = 50 WHERE Id = 2");  // 74: into it
  qty_.erase(28);
  qty_[2] = 50;
  EXPECT_EQ(RowsWithCheckedHashes(Execute(*range)), Expected(0, 99));
  EXPECT_EQ(RowsWithCheckedHashes(groups), averages) << "the other result is not run again";
  EXPECT_EQ(RowsWithCheckedHashes(Execute(*average)), "37|1\n50|2\n111|3\n148|4\n185|5\n222|6\n");
}

}  // namespace
}  // namespace nimbra::canned_result_test
