// One found listing of a Finding reply as the application keeps it: the
// reply entry becomes a TAuction, and the TAuction a row of the results
// table.
//
// A value the reply leaves out, or one that does not read as its type (a
// bidCount past 32 bits, a price that is no number), counts as absent and
// leaves the TAuction at its marker (-1 for feedback and shipping). Prices
// that are not positive are never stored. Texts are cut to their columns.
#pragma once

#include <functional>
#include <string>
#include <optional>
#include <unordered_map>

#include "app/core/records.h"
#include "marketplace/finding/finding_all.h"
#include "platform/data/dataset.h"

namespace hammerlook {

using SearchItem = market::finding::TeBayF_SearchItem;

// The name and path of a category id; nullopt when the table has none.
struct CategoryText {
  std::string name;
  std::string path;
};
using CategoryLookup = std::function<std::optional<CategoryText>(const std::string& category_id)>;

struct ItemMappingContext {
  std::string global_id;  // the site searched
  plat::TDateTime now;    // local
  CategoryLookup categories;
};

TAuction AuctionFromItem(const SearchItem& item, const ItemMappingContext& context);

// The run's values a row carries beside the listing.
struct ResultRowOrigin {
  std::string template_id;
  std::string watcher_cat_id;
};

// Appends and posts one row of QryResults.
void AppendResultRow(plat::TDataSet& results, const TAuction& auction, const ResultRowOrigin& origin);

// The text cut to at most `size` characters (code points); 0: uncut.
std::string CutToSize(const std::string& text, int size);

}  // namespace hammerlook
