// The listing transfer's rules, as tables: the price, feedback and shipping
// markers, DatRefresh 0, NULL columns keeping the object's values, counts
// beyond the SMALLINT columns, and the descriptions of watched articles and
// results.
#include "app/data/listing_transfer.h"

#include <gtest/gtest.h>

#include "app/data/data_test_fixture.h"

namespace hammerlook {
namespace {

// Each test starts from one watched article, {W}, whose prices, feedback, shipping cost and
// quantities all differ from those of Listing(). An expected value therefore shows at once whether
// the row or the object won.
class ListingTransferTest : public DataModuleTest {
 protected:
  ListingTransferTest() {
    Open();
    // Inserted by SQL before QryWatcher opens, so the dataset holds the row from the start.
    Exec("INSERT INTO Watcher (Id, ItemId, BuyItNowPrice, CurrentPrice, FeedbackScore, ShippingCost, "
         "PositiveFeedback, HighBidder, Quantity, QuantitySold, Bemerk, WatcherCatId) VALUES "
         "('{W}', '42', 9.5, 7.25, 12, 4.9, 99.5, 'bieter', 3, 1, 'Notiz', '{K}')");
    db->QryWatcher.Open();
    db->QryWatcher.Edit();
    db->QryWatcher.FieldByName("DatRefresh").SetAsDateTime(46000);
    db->QryWatcher.Post();
  }
  // A listing as a fresh search result would give it.
  static TAuction Listing() {
    // DatRefresh lies one day after the row's 46000, so a refresh date taken from the wrong side
    // is noticed. Bemerk and WatcherCatId are filled precisely because they must not reach the
    // row.
    TAuction a;
    a.ItemId = "42";
    a.Title = "Käfer";
    a.Plattform = "EBAY-AT";
    a.BuyItNowPrice = 20;
    a.CurrentPrice = 15;
    a.FeedbackScore = 100;
    a.ShippingCost = 5;
    a.PositiveFeedback = 98;
    a.BidCount = 4;
    a.HighBidder = "neu";
    a.Quantity = 7;
    a.QuantitySold = 2;
    a.DatRefresh = 46001;
    a.Bemerk = "nicht schreiben";
    a.WatcherCatId = "{X}";
    return a;
  }
  // Acts on the current row. The one test that uses it has only {W} in the watch list, so it need
  // not locate a row first.
  void Write(const TAuction& a) {
    db->QryWatcher.Edit();
    WriteAuctionToWatcher(a, db->QryWatcher);
    db->QryWatcher.Post();
  }
  // Gives the column as German text: 9.5 reads "9,5", the date 46000 reads "09.12.2025", and NULL
  // reads as an empty text.
  std::string Column(const char* name) { return db->QryWatcher.FieldByName(name).AsString(); }
};

// Each case starts from the complete listing, spoils a few values through change, and names only
// the columns that this touches. Where a marker forbids writing, the expected text is the row's
// old value: CurrentPrice -1 leaves "7,25", not "15".
TEST_F(ListingTransferTest, WritingKeepsWhatTheMarkersLeaveOut) {
  const struct {
    const char* name;
    void (*change)(TAuction&);
    std::vector<std::pair<const char*, std::string>> expected;
  } cases[] = {
      {"everything known", [](TAuction&) {},
       {{"BuyItNowPrice", "20"}, {"CurrentPrice", "15"}, {"FeedbackScore", "100"}, {"ShippingCost", "5"},
        {"HighBidder", "neu"}, {"Quantity", "7"}, {"QuantitySold", "2"}, {"BidCount", "4"}}},
      {"no prices", [](TAuction& a) { a.BuyItNowPrice = 0, a.CurrentPrice = -1; },
       {{"BuyItNowPrice", "9,5"}, {"CurrentPrice", "7,25"}}},
      {"no feedback, no shipping", [](TAuction& a) { a.FeedbackScore = -1, a.ShippingCost = -1, a.PositiveFeedback = -1; },
       {{"FeedbackScore", "12"}, {"ShippingCost", "4,9"}, {"PositiveFeedback", "99,5"}}},
      {"never refreshed", [](TAuction& a) { a.DatRefresh = 0; },
       {{"HighBidder", "bieter"}, {"Quantity", "3"}, {"QuantitySold", "1"}, {"DatRefresh", "09.12.2025"}}},
      {"no bids", [](TAuction& a) { a.BidCount = 0; }, {{"BidCount", ""}}},
      {"counts beyond SMALLINT", [](TAuction& a) { a.Quantity = 40000, a.QuantitySold = 70000, a.BidCount = 33000; },
       {{"Quantity", "32767"}, {"QuantitySold", "32767"}, {"BidCount", "32767"}}},
  };
  // The cases share one row, so each must first undo what the one before it wrote.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // BidCount goes back to NULL so that the case without bids can expect an empty text: a count
    // of 0 must not show up as "0".
    Exec("UPDATE Watcher SET BuyItNowPrice=9.5, CurrentPrice=7.25, FeedbackScore=12, ShippingCost=4.9, "
         "PositiveFeedback=99.5, HighBidder='bieter', Quantity=3, QuantitySold=1, BidCount=NULL");
    // The UPDATE went past the dataset, which has to fetch the row again before it is edited.
    db->QryWatcher.Refresh();
    db->QryWatcher.Edit();
    db->QryWatcher.FieldByName("DatRefresh").SetAsDateTime(46000);
    db->QryWatcher.Post();
    // A new object for each case keeps one case's changes out of the next.
    TAuction a = Listing();
    c.change(a);
    Write(a);
    for (const auto& [field, value] : c.expected) EXPECT_EQ(Column(field), value) << field;
    // These columns are checked in every case, whatever the markers say: the note, the category
    // and the key stay the row's own, while Plattform comes from the object.
    EXPECT_EQ(Column("Bemerk"), "Notiz");
    EXPECT_EQ(Column("WatcherCatId"), "{K}");
    EXPECT_EQ(Column("Id"), "{W}");
    EXPECT_EQ(Column("Plattform"), "EBAY-AT");
  }
}

TEST_F(ListingTransferTest, ReadingAWatchedArticleKeepsTheObjectWhereTheRowHasNothing) {
  // The row carries the markers themselves; the columns not named here, such as PositiveFeedback,
  // DatRefresh and Quantity, are the NULL side of the test.
  Exec("INSERT INTO Watcher (Id, ItemId, BuyItNowPrice, CurrentPrice, FeedbackScore, ShippingCost, QuantitySold) "
       "VALUES ('{N}', '7', 0, -1, -1, -1, -1)");
  db->QryWatcher.Refresh();
  // ReadAuctionFromWatcher takes no key, so the wanted row must be made current first.
  ASSERT_TRUE(db->QryWatcher.Locate("Id", plat::Variant("{N}"), {}));
  TAuction a = Listing();
  ReadAuctionFromWatcher(*db, a);
  EXPECT_EQ(a.ItemId, "7");
  // Both 0 and -1 count as no price, so the object's 20 and 15 survive.
  EXPECT_EQ(a.BuyItNowPrice, 20);
  EXPECT_EQ(a.CurrentPrice, 15);
  EXPECT_EQ(a.FeedbackScore, 100);
  EXPECT_EQ(a.ShippingCost, 5);
  // A sold count of -1 is skipped like a missing one, unlike Quantity below, which is overwritten
  // even by NULL.
  EXPECT_EQ(a.QuantitySold, 2);
  EXPECT_EQ(a.PositiveFeedback, 98) << "NULL keeps the object's value";
  EXPECT_EQ(a.DatRefresh, 46001) << "NULL keeps the object's value";
  EXPECT_EQ(a.Quantity, 0) << "always read, NULL as 0";
  EXPECT_EQ(a.Title, "") << "texts are always read";
  EXPECT_EQ(a.WatcherCatId, "{X}") << "never read from the watch list";
  // The same object now reads a filled row, so values kept a moment ago give way: 20 becomes 9.5
  // and 46001 becomes 46000.
  ASSERT_TRUE(db->QryWatcher.Locate("Id", plat::Variant("{W}"), {}));
  ReadAuctionFromWatcher(*db, a);
  EXPECT_EQ(a.BuyItNowPrice, 9.5);
  EXPECT_EQ(a.HighBidder, "bieter");
  EXPECT_EQ(a.Bemerk, "Notiz");
  EXPECT_EQ(a.DatRefresh, 46000);
}

TEST_F(ListingTransferTest, AResultIsReadWithItsDescription) {
  db->QryResults.Insert();
  // The test never sets Id, so inserting must already have supplied it; it is kept as the key for
  // the description.
  const std::string id = db->QryResults.FieldByName("Id").AsString();
  db->QryResults.FieldByName("ItemId").SetAsString("5");
  db->QryResults.FieldByName("WatcherCatId").SetAsString("{K}");
  db->QryResults.FieldByName("BuyItNowPrice").SetAsFloat(0);
  db->QryResults.FieldByName("FeedbackScore").SetAsInteger(-1);
  db->QryResults.FieldByName("Quantity").SetAsInteger(9);
  db->QryResults.FieldByName("RecentListing").SetAsBoolean(true);
  db->QryResults.Post();
  TAuction a = Listing();
  a.Description = "alt";
  // A description under a foreign key comes first, so saving and reading must go by the result's
  // Id and not take whichever row is there.
  SaveResultDescription(*db, a, "{anderes}");
  a.Description = "<p>Beschreibung</p>";
  SaveResultDescription(*db, a, id);
  a.Description = "<p>Neu</p>";
  SaveResultDescription(*db, a, id);
  EXPECT_EQ(db->QryDescrResults.RecordCount(), 2) << "inserted once, then edited";
  ASSERT_TRUE(db->QryResults.Locate("Id", plat::Variant(id), {}));
  TAuction read = Listing();
  // Starting without a text proves that the one found below was read from the descriptions.
  read.Description.clear();
  ReadAuctionFromResults(*db, read);
  EXPECT_EQ(read.ItemId, "5");
  EXPECT_EQ(read.WatcherCatId, "{K}");
  EXPECT_EQ(read.BuyItNowPrice, 20);
  EXPECT_EQ(read.FeedbackScore, 100);
  EXPECT_EQ(read.Quantity, 9);
  EXPECT_EQ(read.QuantitySold, 2) << "NULL keeps the object's value";
  EXPECT_TRUE(read.RecentListing);
  EXPECT_EQ(read.Description, "<p>Neu</p>");
}

TEST_F(ListingTransferTest, AWatchedArticleKeepsOneDescription) {
  TAuction a;
  a.Description = "<p>eins</p>";
  SaveWatcherDescription(*db, a, "{W}");
  a.Description = "<p>zwei</p>";
  SaveWatcherDescription(*db, a, "{W}");
  // Counted by SQL in the table itself: two saves for the same article must leave one row, the
  // second having edited the first.
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Descr", "N"), "1");
  TAuction read;
  ReadWatcherDescription(*db, read, "{W}");
  EXPECT_EQ(read.Description, "<p>zwei</p>");
  ReadWatcherDescription(*db, read, "{fehlt}");
  EXPECT_EQ(read.Description, "<p>zwei</p>") << "no row leaves the text";
  ASSERT_TRUE(db->QryWatcher.Locate("Id", plat::Variant("{W}"), {}));
  // A fresh object shows that reading the watched row fetches its description too, without a
  // separate call.
  TAuction watched;
  ReadAuctionFromWatcher(*db, watched);
  EXPECT_EQ(watched.Description, "<p>zwei</p>");
}

}  // namespace
}  // namespace hammerlook
