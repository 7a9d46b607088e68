// The Trading component: TCustomeBayTrading does the wire work of the
// Trading service and the picture upload; TeBayTrading adds one typed view
// per call, EPS (the picture upload) first, then the 139 Trading calls in
// byte order of their names.
//
// A Trading call is one POST to the session's TradingUrl. Headers, after the
// transport's "Accept-Encoding: gzip", in this order:
//   X-EBAY-API-COMPATIBILITY-LEVEL: 1039
//   X-EBAY-API-SESSION-CERTIFICATE: DevID;AppID;CertID
//   X-EBAY-API-DEV-NAME / -APP-NAME / -CERT-NAME: DevID / AppID / CertID
//   X-EBAY-API-CALL-NAME: <call>   (the request class name after "TeBayT_",
//                                   cut before "Request")
//   X-EBAY-API-SITEID: <SiteID in decimal>
//   XML-ENGINE-VENDOR: <kKIVOUserAgent>
// then "Content-Type: text/xml", or for a request with a binary value the
// multipart body with "Content-Length: N" (request_body.h). The document is
// the Trading envelope (RequesterCredentials first).
//
// Reply check: Ack "Success" or "Warning" succeeds, any other text fails
// with row 5; the first Errors entry gives the detail (ShortMessage) and the
// code (the ErrorCode token as text) when present, else the row's own; a
// failure never leaves the record cleared, a Warning without an entry does.
// A reply without Ack, or a response object that is no Trading response,
// gives row 12 with the call name; a reply that is no readable document, or
// holds a text outside a strict table, gives row 4 with the response cleared.
//
// The session is valid when DevID, AppID, CertID, TradingUrl and EPSURL are
// all non-empty (untrimmed), for every call. The picture upload (a request
// that InheritsFrom TeBayT_EPSRequestType) is described in eps_upload.h.
//
// Views are values holding the component; their Request()/Response() bring
// the component's one request and one response to the call's classes (an
// object of the class, or of a class derived from it, stays with its
// contents; another is freed and replaced) and return one of them typed.
// Both raise "TeBay is Busy" during a call; the views themselves can always
// be had. This header declares the generated classes without their
// definitions: a caller that uses a view's Request()/Response() includes
// the generated classes it fills.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "marketplace/call/ebay.h"
#include "marketplace/trading/trading_fwd.h"

namespace market {

class TCustomeBayTrading : public TeBay {
 public:
  explicit TCustomeBayTrading(plat::Dispatcher& dispatcher, plat::TComponent* owner = nullptr);
  ~TCustomeBayTrading() override;

  // Guarded; EInvalidCast for an object of a foreign class, null for none.
  trading::TeBayT_AbstractRequestType* Request() const;
  trading::TeBayT_AbstractResponseType* Response() const;

  std::string GetAPIVersion() const override { return "1039"; }

  // A marketplace notification: a SOAP message whose "<soapenv:Body>" holds
  // one Trading response element. Looks the element's response class and
  // its request class up, reads the element into a new response, then
  // replaces both objects, and returns the call name ("GetItemResponse"
  // gives "GetItem"). A text without body element returns "" and changes
  // nothing. An element whose classes are not registered (or whose name
  // does not end in "Response") raises the registry's error, and the
  // reader's errors reach the caller; request and response then stay as
  // they were. Raises "TeBay is Busy" during a call. RequestDuration is
  // measured on every way out. The stream form re-encodes the document as
  // UTF-16 text first.
  std::string InitFromEbayNotificationXML(std::u16string_view xmlUnicodeString);
  std::string InitFromEbayNotificationXML(plat::TStream& xmlStream);

 protected:
  bool DoCall() override;
  bool IsSessionValid() override;

 private:
  friend class TeBayT_Abstract_function;
  bool BuildRequest();
  bool ParseResponse();
  // The picture upload (trading_upload.cpp).
  bool Upload();
  bool BuildEPSRequest();
  bool ParseEPSResponse();
};

// The call object of the views: brings the owner's request and response to
// a call's classes.
class TeBayT_Abstract_function {
 public:
  explicit TeBayT_Abstract_function(TCustomeBayTrading& owner) : owner_(&owner) {}

 protected:
  TXWSDLClass* getRequestAs(const ClassInfo& requestClass, const ClassInfo& responseClass);
  TXWSDLClass* getResponseAs(const ClassInfo& requestClass, const ClassInfo& responseClass);

 private:
  void EnsureClasses(const ClassInfo& requestClass, const ClassInfo& responseClass);
  TCustomeBayTrading* owner_;
};

template <class Req, class Resp, const ClassInfo& RequestClass, const ClassInfo& ResponseClass>
class TeBayT_function : public TeBayT_Abstract_function {
 public:
  using TeBayT_Abstract_function::TeBayT_Abstract_function;
  Req* Request() { return static_cast<Req*>(getRequestAs(RequestClass, ResponseClass)); }
  Resp* Response() { return static_cast<Resp*>(getResponseAs(RequestClass, ResponseClass)); }
};

using TeBayT_EPS_function = TeBayT_function<trading::TeBayT_EPSRequestType, trading::TeBayT_EPSResponseType,
                                            trading::TeBayT_EPSRequestType_Info,
                                            trading::TeBayT_EPSResponseType_Info>;
#define SCHEMA_CALL(Call, Req, Resp) \
  using TeBayT_##Call##_function =   \
      TeBayT_function<trading::Req, trading::Resp, trading::Req##_Info, trading::Resp##_Info>;
#include "marketplace/trading/trading_calls.h"

class TeBayTrading : public TCustomeBayTrading {
 public:
  explicit TeBayTrading(plat::Dispatcher& dispatcher, plat::TComponent* owner = nullptr)
      : TCustomeBayTrading(dispatcher, owner) {}
  // Stops a running call before any part of the object goes.
  ~TeBayTrading() override { StopWorker(); }

  // The names of the views below, in their order: "EPS", then the calls.
  static std::span<const std::string_view> CallNames();

  TeBayT_EPS_function EPS() { return TeBayT_EPS_function(*this); }
#define SCHEMA_CALL(Call, Req, Resp) \
  TeBayT_##Call##_function Call() { return TeBayT_##Call##_function(*this); }
#include "marketplace/trading/trading_calls.h"
};

}  // namespace market
