// INTERSECT and EXCEPT over many copies of the same rows: each value keeps
// as many copies as both sides hold (ALL) or one (without ALL).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/sql/joined_tables_testing.h"

namespace nimbra {
namespace {

class SetOperationsTest : public JoinedTablesTest {
 protected:
  // A: 300 rows, X = Id mod 3; B: 200 rows, AId = Id mod 2.
  void SetUp() override {
    JoinedTablesTest::SetUp();
    std::vector<ARow> A;
    for (int32_t Id = 1; Id <= 300; ++Id) A.push_back({Id, Id % 3, "g"});
    AddA(A);
    std::vector<BRow> B;
    for (int32_t Id = 1; Id <= 200; ++Id) B.push_back({Id, Id % 2, 0});
    AddB(B);
  }
  // Per value the number of result rows: "v:n v:n".
  std::string Counts() {
    const std::string Rows = Run();
    std::string Text;
    for (const char* Value : {"0", "1", "2"}) {
      size_t Count = 0;
      for (size_t At = 0; (At = Rows.find(std::string(Value) + "\n", At)) != std::string::npos; At += 2) {
        Count += At == 0 || Rows[At - 1] == '\n';
      }
      if (Count > 0) Text += std::string(Text.empty() ? "" : " ") + Value + ":" + std::to_string(Count);
    }
    return Text;
  }
};

TEST_F(SetOperationsTest, CopiesOfOneRowAreMatchedByCount) {
  const struct {
    std::string_view Sql;
    std::string_view Counts;
  } Cases[] = {
      {"SELECT a.X FROM A a INTERSECT ALL SELECT b.AId FROM B b", "0:100 1:100"},
      {"SELECT a.X FROM A a INTERSECT SELECT b.AId FROM B b", "0:1 1:1"},
      {"SELECT b.AId FROM B b INTERSECT ALL SELECT a.X FROM A a WHERE a.Id <= 30", "0:10 1:10"},
      {"SELECT a.X FROM A a EXCEPT ALL SELECT b.AId FROM B b WHERE b.Id <= 150", "0:25 1:25 2:100"},
      {"SELECT a.X FROM A a EXCEPT SELECT b.AId FROM B b", "2:1"},
  };
  for (const auto& C : Cases) {
    Prepare(C.Sql);
    EXPECT_EQ(Counts(), C.Counts) << C.Sql;
    EXPECT_EQ(Counts(), C.Counts) << C.Sql << " (again)";
  }
}

}  // namespace
}  // namespace nimbra
