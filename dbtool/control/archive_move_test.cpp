// Moving articles into the archive and back on a real data folder: the day
// boundaries, the first description, the dialogs and their cancel, the
// closing optimisation, and failures in the middle of a move, which roll
// that article back so that no article is ever in both tables.
#include "dbtool/control/archive_move.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "dbtool/testkit/kellerwart_fixture.h"
#include "dbtool/testkit/table_holder.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/error_display.h"
#include "testkit/fake_clock.h"

namespace kellerwart {
namespace {

using Names = std::vector<std::string>;
using plat::EncodeDate;
using plat::EncodeTime;

// Article ids that sort in the order of their numbers.
std::string Id(int n) {
  // With its braces the text has 38 characters, 39 with the closing zero, so the buffer holds it
  // for n from 0 up to twelve digits. The padding keeps Id(2) before Id(10).
  char id[40];
  std::snprintf(id, sizeof id, "{00000000-0000-0000-0000-%012d}", n);
  return id;
}

// Article 2 gets the item number 1002 and the title "Artikel 2". ebay_plus is set on each article,
// so that a NULL after a move shows the value was not carried over.
testkit::WatchedArticle Article(int n, std::optional<plat::TDateTime> end_time, int descriptions = 0) {
  testkit::WatchedArticle article;
  article.id = Id(n);
  article.item_id = std::to_string(1000 + n);
  article.title = "Artikel " + std::to_string(n);
  article.end_time = end_time;
  article.descriptions = descriptions;
  article.ebay_plus = true;
  return article;
}

const plat::TDateTime kLastOf2017 = EncodeDate(2017, 12, 31);
const plat::TDateTime kFirstOf2018 = EncodeDate(2018, 1, 1);

// The answers to the date dialogs are queued first, then the action runs, then the tables, the
// protocol and what the view recorded are compared.
class ArchiveMoveTest : public testkit::KellerwartTest {
 protected:
  void SetUp() override {
    // The date dialogs propose the current day, so a fixed clock makes the 04.03.2026 in their
    // logged text predictable; it is set before Start.
    clock_.SetNowLocal(EncodeDate(2026, 3, 4) + EncodeTime(15, 30, 0, 0));
    Data();
    ASSERT_TRUE(Start());
  }
  bool HasFile(const std::string& name) const { return std::filesystem::exists(DefaultDataFolder() + name); }
  void ExpectNoArticleInBothTables() {
    // binary_search needs this list sorted; on an unsorted one a shared Id could go unnoticed.
    const Names active = Data().Ids("Watcher");
    for (const std::string& id : Data().Ids("WatcherArchive")) {
      EXPECT_FALSE(std::binary_search(active.begin(), active.end(), id)) << id;
    }
  }
  // Runs the action as the window does: a failure goes to the error display.
  void RunGuarded(void (TQDKController::*action)()) {
    plat::RunGuarded(dialogs_, [&] { (Controller().*action)(); });
  }

