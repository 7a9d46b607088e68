// The category download against the fake marketplace: one call when the
// marketplace has nothing newer, two and a replaced table when it has,
// failures and aborts that keep table and time, lying and empty replies,
// and what reaches "Categories.bin" at close.
#include "app/control/category_controller.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/data_test_fixture.h"
#include "app/data/field_lists.h"
#include "marketplace/trading/marketplace_client.h"
#include "marketplace/trading/trading_all.h"
#include "testkit/run_until.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {
namespace {

// The dialog log writes a message as kind, title, text and buttons, parted by bars. The tests
// compare whole entries, so a change of wording in the controller has to be made here as well.
constexpr const char* kQuestion =
    "Message(Confirmation|Aktualisierung starten?|Die Aktualisierung kann mehrere Minuten dauern.\r\r"
    "Möchten Sie die Kategorien wirklich aktualisieren?|YesNo)";
constexpr const char* kNotNeeded =
    "Message(Information|Aktualisierung nicht notwendig|Die Kategorien sind bereits auf dem aktuellen Stand.|Ok)";
constexpr const char* kDone =
    "Message(Information|Aktualisierung erfolgreich|Die Kategorien wurden erfolgreich aktualisiert.|Ok)";

// The fake's category time, 2026-02-01 06:00 UTC, as local time.
plat::TDateTime MarketTime() {
  return plat::UtcToLocal(plat::ComposeDateTime(plat::EncodeDate(2026, 2, 1), plat::EncodeTime(6, 0, 0, 0)));
}

// Joins a real TDMeBay and controller to the fake marketplace, with a manual dispatcher that runs
// completions while a test pumps it. A test starts with two old rows, a stored time older than the
// marketplace's and an empty enabled_log_.
class CategoryControllerTest : public DataModuleTest {
 protected:
  CategoryControllerTest() {
    market::StartMarketplaceClient();
    market_.Start();
    // Sets the default reply: 60 categories, 6 of them at the top, with the time that MarketTime
    // gives in local form.
    market_.Control("categories size=60 depth=4 top=6 update=2026-02-01T06:00:00Z");
    Open();
    // The table as a former download left it: two categories.
    ReplaceCategoryTable(db->QryCategories, {{"1", "1", "Alt", false, 1}, {"2", "1", "Älter", true, 2}});
    ebay_ = std::make_unique<TDMeBay>(dispatcher_, dialogs_,
                                      MarketplaceAddresses{market_.TradingUrl(), market_.FindingUrl(),
                                                           market_.PictureServiceUrl()});
    // Thirty days behind the marketplace, so a plain Download goes on to the second call unless a
    // test changes this.
    categories_.CategoryUpdateTime = MarketTime() - 30;
    controller_ = std::make_unique<CategoryController>(CategoryControllerPorts{dialogs_, ui_}, *ebay_, *db,
                                                       categories_);
    // Notes the state after each change. A normal download therefore logs false, then true.
    controller_->OnControlsChanged = [this] { enabled_log_.push_back(controller_->ControlsEnabled()); };
    controller_->FillTree();
  }
  ~CategoryControllerTest() override {
    // The controller goes first, because it holds a reference to TDMeBay and its destructor may
    // still use it. The server stops last, when no client is left.
    controller_.reset();
    ebay_.reset();
    market_.Stop();
  }

  // Answers the question with Yes (and queues OK for the closing message),
  // starts the download and runs it to its end.
  void Download() {
    // Both answers are queued before Refresh, since the question is asked inside that call. When
    // the download fails, the OK answers the error message instead.
    dialogs_.QueueMessage(plat::MessageResult::Yes);
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    controller_->Refresh();
    // Enabled controls alone would not do: waiting for an idle Trading component and an empty
    // dispatcher keeps late completions out of the checks that follow. A failed ASSERT leaves just
    // this helper, and the calling test runs on.
    ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] {
      return controller_->ControlsEnabled() && !ebay_->eBayTrading().Busy() && dispatcher_.pending() == 0;
    }));
  }
  int TableRows() { return db->QryCategories.RecordCount(); }
  // One inner list per recorded request, in order: empty for the time-only call, "ReturnAll" for
  // the full one.
  std::vector<std::vector<std::string>> DetailLevels() {
    std::vector<std::vector<std::string>> out;
    for (const fake::RecordedRequest& r : market_.Requests()) out.push_back(r.detailLevels);
    return out;
  }

  // Declared before ebay_ and controller_, which depend on it, so it is built before them and
  // destroyed after them.
  plat::ManualDispatcher dispatcher_;
  fake::FakeMarketplace market_{5};
  std::unique_ptr<TDMeBay> ebay_;
  std::unique_ptr<CategoryController> controller_;
  std::vector<bool> enabled_log_;
};

