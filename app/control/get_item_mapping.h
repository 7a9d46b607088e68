// A Trading GetItem reply as the watch-list refresh takes it: the reply's
// Item overwrites a TAuction read from the row, and the refreshed listing is
// written back into the row by the refresh's own write rules.
//
// Reading: every value goes through IsNull; a value that does not read as
// its type, or a price that is not finite, counts as absent. An absent
// value leaves the listing as it was, except QuantitySold, FeedbackScore
// and PositiveFeedback, which become -1 ("no value"). Lists are read by
// their real length. Times become local time, DST-correct for each
// instant. DatRefresh is now; RecentListing is recomputed.
//
// Writing (into the row in edit state; the caller posts): BidCount only
// above 0, QuantitySold only from 0, the prices only above 0, FeedbackScore
// only from 0, PositiveFeedback and ShippingCost only above -1, a time only
// when it is not 0 (0 is "none": the column keeps its value); counts are
// clamped to what a SMALLINT column holds, texts cut to their columns.
// Gesamt is then computed from the row's values as written. PayPal,
// eBayPlus, ShipToLocations, TopRatedSeller, ShopName, ShopURL,
// Plattform, WatcherCatId and Bemerk are not taken from the reply.
#pragma once

#include "app/control/search_item_mapping.h"
#include "app/core/records.h"
#include "marketplace/trading/trading_all.h"
#include "platform/data/dataset.h"

namespace hammerlook {

using GetItemReplyItem = market::trading::TeBayT_ItemType;

struct GetItemContext {
  plat::TDateTime now = 0;  // local
  CategoryLookup categories;
};

// The reply's ItemID; "" when the reply carries none.
std::string ReplyItemId(const GetItemReplyItem& item);
void ApplyGetItemReply(const GetItemReplyItem& item, const GetItemContext& context, TAuction& auction);
// Writes the listing into the current row (edit or insert state) and sets
// its Gesamt.
void WriteRefreshedRow(const TAuction& auction, plat::TDataSet& row);

}  // namespace hammerlook
