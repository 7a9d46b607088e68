// The Finding component: TCustomeBayFinding does the wire work of the
// Finding service (headers, body, reply check); TeBayFinding adds one typed
// view per operation.
//
// A view's Request()/Response() first brings the component's one request
// and one response object to the operation's classes (an object of the
// right class stays, with its contents; another is freed and replaced),
// then returns them typed. Both raise "TeBay is Busy" while a call runs;
// the views themselves can always be read.
//
// Reply check: ack "Success" or "Warning" is success; anything else fails
// with row 5. The first error entry gives the detail (its message) and the
// code (its errorId when readable, else the row's "1"); a warning gives
// row 8 the same way; a failure without any entry still reports row 5.
#pragma once

#include <memory>

#include "marketplace/call/ebay.h"
#include "marketplace/finding/finding_all.h"

namespace market {

class TeBayF_Abstract_function;

class TCustomeBayFinding : public TeBay {
 public:
  explicit TCustomeBayFinding(plat::Dispatcher& dispatcher, plat::TComponent* owner = nullptr);
  ~TCustomeBayFinding() override;

  // Guarded; EInvalidCast for an object of a foreign class, null for none.
  finding::TeBayF_BaseServiceRequest* Request() const;
  finding::TeBayF_BaseServiceResponse* Response() const;

  std::string GetAPIVersion() const override { return "1.13.0"; }

 protected:
  bool DoCall() override;
  bool IsSessionValid() override;

 private:
  friend class TeBayF_Abstract_function;
  bool BuildRequest();
  bool ParseResponse();
};

// The operation name of a request class: "TeBayF_FindItemsAdvancedRequest"
// gives "findItemsAdvanced".
std::string FindingOperationName(std::string_view requestClassName);

class TeBayF_Abstract_function {
 public:
  explicit TeBayF_Abstract_function(TCustomeBayFinding& owner) : owner_(owner) {}
  TeBayF_Abstract_function(const TeBayF_Abstract_function&) = delete;
  TeBayF_Abstract_function& operator=(const TeBayF_Abstract_function&) = delete;

 protected:
  template <class Req, class Resp>
  void EnsureClasses() {
    owner_.CheckNotBusy();
    if (dynamic_cast<Req*>(owner_.RequestObject()) == nullptr) owner_.ReplaceRequest(std::make_unique<Req>());
    if (dynamic_cast<Resp*>(owner_.ResponseObject()) == nullptr) owner_.ReplaceResponse(std::make_unique<Resp>());
  }
  TCustomeBayFinding& owner_;
};

template <class Req, class Resp>
class TeBayF_function : public TeBayF_Abstract_function {
 public:
  using TeBayF_Abstract_function::TeBayF_Abstract_function;
  Req* Request() {
    EnsureClasses<Req, Resp>();
    return static_cast<Req*>(owner_.Request());
  }
  Resp* Response() {
    EnsureClasses<Req, Resp>();
    return static_cast<Resp*>(owner_.Response());
  }
};

#define KIVO_FINDING_VIEW(op, Op) \
  using TeBayF_##op##_function = TeBayF_function<finding::TeBayF_##Op##Request, finding::TeBayF_##Op##Response>;
KIVO_FINDING_VIEW(findCompletedItems, FindCompletedItems)
KIVO_FINDING_VIEW(findItemsAdvanced, FindItemsAdvanced)
KIVO_FINDING_VIEW(findItemsByCategory, FindItemsByCategory)
KIVO_FINDING_VIEW(findItemsByImage, FindItemsByImage)
KIVO_FINDING_VIEW(findItemsByKeywords, FindItemsByKeywords)
KIVO_FINDING_VIEW(findItemsByProduct, FindItemsByProduct)
KIVO_FINDING_VIEW(findItemsForFavoriteSearch, FindItemsForFavoriteSearch)
KIVO_FINDING_VIEW(findItemsIneBayStores, FindItemsIneBayStores)
KIVO_FINDING_VIEW(getHistograms, GetHistograms)
KIVO_FINDING_VIEW(getSearchKeywordsRecommendation, GetSearchKeywordsRecommendation)
KIVO_FINDING_VIEW(getVersion, GetVersion)
#undef KIVO_FINDING_VIEW

class TeBayFinding : public TCustomeBayFinding {
 public:
  explicit TeBayFinding(plat::Dispatcher& dispatcher, plat::TComponent* owner = nullptr)
      : TCustomeBayFinding(dispatcher, owner) {}
  // Stops a running call before any part of the object goes.
  ~TeBayFinding() override { StopWorker(); }

  TeBayF_findCompletedItems_function& findCompletedItems() { return FfindCompletedItems; }
  TeBayF_findItemsAdvanced_function& findItemsAdvanced() { return FfindItemsAdvanced; }
  TeBayF_findItemsByCategory_function& findItemsByCategory() { return FfindItemsByCategory; }
  TeBayF_findItemsByImage_function& findItemsByImage() { return FfindItemsByImage; }
  TeBayF_findItemsByKeywords_function& findItemsByKeywords() { return FfindItemsByKeywords; }
  TeBayF_findItemsByProduct_function& findItemsByProduct() { return FfindItemsByProduct; }
  TeBayF_findItemsForFavoriteSearch_function& findItemsForFavoriteSearch() { return FfindItemsForFavoriteSearch; }
  TeBayF_findItemsIneBayStores_function& findItemsIneBayStores() { return FfindItemsIneBayStores; }
  TeBayF_getHistograms_function& getHistograms() { return FgetHistograms; }
  TeBayF_getSearchKeywordsRecommendation_function& getSearchKeywordsRecommendation() {
    return FgetSearchKeywordsRecommendation;
  }
  TeBayF_getVersion_function& getVersion() { return FgetVersion; }

 private:
  TeBayF_findCompletedItems_function FfindCompletedItems{*this};
  TeBayF_findItemsAdvanced_function FfindItemsAdvanced{*this};
  TeBayF_findItemsByCategory_function FfindItemsByCategory{*this};
  TeBayF_findItemsByImage_function FfindItemsByImage{*this};
  TeBayF_findItemsByKeywords_function FfindItemsByKeywords{*this};
  TeBayF_findItemsByProduct_function FfindItemsByProduct{*this};
  TeBayF_findItemsForFavoriteSearch_function FfindItemsForFavoriteSearch{*this};
  TeBayF_findItemsIneBayStores_function FfindItemsIneBayStores{*this};
  TeBayF_getHistograms_function FgetHistograms{*this};
  TeBayF_getSearchKeywordsRecommendation_function FgetSearchKeywordsRecommendation{*this};
  TeBayF_getVersion_function FgetVersion{*this};
};

}  // namespace market