using Levels = std::vector<std::vector<std::string>>;

// Covers both sides of the strict comparison in FirstReply: a stored time equal to the
// marketplace's and one a day later. Neither may lead to a second call.
TEST_F(CategoryControllerTest, AnUnchangedTimeEndsAfterOneRequest) {
  for (const plat::TDateTime stored : {MarketTime(), MarketTime() + 1}) {
    market_.ClearRecording();
    dialogs_.ClearLog();
    categories_.CategoryUpdateTime = stored;
    Download();
    // One outer entry that is itself empty: a single request without a detail level.
    EXPECT_EQ(DetailLevels(), Levels{{}});
    EXPECT_EQ(market_.Requests()[0].categorySiteId, "77");
    EXPECT_EQ(dialogs_.Log(), (std::vector<std::string>{kQuestion, kNotNeeded}));
    EXPECT_EQ(TableRows(), 2);
    EXPECT_FALSE(categories_.CategoriesRefreshed);
    EXPECT_EQ(categories_.CategoryUpdateTime, stored);
  }
}

TEST_F(CategoryControllerTest, ANewerTimeFetchesAndReplacesTheWholeTable) {
  Download();
  EXPECT_EQ(DetailLevels(), (Levels{{}, {"ReturnAll"}}));
  EXPECT_EQ(dialogs_.Log(), (std::vector<std::string>{kQuestion, kDone}));
  EXPECT_EQ(TableRows(), 60);
  EXPECT_TRUE(categories_.CategoriesRefreshed);
  EXPECT_DOUBLE_EQ(categories_.CategoryUpdateTime, MarketTime());
  // The controls were off while the calls ran, and came back once.
  EXPECT_EQ(enabled_log_, (std::vector<bool>{false, true}));
  // The tree was rebuilt collapsed from the new table.
  const CategoryTreeModel& tree = controller_->Tree();
  // Node 0 is the root "Alle"; its 6 children match top=6 in the fixture.
  EXPECT_EQ(tree.ShownChildCount(0), 6);
  int placeholders = 0;
  for (int row = 0; row < 6; ++row) {
    placeholders += tree.HasPlaceholder(tree.ShownChild(0, row)) ? 1 : 0;
    // The shown count is 0 for a leaf and for an unopened node alike. The placeholders are
    // therefore counted too, to prove that at least one category can still be opened.
    EXPECT_EQ(tree.ShownChildCount(tree.ShownChild(0, row)), 0);
  }
  EXPECT_GT(placeholders, 0);
}

// Answering No returns before EnableControls, so the hook must stay silent as well as the network.
TEST_F(CategoryControllerTest, NoAnswerNoCall) {
  dialogs_.QueueMessage(plat::MessageResult::No);
  controller_->Refresh();
  EXPECT_EQ(market_.RequestCount(), 0u);
  EXPECT_TRUE(controller_->ControlsEnabled());
  EXPECT_TRUE(enabled_log_.empty());
}

// Runs the same download through several kinds of failure. No round restores table or time for the
// next one, so a fault that changed either would also upset the rounds after it.
TEST_F(CategoryControllerTest, AFailedSecondCallKeepsTableAndTimeAndARetryAsksTwiceAgain) {
  const char* faults[] = {"status 500", "malformed", "html", "status 302 http://127.0.0.1:1/", "reset"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    market_.ClearRecording();
    dialogs_.ClearLog();
    enabled_log_.clear();
    // The first request passes (a delay of 1 ms); the fault meets the second.
    market_.Control(std::string("clear-faults\ndelay 1\n") + fault + " times=3");
    const plat::TDateTime before = categories_.CategoryUpdateTime;
    Download();
    EXPECT_GE(market_.Requests().size(), 2u);
    // The question and one error message: a failure must not be reported twice, nor be followed by
    // a success message.
    ASSERT_EQ(dialogs_.Log().size(), 2u);
    // rfind with position 0 can match at the start alone, so this checks the prefix and leaves the
    // error code and text open.
    EXPECT_EQ(dialogs_.Log()[1].rfind("Message(Error|Fehlercode ", 0), 0u) << dialogs_.Log()[1];
    EXPECT_EQ(TableRows(), 2);
    EXPECT_FALSE(categories_.CategoriesRefreshed);
    EXPECT_EQ(categories_.CategoryUpdateTime, before);
    EXPECT_EQ(enabled_log_, (std::vector<bool>{false, true}));
  }
  market_.Control("clear-faults");
  market_.ClearRecording();
  dialogs_.ClearLog();
  // The stored time never moved, so the retry finds the marketplace newer and makes both calls
  // again.
  Download();
  EXPECT_EQ(DetailLevels(), (Levels{{}, {"ReturnAll"}}));
  EXPECT_EQ(TableRows(), 60);
}

