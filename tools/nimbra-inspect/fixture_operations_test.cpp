// The golden fixture table changed through the cursor's record operations,
// plain and enciphered: its memo read through the BLOB calls, "Stuhl"
// modified, a record appended into the deleted slot 3 (its memo taking
// block 4, the head of the free-block chain), "Tisch" deleted. After each
// step the indexes verify and nimbra-inspect shows the records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "testkit/fixture_table.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "tools/nimbra-inspect/run_inspect.h"

namespace nimbra::inspect {
namespace {

using testkit::Row;

class FixtureOperationsTest : public ::testing::TestWithParam<std::string> {
 protected:
  FixtureOperationsTest() : files_(testkit::WriteFixtureTable(dir_.path(), GetParam())) {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    if (!GetParam().empty()) db_->Session().AddPassword(GetParam());
    cursor_ = testkit::OpenTableCursor(db_->Directory(), std::string(testkit::kFixtureTableName), {.Exclusive = false});
  }
  ~FixtureOperationsTest() override {
    cursor_.reset();
    db_.reset();
  }

  TDataCursor& c() { return *cursor_; }
  Row Read(int32_t Number) {
    c().SetCurrentRecord(Number);
    Row row(c());
    EXPECT_EQ(c().GetCurrentRecord(row.data(), false), 0);
    return row;
  }
  std::vector<std::string> Args(std::vector<std::string> Args) {
    if (!GetParam().empty()) Args.insert(Args.end(), {"--password", GetParam()});
    return Args;
  }
  // The indexes verify (tree walker, VerifyIndexPage, VerifyIndexKey), the
  // tree command finds nothing wrong, and the records read as the golden
  // text of Step says.
  void ExpectStep(const std::string& Step) {
    SCOPED_TRACE(Step);
    EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{});
    for (const char* pos : {"0", "1"}) {
      const TInspectRun tree = RunInspect(Args({"tree", files_.Data, pos}));
      EXPECT_EQ(tree.Status, 0) << tree.Out << tree.Err;
    }
    const TInspectRun records = RunInspect(Args({"records", files_.Data}));
    EXPECT_EQ(records.Status, 0) << records.Err;
    EXPECT_EQ(records.Out, Golden("operations_" + Step + ".txt", records.Out));
  }

  testkit::TempDir dir_;
  testkit::FixtureTableFiles files_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_P(FixtureOperationsTest, ReadModifyAppendIntoTheFreeSlotAndDelete) {
  Row tisch = Read(1);
  EXPECT_EQ(tisch.Text("Name"), "Tisch");
  EXPECT_EQ(tisch.Memo("Memo"), testkit::FixtureMemo());

  Row stuhl = Read(2);
  ASSERT_EQ(c().GetCurrentRecord(stuhl.data(), true), 0);
  stuhl.Set("Count", 5);
  c().ModifyRecord(stuhl.data());
  c().FreeAllBlobs(true);
  ExpectStep("modify");

  Row bank(c());
  bank.Set("Name", "Hocker").Set("Count", 1).SetMemo("Memo", "Eiche");
  c().AppendRecord(bank.data());
  c().FreeAllBlobs(true);
  EXPECT_EQ(TDataCursor::GetRecordNo(bank.data()), 3) << "the free-record chain's head";
  const std::vector<uint8_t> stored = testkit::ReadStoredRecord(c(), 3);
  EXPECT_EQ(GetLEInt32(stored.data() + c().GetFieldDefinitionByPos(3).Offset + 1), 4)
      << "the memo's chain starts with the free-block chain's head";
  ExpectStep("append");

  Row doomed = Read(1);
  c().DeleteRecord(doomed.data());
  ExpectStep("delete");
  EXPECT_EQ(c().TotalRecordCount(), 2);
  EXPECT_EQ(Read(3).Memo("Memo"), "Eiche");
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, FixtureOperationsTest, ::testing::Values("", "geheim"),
                         [](const auto& Info) { return Info.param.empty() ? "Plain" : "Enciphered"; });

}  // namespace
}  // namespace nimbra::inspect
