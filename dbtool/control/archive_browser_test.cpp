// The archive browser's query: the three columns with their labels in
// end-time order, and no edit or delete reaching the archive.
#include "dbtool/control/archive_browser.h"

#include <gtest/gtest.h>

#include "dbtool/testkit/kellerwart_fixture.h"

namespace kellerwart {
namespace {

// Three archived rows, added in an order that is neither that of their Ids nor that of their end
// times, so the order the first test expects shows the ORDER BY at work.
class ArchiveBrowserTest : public testkit::KellerwartTest {
 protected:
  void SetUp() override {
    Data().AddArticles({{.id = "{00000000-0000-0000-0000-000000000002}", .item_id = "222", .title = "Lampe",
                         .end_time = 43100.5},
                        {.id = "{00000000-0000-0000-0000-000000000001}", .item_id = "111", .title = "Tisch",
                         .end_time = std::nullopt},
                        {.id = "{00000000-0000-0000-0000-000000000003}", .item_id = "333", .title = "Stuhl",
                         .end_time = 43000.25}},
                       true);
    ASSERT_TRUE(Start());
  }
};

TEST_F(ArchiveBrowserTest, TheColumnsCarryTheirLabelsInEndTimeOrder) {
  ArchiveBrowser browser(kDatabaseName);
  nimbra::TNIMBRAQuery& query = browser.Query();
  std::vector<std::string> labels, titles;
  for (plat::TField* field : query.Fields()) labels.push_back(field->DisplayLabel());
  EXPECT_EQ(labels, (std::vector<std::string>{"Angebotsende", "Artikel-Nr.", "Artikelbezeichnung"}));
  for (query.First(); !query.Eof(); query.Next()) titles.push_back(query.FieldByName("Title").AsString());
  // The row without an end time sorts first, then 43000.25, then 43100.5.
  EXPECT_EQ(titles, (std::vector<std::string>{"Tisch", "Stuhl", "Lampe"}));
}

TEST_F(ArchiveBrowserTest, EditsAndDeletesAreRefusedAndTheArchiveKeepsItsRows) {
  {
    // The browser lives in a block of its own, so its result is closed before the archive is
    // counted below.
    ArchiveBrowser browser(kDatabaseName);
    nimbra::TNIMBRAQuery& query = browser.Query();
    EXPECT_FALSE(query.CanModify());
    // Refused by the browser's own BeforeDelete handler, which raises; the edit below fails
    // without such a handler, because the result is read-only.
    EXPECT_ANY_THROW(query.Delete());
    EXPECT_ANY_THROW(query.Edit());
  }
  EXPECT_EQ(Data().Ids("WatcherArchive").size(), 3u);
}

}  // namespace
}  // namespace kellerwart