TEST_F(CategoryControllerTest, AnEmptyFullReplyKeepsTheTableAndStillReportsSuccess) {
  // The time is still newer than the stored one, so the second call is made and brings an empty
  // list.
  market_.Control("categories size=0 update=2026-02-01T06:00:00Z");
  const plat::TDateTime before = categories_.CategoryUpdateTime;
  Download();
  EXPECT_EQ(DetailLevels(), (Levels{{}, {"ReturnAll"}}));
  EXPECT_EQ(dialogs_.Log(), (std::vector<std::string>{kQuestion, kDone}));
  EXPECT_EQ(TableRows(), 2);
  EXPECT_FALSE(categories_.CategoriesRefreshed);
  EXPECT_EQ(categories_.CategoryUpdateTime, before);
}

// The stated counts lie below and above the real 60. Trusting 5 would lose rows, and trusting 500
// would read past the list.
TEST_F(CategoryControllerTest, ALyingCountStoresTheActualList) {
  for (const int stated : {0, 5, 500}) {
    SCOPED_TRACE(stated);
    // The round before advanced the time; without this reset the download would end after its
    // first call.
    categories_.CategoryUpdateTime = MarketTime() - 30;
    market_.Control("categories size=60 depth=4 top=6 update=2026-02-01T06:00:00Z stated=" + std::to_string(stated));
    Download();
    EXPECT_EQ(TableRows(), 60);
  }
}

TEST_F(CategoryControllerTest, AnAbortShowsNothingAndKeepsEverything) {
  // Holds the reply back, so that the abort is sure to meet a running call.
  market_.Control("hold");
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  controller_->Refresh();
  EXPECT_FALSE(controller_->ControlsEnabled());
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return market_.RequestCount() == 1; }));
  ebay_->eBayTrading().Abort();
  // The abort is reported through the dispatcher, so the controls are checked after the queue has
  // been emptied.
  dispatcher_.drainAll();
  EXPECT_TRUE(controller_->ControlsEnabled());
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{kQuestion});
  EXPECT_EQ(TableRows(), 2);
  EXPECT_FALSE(categories_.CategoriesRefreshed);
}

// The Trading component is shared: a GetItem call is under way when the user starts the refresh,
// which has to push it aside and still complete.
TEST_F(CategoryControllerTest, ARunningTradingCallIsAbortedFirst) {
  market_.Control("hold");
  // Stands for another user of the component; Refresh puts its own handler in this place.
  ebay_->OnEbayError = [this](market::TeBay&) { enabled_log_.push_back(false); };
  ebay_->eBayTrading().GetItem().Request();
  ASSERT_TRUE(ebay_->eBayTrading().Start());
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return market_.RequestCount() == 1; }));
  Download();
  // Entry 0 is the held GetItem call, so entry 1 is the first request of the download.
  EXPECT_EQ(market_.Requests()[1].callName, "GetCategories");
  EXPECT_EQ(TableRows(), 60);
}

// The dialog going while its call runs: the call is aborted silently and
// nothing reaches the controller afterwards.
TEST_F(CategoryControllerTest, DestroyingTheControllerDuringACallAbortsItSilently) {
  market_.Control("hold");
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  controller_->Refresh();
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return market_.RequestCount() == 1; }));
  controller_.reset();
  // Gives a completion that is still queued the chance to run; it would show up as a message or
  // touch the destroyed controller.
  dispatcher_.drainAll();
  EXPECT_FALSE(ebay_->eBayTrading().Busy());
  EXPECT_FALSE(ebay_->OnEbayError);
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{kQuestion});
  EXPECT_EQ(TableRows(), 2);
}

