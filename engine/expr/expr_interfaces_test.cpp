// The interfaces header stands on its own: it is the first include here, and
// a cursor and a source table of another subsystem only derive from it.
#include "engine/expr/expr_interfaces.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbra {
namespace {

class OtherCursor : public ExprCursor {
 public:
  const std::string& TableName() const override { return FName; }
  bool TextSearch(uint16_t, std::string_view, std::string_view, std::string_view) override {
    return false;
  }
  int32_t TextOccurs(uint16_t, std::string_view, std::string_view, std::string_view) override {
    return 0;
  }
  int32_t GetLastAutoIncID() override { return 41; }
  int32_t RecordCount() override { return 0; }

 private:
  std::string FName = "Orders";
};

class OtherSourceTable : public ExprSourceTable {
 public:
  ExprCursor* DataCursor() override { return &FCursor; }
  const std::string& TableName() const override { return FName; }
  void SetTableName(std::string_view Name) override { FName = Name; }

 private:
  OtherCursor FCursor;
  std::string FName;
};

TEST(ExprInterfacesTest, DataSourcesTellWhatTheyAre) {
  OtherSourceTable Table;
  ExprDataSource* Source = &Table;
  EXPECT_EQ(Source->AsCursor(), nullptr);
  ASSERT_EQ(Source->AsSourceTable(), &Table);
  Table.SetTableName("Orders");
  ExprDataSource* Cursor = Table.DataCursor();
  ASSERT_NE(Cursor->AsCursor(), nullptr);
  EXPECT_EQ(Cursor->AsSourceTable(), nullptr);
  EXPECT_EQ(Cursor->AsCursor()->GetLastAutoIncID(), 41);
}

}  // namespace
}  // namespace nimbra