  // Declared before the override that is built from it, so the clock exists first and is destroyed
  // last.
  testkit::FakeClock clock_;
  plat::ScopedClockOverride clock_override_{clock_};
};

TEST_F(ArchiveMoveTest, ArticlesEndingUpToTheChosenDayMoveWithTheirFirstDescription) {
  // Article 1 ends one minute before the chosen day is over and moves; article 2 ends at the first
  // instant of the next day and stays. Article 4 has no end time, which no date comparison
  // matches. Article 1 has two descriptions, of which the second has to stay behind in Descr.
  Data().AddArticles({Article(1, kLastOf2017 + EncodeTime(23, 59, 0, 0), 2), Article(2, kFirstOf2018),
                      Article(3, EncodeDate(2017, 6, 1), 0), Article(4, std::nullopt, 1)});
  dialogs_.QueueDate(kLastOf2017);
  Controller().ActMoveToArchiveExecute();
  EXPECT_EQ(dialogs_.Log(),
            (Names{"InputDate(Artikel archivieren|Bis zu welchem Datum sollen Artikel archiviert werden?|04.03.2026)"}));
  EXPECT_EQ(Protocol(), (Names{"-", "2 Artikel in das Archiv verschoben"}));
  EXPECT_EQ(Data().Ids("WatcherArchive"), (Names{Id(1), Id(3)}));
  EXPECT_EQ(Data().Ids("Watcher"), (Names{Id(2), Id(4)}));
  EXPECT_EQ(Data().Descriptions("DescrArchive"), (Names{Id(1) + "|" + Id(1) + " Beschreibung 1"}));
  EXPECT_EQ(Data().Descriptions("Descr"), (Names{Id(1) + "|" + Id(1) + " Beschreibung 2", Id(4) + "|" + Id(4) + " Beschreibung 1"}));
  EXPECT_EQ(Data().Value("WatcherArchive", Id(1), "Title"), "Artikel 1");
  EXPECT_EQ(view_.progress_maximum, 2);
  EXPECT_EQ(view_.progress, (std::vector<int>{1, 2, 0}));
  EXPECT_TRUE(HasFile("Watcher.dbk") && HasFile("WatcherArchive.dbk")) << "optimised with backups";
  EXPECT_FALSE(HasFile("Descr.dbk"));
  EXPECT_FALSE(ui_.hourglass);
}

TEST_F(ArchiveMoveTest, RestoringOneDayBringsBackThatDaysArticlesWithoutEbayPlus) {
  // The rows go straight into the archive. With 31.12.2017 as both first and last day, article 1
  // at 23:59 lies inside, while article 2 at the following midnight and article 3 a day earlier
  // lie outside.
  Data().AddArticles({Article(1, kLastOf2017 + EncodeTime(23, 59, 0, 0), 1), Article(2, kFirstOf2018, 1),
                      Article(3, kLastOf2017 - 1, 0)},
                     true);
  dialogs_.QueueDate(kLastOf2017);
  dialogs_.QueueDate(kLastOf2017);
  Controller().ActMoveFromArchiveExecute();
  EXPECT_EQ(dialogs_.Log(),
            (Names{"InputDate(Artikel zurückspielen|Ab welchem Datum sollen Artikel zurückgespielt werden?|04.03.2026)",
                   "InputDate(Artikel zurückspielen|Bis zu welchem Datum sollen Artikel zurückgespielt werden?|04.03.2026)"}));
  EXPECT_EQ(Protocol(), (Names{"-", "1 Artikel aus dem Archiv zurückgespielt"}));
  EXPECT_EQ(Data().Ids("Watcher"), (Names{Id(1)}));
  EXPECT_EQ(Data().Descriptions("Descr"), (Names{Id(1) + "|" + Id(1) + " Beschreibung 1"}));
  // MoveRow copies by the source's fields, so eBayPlus is not assigned in the new row and stays
  // NULL, whatever value the article once had.
  EXPECT_EQ(Data().Value("Watcher", Id(1), "eBayPlus"), "NULL") << "the archive has no such column";
  EXPECT_EQ(Data().Ids("WatcherArchive"), (Names{Id(2), Id(3)}));
}

TEST_F(ArchiveMoveTest, MoreArticlesThanACursorHoldsBlobsOpenMoveInOneRun) {
  std::vector<testkit::WatchedArticle> articles;
  // 300 articles with a description each also take both reading passes beyond their 256-row mark.
  for (int n = 1; n <= 300; ++n) articles.push_back(Article(n, kLastOf2017, 1));
  Data().AddArticles(articles);
  dialogs_.QueueDate(kLastOf2017);
  Controller().ActMoveToArchiveExecute();
  EXPECT_EQ(Protocol(), (Names{"-", "300 Artikel in das Archiv verschoben"}));
  EXPECT_EQ(Data().Descriptions("DescrArchive").size(), 300u);
  EXPECT_TRUE(Data().Ids("Watcher").empty());
}

TEST_F(ArchiveMoveTest, NothingToMoveWritesZeroAndOptimisesNothing) {
  // Article 1 ends just after the chosen day and article 2 has no end: the query selects no row,
  // and the run still has to end normally with its count of 0.
  Data().AddArticles({Article(1, kFirstOf2018, 1), Article(2, std::nullopt, 0)});
  dialogs_.QueueDate(kLastOf2017);
  Controller().ActMoveToArchiveExecute();
  EXPECT_EQ(Protocol(), (Names{"-", "0 Artikel in das Archiv verschoben"}));
  EXPECT_FALSE(HasFile("Watcher.dbk") || HasFile("WatcherArchive.dbk"));
}

TEST_F(ArchiveMoveTest, ACancelledDialogChangesNothing) {
  // One article in each table, both within the chosen day: either action would have something to
  // move if it did not stop at the cancel.
  Data().AddArticles({Article(1, kLastOf2017, 1)});
  Data().AddArticles({Article(2, kLastOf2017, 1)}, true);
  view_.lines = {"vorher"};
  const auto before = Data().FileDigests();
  struct Case {
    void (TQDKController::*action)();
    std::vector<std::optional<plat::TDateTime>> answers;
  };
  // Restoring asks twice, so it is cancelled once at the first question and once at the second,
  // after a valid first date.
  const Case cases[] = {
      {&TQDKController::ActMoveToArchiveExecute, {std::nullopt}},
      {&TQDKController::ActMoveFromArchiveExecute, {std::nullopt}},
      {&TQDKController::ActMoveFromArchiveExecute, {kLastOf2017, std::nullopt}},
  };
  for (const Case& c : cases) {
    for (const auto& answer : c.answers) dialogs_.QueueDate(answer);
    (Controller().*c.action)();
    EXPECT_EQ(Protocol(), Names{"vorher"});
    EXPECT_EQ(Data().FileDigests(), before);
  }
  // The controls were not disabled at any point: a cancel comes before that step. A move that does
  // start and fails records false and then true.
  EXPECT_TRUE(view_.enabled.empty());
}

TEST_F(ArchiveMoveTest, DatesAtTheEditorsLimitsMoveNothingOrEverything) {
  Data().AddArticles({Article(1, kLastOf2017, 0), Article(2, std::nullopt, 0)});
  dialogs_.QueueDate(EncodeDate(100, 1, 1));
  Controller().ActMoveToArchiveExecute();
  EXPECT_EQ(Protocol().back(), "0 Artikel in das Archiv verschoben");
  dialogs_.QueueDate(EncodeDate(9999, 12, 31));
  Controller().ActMoveToArchiveExecute();
  EXPECT_EQ(Protocol().back(), "1 Artikel in das Archiv verschoben");
  EXPECT_EQ(Data().Ids("Watcher"), Names{Id(2)}) << "a NULL end never matches";
}

TEST_F(ArchiveMoveTest, AnIdAlreadyInTheArchiveStopsTheRunAfterTheArticlesBefore) {
  // Article 1 moves, article 2 meets its own Id in the archive when its row is posted, and article
  // 3 is not reached.
  Data().AddArticles({Article(1, kLastOf2017, 1), Article(2, kLastOf2017, 1), Article(3, kLastOf2017, 0)});
  Data().AddArticles({Article(2, kFirstOf2018, 0)}, true);  // the same Id, archived before
  dialogs_.QueueDate(kLastOf2017);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  RunGuarded(&TQDKController::ActMoveToArchiveExecute);
  ASSERT_EQ(dialogs_.Log().size(), 2u);
  EXPECT_EQ(dialogs_.Log()[1].rfind("Message(Error|NIMBRA Engine Error # ", 0), 0u) << dialogs_.Log()[1];
  EXPECT_TRUE(Protocol().empty()) << "no closing lines";
  EXPECT_EQ(Data().Ids("Watcher"), (Names{Id(2), Id(3)}));
  // Id(2) here is the row archived before; the failed move added nothing.
  EXPECT_EQ(Data().Ids("WatcherArchive"), (Names{Id(1), Id(2)}));
  EXPECT_EQ(Data().Value("WatcherArchive", Id(2), "EndTime").empty(), false);
  EXPECT_EQ(Data().Descriptions("Descr"), (Names{Id(2) + "|" + Id(2) + " Beschreibung 1"}));
  EXPECT_FALSE(ui_.hourglass);
  EXPECT_EQ(view_.enabled, (std::vector<bool>{false, true}));
}

TEST_F(ArchiveMoveTest, AFailureBetweenInsertAndDeleteRollsThatArticleBack) {
  Data().AddArticles({Article(1, kLastOf2017, 1), Article(2, kLastOf2017, 1), Article(3, kLastOf2017, 1)});
  int posts = 0;
  // The description of the second article is posted, then the move fails
  // before its row leaves Descr.
  Controller().Queries().QryDescrArchiveMoveToArchive.AfterPost = [&](plat::TDataSet&) {
    // The hook runs once per posted description, so the second call belongs to article 2. By then
    // its article row is in WatcherArchive and gone from Watcher, and its description is in both
    // tables: the rollback has to undo three changes, while article 1 stays committed.
    if (++posts == 2) throw plat::Exception("Platte voll");
  };
  dialogs_.QueueDate(kLastOf2017);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  RunGuarded(&TQDKController::ActMoveToArchiveExecute);
  EXPECT_EQ(dialogs_.Log().back(), "Message(Error|Platte voll||Ok)");
  EXPECT_EQ(Data().Ids("WatcherArchive"), Names{Id(1)});
  EXPECT_EQ(Data().Ids("Watcher"), (Names{Id(2), Id(3)}));
  EXPECT_EQ(Data().Descriptions("DescrArchive"), (Names{Id(1) + "|" + Id(1) + " Beschreibung 1"}));
  EXPECT_EQ(Data().Descriptions("Descr").size(), 2u);
  ExpectNoArticleInBothTables();
}

TEST_F(ArchiveMoveTest, ARowHammerlookEditsIsRolledBackWithTheEnginesMessage) {
  Data().AddArticles({Article(1, kLastOf2017, 0), Article(2, kLastOf2017, 0)});
  testkit::TableHolder holder(DefaultDataFolder(), {"Watcher"});
  ASSERT_EQ(holder.Ready(), "open");
  // Article 1 is free and moves first; the row of article 2 is in an edit by the holder when its
  // turn comes.
  ASSERT_EQ(holder.Call("edit Watcher " + Id(2)), "ok");
  dialogs_.QueueDate(kLastOf2017);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  RunGuarded(&TQDKController::ActMoveToArchiveExecute);
  EXPECT_EQ(dialogs_.Log().back().rfind("Message(Error|NIMBRA Engine Error # ", 0), 0u) << dialogs_.Log().back();
  EXPECT_EQ(Data().Ids("Watcher"), Names{Id(2)});
  EXPECT_EQ(Data().Ids("WatcherArchive"), Names{Id(1)});
  ExpectNoArticleInBothTables();
}

TEST_F(ArchiveMoveTest, WithWatcherHeldElsewhereTheMovesCompleteAndTheOptimisationFails) {
  Data().AddArticles({Article(1, kLastOf2017, 1), Article(2, kLastOf2017, 0)});
  // Here the holder keeps Watcher open but edits no row, so the moves go through. The error comes
  // afterwards, and the articles already committed stay in the archive.
  testkit::TableHolder holder(DefaultDataFolder(), {"Watcher"});
  ASSERT_EQ(holder.Ready(), "open");
  dialogs_.QueueDate(kLastOf2017);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  RunGuarded(&TQDKController::ActMoveToArchiveExecute);
  EXPECT_NE(dialogs_.Log().back().find("NIMBRA Engine Error # 11013"), std::string::npos) << dialogs_.Log().back();
  // The closing lines come after the optimisation, so its failure leaves the protocol empty.
  EXPECT_TRUE(Protocol().empty());
  EXPECT_EQ(Data().Ids("WatcherArchive"), (Names{Id(1), Id(2)}));
  EXPECT_TRUE(Data().Ids("Watcher").empty());
  ExpectNoArticleInBothTables();
}

// The descriptions are read in one pass before the moves: an article
// without description moves alone, and of an article with several, written
// in falling Id order, the one with the smallest Id moves (the row the
// description query shows first), in both directions.
TEST_F(ArchiveMoveTest, TheOnePassMovesTheFirstOfSeveralDescriptionsAndNoneForAnArticleWithout) {
  // Cutting Id(article) at 9 drops the brace and the eight leading digits: n = 1 for article 2
  // gives {D0000001-0000-0000-0000-000000000002}. n has to be a single digit, or the first group
  // grows to nine places.
  auto description_id = [](int article, int n) {
    return "{D000000" + std::to_string(n) + Id(article).substr(9);
  };
  Data().AddArticles({Article(1, kLastOf2017, 0), Article(2, kLastOf2017, 0), Article(3, kLastOf2017, 1)});
  // The smallest Id is neither the first nor the last written, so choosing by order of writing
  // would move Text 3 or Text 2 and fail below.
  for (int n : {3, 1, 2}) {
    Data().ExecSQL("INSERT INTO Descr (Id, WatcherId, Descr) VALUES ('" + description_id(2, n) + "', '" + Id(2) +
                   "', 'Text " + std::to_string(n) + "')");
  }
  dialogs_.QueueDate(kLastOf2017);
  Controller().ActMoveToArchiveExecute();
  EXPECT_EQ(Protocol(), (Names{"-", "3 Artikel in das Archiv verschoben"}));
  EXPECT_EQ(Data().Descriptions("DescrArchive"), (Names{Id(2) + "|Text 1", Id(3) + "|" + Id(3) + " Beschreibung 1"}));
  EXPECT_EQ(Data().Descriptions("Descr"), (Names{Id(2) + "|Text 2", Id(2) + "|Text 3"}));

  dialogs_.QueueDate(kLastOf2017);
  dialogs_.QueueDate(kLastOf2017);
  Controller().ActMoveFromArchiveExecute();
  EXPECT_EQ(Protocol(), (Names{"-", "3 Artikel aus dem Archiv zurückgespielt"}));
  EXPECT_TRUE(Data().Descriptions("DescrArchive").empty());
  EXPECT_EQ(Data().Descriptions("Descr").size(), 4u);
  EXPECT_EQ(Data().Ids("Watcher"), (Names{Id(1), Id(2), Id(3)}));
}

// A first description deleted by someone else after the pass read it: the
// article asks the description query and moves with what is its first now.
TEST_F(ArchiveMoveTest, AFirstDescriptionGoneSinceThePassIsAskedForAgain) {
  Data().AddArticles({Article(1, kLastOf2017, 1), Article(2, kLastOf2017, 3)});
  ArchiveQueries& queries = Controller().Queries();
  // The run is built here without the controller's action, so the test sets the parameter itself,
  // to the day after the last one wanted, before Run opens the query.
  queries.QryWatcherMoveToArchive.ParamByName("EndTime").SetAsDate(kFirstOf2018);
  ArchiveMoveHooks hooks;
  hooks.progress = [&](int position) {
    // Position 2 is reported after the descriptions were read and before article 2 moves, so the
    // remembered row vanishes in between. StandOnFirst answers Gone, and the description query
    // then finds Beschreibung 2 as the first.
    if (position == 2) Data().ExecSQL("DELETE FROM Descr WHERE Descr='" + Id(2) + " Beschreibung 1'");
  };
  ArchiveMove move(Controller().Database(),
                   {queries.QryWatcherMoveToArchive, queries.QryWatcherArchiveMoveToArchive,
                    queries.QryDescrMoveToArchive, queries.QryDescrArchiveMoveToArchive, "Watcher", "Descr"},
                   std::move(hooks));
  EXPECT_EQ(move.Run(), 2);
  EXPECT_EQ(Data().Descriptions("DescrArchive"),
            (Names{Id(1) + "|" + Id(1) + " Beschreibung 1", Id(2) + "|" + Id(2) + " Beschreibung 2"}));
  EXPECT_EQ(Data().Descriptions("Descr"), (Names{Id(2) + "|" + Id(2) + " Beschreibung 3"}));
  ExpectNoArticleInBothTables();
}

// The two reading passes (the selected articles, then the descriptions)
// call the reading hook every few hundred rows, so the window repaints
// before the first article moves; a failure raised by the progress hook
// ends the run with nothing moved.
TEST_F(ArchiveMoveTest, TheReadingPassesKeepTheWindowAliveBeforeTheFirstMove) {
  std::vector<testkit::WatchedArticle> articles;
  // 260 is just over 256: each pass calls the reading hook once, at row 256.
  for (int n = 1; n <= 260; ++n) articles.push_back(Article(n, kLastOf2017, 1));
  Data().AddArticles(articles);
  ArchiveQueries& queries = Controller().Queries();
  queries.QryWatcherMoveToArchive.ParamByName("EndTime").SetAsDate(kFirstOf2018);
  Names events;
  ArchiveMoveHooks hooks;
  hooks.reading = [&] { events.push_back("reading"); };
  hooks.progress = [&](int position) {
    events.push_back(std::to_string(position));
    // Raised before the first transaction starts, so there is nothing to roll back; Run closes its
    // queries and passes the exception on.
    throw plat::Exception("halt");
  };
  ArchiveMove move(Controller().Database(),
                   {queries.QryWatcherMoveToArchive, queries.QryWatcherArchiveMoveToArchive,
                    queries.QryDescrMoveToArchive, queries.QryDescrArchiveMoveToArchive, "Watcher", "Descr"},
                   std::move(hooks));
  EXPECT_THROW(move.Run(), plat::Exception);
  EXPECT_EQ(events, (Names{"reading", "reading", "1"}));
  EXPECT_TRUE(Data().Ids("WatcherArchive").empty());
  EXPECT_EQ(Data().Descriptions("Descr").size(), 260u);
}

}  // namespace
}  // namespace kellerwart