// Only a download that brought categories reaches the cache file and the
// settings (the time is written with CategoriesRefreshed).
TEST_F(CategoryControllerTest, TheCacheFileIsWrittenOnlyAfterANonEmptyDownload) {
  const std::string cache = folder_ + "Categories.bin";
  market_.Control("categories size=0 update=2026-02-01T06:00:00Z");
  Download();
  // The controller refers to the database module, so it is dropped before Close and made anew
  // after Open.
  controller_.reset();
  Close();
  EXPECT_FALSE(std::filesystem::exists(cache));
  Open();
  controller_ = std::make_unique<CategoryController>(CategoryControllerPorts{dialogs_, ui_}, *ebay_, *db, categories_);
  market_.Control("categories size=60 depth=4 top=6 update=2026-02-01T06:00:00Z");
  Download();
  controller_.reset();
  Close();
  ASSERT_TRUE(std::filesystem::exists(cache));
  categories_.CategoriesRefreshed = false;
  Open();
  // No download ran since this Open, so the 60 rows must have come from the file.
  EXPECT_EQ(TableRows(), 60);
}

// Replies written by a marketplace that leaves things out: the list is
// taken as it stands, a row without parents keeps an empty ParentId (and
// stays out of the tree), long names are cut by the table, and a reply
// without UpdateTime is never newer.
TEST(CategoryReply, IsReadFromItsListAsItStands) {
  market::StartMarketplaceClient();
  market::trading::TeBayT_GetCategoriesResponse reply;
  EXPECT_FALSE(CategoryUpdateTimeOf(reply).has_value());
  // States 7 while the list gets two entries; the rows must follow the list.
  reply.CategoryCount()->SetValue("7");
  auto* top = reply.CategoryArray()->Category()->New();
  top->CategoryID()->SetValue("10");
  // A top category names itself as its parent, here 10 under 10.
  top->CategoryParentID()->New()->SetValue("10");
  top->CategoryName()->SetValue("Sammeln & Seltenes mit einem sehr langen Namen");
  top->CategoryLevel()->SetValue("1");
  auto* orphan = reply.CategoryArray()->Category()->New();
  orphan->CategoryID()->SetValue("11");
  orphan->CategoryName()->SetValue("Ohne Eltern");
  orphan->CategoryLevel()->SetValue("2");
  orphan->LeafCategory()->SetValue("true");
  const std::vector<CategoryRecord> rows = CategoryRecordsOf(reply);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (CategoryRecord{"10", "10", "Sammeln & Seltenes mit einem sehr langen Namen", false, 1}));
  EXPECT_EQ(rows[1], (CategoryRecord{"11", "", "Ohne Eltern", true, 2}));
  // An unreadable text must count like a missing time.
  reply.UpdateTime()->SetValue("kein Datum");
  EXPECT_FALSE(CategoryUpdateTimeOf(reply).has_value());
  // A fraction of a second and a zone offset have to be accepted; the resulting value is not
  // checked here.
  reply.UpdateTime()->SetValue("2026-02-01T06:00:00.5+01:00");
  ASSERT_TRUE(CategoryUpdateTimeOf(reply).has_value());

  plat::TMemDataSet table;
  CreatePersistentFields(table, CategoriesFields());
  table.Open();
  ReplaceCategoryTable(table, rows);
  const std::vector<CategoryRecord> stored = ReadCategoryTable(table);
  ASSERT_EQ(stored.size(), 2u);
  // The Name field keeps 30 characters, while the row read from the reply still had the full name.
  EXPECT_EQ(stored[0].Name, "Sammeln & Seltenes mit einem s");
  EXPECT_EQ(stored[1].ParentId, "");
  CategoryTreeModel tree;
  tree.Fill(stored);
  // Just category 10 is shown: 11 has no readable parent and is left out.
  EXPECT_EQ(tree.ShownChildCount(0), 1);
  tree.Expand(tree.ShownChild(0, 0));
  // Category 10 is no leaf and so can be opened, but it has no child rows. Its own row must not
  // appear beneath it, although it names 10 as its parent.
  EXPECT_EQ(tree.ShownChildCount(tree.ShownChild(0, 0)), 0);
}

}  // namespace
}  // namespace hammerlook
