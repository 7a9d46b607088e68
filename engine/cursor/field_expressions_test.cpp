// The expression fields of a result-set cursor: recomputed whenever a field
// they read is put, and given a memo's whole value with its terminating
// zero (a NULL memo as an empty text marked NULL).
#include "engine/cursor/field_expressions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;

constexpr uint16_t kMenge = 2;
constexpr uint16_t kMemo = 3;

// Doppelt = Menge * 2 (NULL when Menge is).
struct Doubled : TFieldExpression {
  void Evaluate(TFieldValues& Values, LCID, std::vector<uint8_t>& Result, bool& IsNull) override {
    std::vector<uint8_t> menge;
    Values.Value(kMenge, menge, IsNull);
    Result.assign(4, 0);
    if (!IsNull) PutLEInt32(Result.data(), GetLEInt32(menge.data()) * 2);
  }
};

// Laenge = the memo's length up to its terminating zero, or -1 for a NULL
// memo; Bytes remembers what the expression was given.
struct MemoLength : TFieldExpression {
  std::vector<uint8_t> Bytes;
  bool WasNull = false;
  void Evaluate(TFieldValues& Values, LCID, std::vector<uint8_t>& Result, bool& IsNull) override {
    Values.Value(kMemo, Bytes, WasNull);
    Result.assign(4, 0);
    const size_t length = std::find(Bytes.begin(), Bytes.end(), 0) - Bytes.begin();
    PutLEInt32(Result.data(), WasNull ? -1 : static_cast<int32_t>(length));
    IsNull = false;
  }
};

class FieldExpressionsTest : public ::testing::Test {
 protected:
  FieldExpressionsTest() {
    engine_.Initialize("nimbra.lck");
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "Notiz",
                                .Fields = {{.Name = "Name", .Length = 10},
                                           {.Name = "Menge", .DataType = kTypeInteger},
                                           {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}});
    cursor_ = testkit::OpenTableCursor(db_.Directory(), "Notiz", {.Exclusive = false});
  }
  ~FieldExpressionsTest() override { cursor_.reset(); }

  // The table's fields and two integer expression fields, Doppelt (4) and
  // Laenge (5), on a result-set cursor.
  void AddExpressionFields() {
    std::vector<TFieldDefinition> fields = c().FieldDefinitions();
    for (const auto& [number, name] : {std::pair<uint16_t, const char*>{4, "Doppelt"}, {5, "Laenge"}}) {
      TFieldDefinition field;
      field.FieldNum = number;
      field.FieldName = name;
      field.DataType = kTypeInteger;
      field.DataSize = 4;
      field.ExpressionField = true;
      fields.push_back(field);
    }
    c().SetResultSet(true);
    c().SetFieldMapping(fields);
    c().SetFieldExpression(4, doubled_);
    c().SetFieldExpression(5, length_);
  }

  TDataCursor& c() { return *cursor_; }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> cursor_;
  std::shared_ptr<Doubled> doubled_ = std::make_shared<Doubled>();
  std::shared_ptr<MemoLength> length_ = std::make_shared<MemoLength>();
};

TEST_F(FieldExpressionsTest, PutFieldRecomputesTheExpressionFields) {
  const std::string memo(5000, 'm');
  {
    Row row(c());
    row.Set("Name", "Tisch").Set("Menge", 3).SetMemo("Memo", memo);
    c().AppendRecord(row.data());
    c().FreeAllBlobs(true);
  }
  AddExpressionFields();
  c().SetCurrentRecord(1);
  Row row(c());
  ASSERT_EQ(c().GetCurrentRecord(row.data(), false), 0);
  c().CalculateExpressionFields(row.data());
  EXPECT_EQ(row.Int("Doppelt"), 6);
  EXPECT_EQ(row.Int("Laenge"), 5000) << "the whole memo";
  ASSERT_EQ(length_->Bytes.size(), memo.size() + 1);
  EXPECT_EQ(length_->Bytes.back(), 0) << "with its terminating zero";
  row.Set("Menge", 21);
  EXPECT_EQ(row.Int("Doppelt"), 42) << "recomputed by the PutField";
  // An expression field takes no value of its own.
  uint8_t value[4];
  PutLEInt32(value, 7);
  c().PutField(4, row.data(), value, false, false);
  EXPECT_EQ(row.Int("Doppelt"), 42);
  row.SetNull("Menge");
  EXPECT_TRUE(row.IsNull("Doppelt"));
}

TEST_F(FieldExpressionsTest, ANullMemoIsAnEmptyTextMarkedNull) {
  AddExpressionFields();
  Row row(c());
  row.Set("Name", "Bank");
  EXPECT_TRUE(length_->WasNull);
  EXPECT_EQ(length_->Bytes, std::vector<uint8_t>{0});
  EXPECT_EQ(row.Int("Laenge"), -1);
}

}  // namespace
}  // namespace nimbra
