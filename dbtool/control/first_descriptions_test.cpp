// The one pass over a description table: each article's first description
// is the row with the smallest Id, whatever order the rows were written in,
// on Descr (which has an index on WatcherId) and DescrArchive (which has
// none); a first description deleted or rewritten after the pass is Gone.
#include "dbtool/control/first_descriptions.h"

#include <gtest/gtest.h>

#include "dbtool/control/archive_queries.h"
#include "dbtool/control/main_controller.h"
#include "dbtool/testkit/kellerwart_fixture.h"

namespace kellerwart {
namespace {

std::string ArticleId(char letter) { return std::string("{00000000-0000-0000-0000-00000000000") + letter + "}"; }
std::string DescriptionId(char letter, int n) {
  return "{D000000" + std::to_string(n) + "-0000-0000-0000-00000000000" + letter + "}";
}

class FirstDescriptionsTest : public testkit::KellerwartTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Article A has no description, B one, C three written in falling Id
  // order; one row has no WatcherId.
  void SetUp() override {
    Write(DescriptionId('B', 1), ArticleId('B'));
    for (int n : {3, 1, 2}) Write(DescriptionId('C', n), ArticleId('C'));
    Exec("INSERT INTO " + Table() + " (Id, Descr) VALUES ('" + DescriptionId('Z', 0) + "', 'ohne Artikel')");
    ASSERT_TRUE(Start());
  }
  std::string Table() const { return GetParam(); }
  void Exec(const std::string& sql) { Data().ExecSQL(sql); }
  void Write(const std::string& id, const std::string& watcher_id) {
    Exec("INSERT INTO " + Table() + " (Id, WatcherId, Descr) VALUES ('" + id + "', '" + watcher_id + "', 'Text " +
         id + "')");
  }
  std::string StandingId(FirstDescriptions& descriptions) {
    return descriptions.Rows().FieldByName("Id").AsString();
  }
  // The Id the move's description query shows first for the article.
  std::string QueriedFirstId(const std::string& watcher_id) {
    ArchiveQueries& queries = Controller().Queries();
    nimbra::TNIMBRAQuery& query =
        Table() == "Descr" ? queries.QryDescrMoveToArchive : queries.QryDescrArchiveMoveFromArchive;
    query.ParamByName("WatcherId").SetAsString(watcher_id);
    query.Open();
    const std::string id = query.Eof() ? "none" : query.FieldByName("Id").AsString();
    query.Disconnect();
    return id;
  }
};

INSTANTIATE_TEST_SUITE_P(Tables, FirstDescriptionsTest, ::testing::Values("Descr", "DescrArchive"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(FirstDescriptionsTest, EachArticleStandsOnItsDescriptionWithTheSmallestId) {
  FirstDescriptions descriptions(kDatabaseName, Table());
  descriptions.Read();
  using Found = FirstDescriptions::Found;
  EXPECT_EQ(descriptions.StandOnFirst(ArticleId('A')), Found::None);
  EXPECT_EQ(QueriedFirstId(ArticleId('A')), "none");
  ASSERT_EQ(descriptions.StandOnFirst(ArticleId('C')), Found::Standing);
  EXPECT_EQ(StandingId(descriptions), DescriptionId('C', 1));
  EXPECT_EQ(QueriedFirstId(ArticleId('C')), DescriptionId('C', 1)) << "the pass and the query agree";
  EXPECT_EQ(descriptions.Rows().FieldByName("Descr").AsString(), "Text " + DescriptionId('C', 1));
  ASSERT_EQ(descriptions.StandOnFirst(ArticleId('B')), Found::Standing);
  EXPECT_EQ(StandingId(descriptions), DescriptionId('B', 1));
  EXPECT_EQ(descriptions.StandOnFirst(""), Found::None) << "the row without WatcherId belongs to no article";
}

TEST_P(FirstDescriptionsTest, AFirstDescriptionDeletedOrRewrittenSinceThePassIsGone) {
  FirstDescriptions descriptions(kDatabaseName, Table());
  descriptions.Read();
  Exec("DELETE FROM " + Table() + " WHERE Id='" + DescriptionId('C', 1) + "'");
  Exec("UPDATE " + Table() + " SET WatcherId='" + ArticleId('A') + "' WHERE Id='" + DescriptionId('B', 1) + "'");
  using Found = FirstDescriptions::Found;
  EXPECT_EQ(descriptions.StandOnFirst(ArticleId('C')), Found::Gone);
  EXPECT_EQ(descriptions.StandOnFirst(ArticleId('B')), Found::Gone);
  EXPECT_EQ(descriptions.StandOnFirst(ArticleId('A')), Found::None) << "a row moved to A since is not seen";
}

TEST_P(FirstDescriptionsTest, ClosingLeavesTheTableClosedAndAnEmptyTableReadsNothing) {
  Exec("DELETE FROM " + Table());
  FirstDescriptions descriptions(kDatabaseName, Table());
  descriptions.Read();
  EXPECT_EQ(descriptions.StandOnFirst(ArticleId('B')), FirstDescriptions::Found::None);
  descriptions.Close();
  EXPECT_FALSE(descriptions.Rows().Active());
  descriptions.Close();
}

}  // namespace
}  // namespace kellerwart
