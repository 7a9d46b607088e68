// MarketplaceModule: the shell's view of the marketplace data module
// (TDMeBay). The shell only creates it before the database module and
// destroys it last; the search and the refresh reach TDMeBay itself.
#pragma once

namespace hammerlook {

class MarketplaceModule {
 public:
  virtual ~MarketplaceModule() = default;
};

}  // namespace hammerlook
