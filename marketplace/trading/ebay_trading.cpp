/*
 * Runs one Trading call from request object to checked reply, fills a response from a marketplace
 * notification, and keeps the component's two objects in the classes a view asks for. For a call,
 * DoCall chains BuildRequest, PostRequest and ParseResponse, and the first step that returns false
 * ends it. The steps share FRequestType, FXMLRequestStream, FSuccess and FErr. They use
 * RequestObject() and ResponseObject() directly, because the public Request() and Response() raise
 * while a call runs. The views reach the same objects through EnsureClasses.
 */
#include "marketplace/trading/ebay_trading.h"

#include <chrono>

#include "marketplace/call/ebay_curl_layer.h"
#include "marketplace/class_registry.h"
#include "marketplace/kivo_xml.h"
#include "marketplace/market_error.h"
#include "marketplace/trading/notification_body.h"
#include "marketplace/trading/trading_all.h"
#include "marketplace/w3c_text.h"

namespace market {

using trading::TeBayT_AbstractRequestType;
using trading::TeBayT_AbstractResponseType;

namespace {

// The call list is included with SCHEMA_CALL defined as a stringizer, so GetItem becomes
// "GetItem". The header builds the view methods from the same list, which keeps names and views in
// the same order.
constexpr std::string_view kCallNames[] = {
    "EPS",
#define SCHEMA_CALL(Call, Req, Resp) #Call,
#include "marketplace/trading/trading_calls.h"
};

// The first Errors entry: ShortMessage and the ErrorCode text, each when present.
std::optional<ReplyErrorEntry> FirstEntry(const TeBayT_AbstractResponseType& response) {
  const auto* errors = response.Errors();
  // No entry is a different result from an entry with empty fields: SetReplyError receives nullopt
  // here, but a ReplyErrorEntry with defaults when both child elements are missing.
  if (errors->Count() == 0) return std::nullopt;
  const trading::TeBayT_ErrorType* entry = errors->Get(0);
  ReplyErrorEntry e;
  if (!entry->ShortMessage()->IsNull()) e.message = entry->ShortMessage()->Value();
  if (!entry->ErrorCode()->IsNull()) e.code = entry->ErrorCode()->Value();
  return e;
}

const ClassInfo& RegisteredOrRaise(const std::string& name) {
  const ClassInfo* info = FindRegisteredClass(name);
  if (info == nullptr) throw EXWSDLError("Class " + name + " is not registered");
  return *info;
}

}  // namespace

std::span<const std::string_view> TeBayTrading::CallNames() { return kCallNames; }

TCustomeBayTrading::TCustomeBayTrading(plat::Dispatcher& dispatcher, plat::TComponent* owner)
    : TeBay(dispatcher, owner) {}

// Stopped here because the work of a call runs through overrides of this class such as DoCall,
// which are gone once this destructor ends. For a TeBayTrading this is the second stop, after the
// one in its own destructor.
TCustomeBayTrading::~TCustomeBayTrading() { StopWorker(); }

TeBayT_AbstractRequestType* TCustomeBayTrading::Request() const {
  CheckNotBusy();
  TXWSDLClass* obj = RequestObject();
  if (obj == nullptr) return nullptr;
  // static_cast does no check of its own, so the class must be proven through InheritsFrom first.
  if (!obj->InheritsFrom(trading::TeBayT_AbstractRequestType_Info)) throw EInvalidCast();
  return static_cast<TeBayT_AbstractRequestType*>(obj);
}

TeBayT_AbstractResponseType* TCustomeBayTrading::Response() const {
  CheckNotBusy();
  TXWSDLClass* obj = ResponseObject();
  if (obj == nullptr) return nullptr;
  if (!obj->InheritsFrom(trading::TeBayT_AbstractResponseType_Info)) throw EInvalidCast();
  return static_cast<TeBayT_AbstractResponseType*>(obj);
}

bool TCustomeBayTrading::IsSessionValid() {
  const TeBaySession& s = SessionInUse();
  return !s.DevID().empty() && !s.AppID().empty() && !s.CertID().empty() && !s.TradingUrl().empty() &&
         !s.EPSURL().empty();
}

// Needs a request object, since its class selects the road: anything derived from the EPS request
// type goes to Upload, the rest to TradingUrl. FAbort is looked at between building and posting,
// so an abort during a long build sends nothing.
bool TCustomeBayTrading::DoCall() {
  if (RequestObject()->InheritsFrom(trading::TeBayT_EPSRequestType_Info)) return Upload();
  return BuildRequest() && !FAbort && PostRequest(SessionInUse().TradingUrl()) && ParseResponse();
}

bool TCustomeBayTrading::BuildRequest() {
  return ComposeRequest([this](plat::TStringList& headers, plat::TMemoryStream& attachment) {
    // Set before anything else because the call-name header and the document writer both use it,
    // and ParseResponse reports it when the reply has no Ack. TeBayT_GetItemRequest gives
    // "GetItem".
    FRequestType = CallNameOf(RequestObject()->ClassName());
    const TeBaySession& session = SessionInUse();
    const std::string dev = session.DevID();
    const std::string app = session.AppID();
    const std::string cert = session.CertID();
    headers.Add("X-EBAY-API-COMPATIBILITY-LEVEL: " + std::string(TrimControls(GetAPIVersion())));
    headers.Add("X-EBAY-API-SESSION-CERTIFICATE: " + dev + ";" + app + ";" + cert);
    headers.Add("X-EBAY-API-DEV-NAME: " + dev);
    headers.Add("X-EBAY-API-APP-NAME: " + app);
    headers.Add("X-EBAY-API-CERT-NAME: " + cert);
    headers.Add("X-EBAY-API-CALL-NAME: " + FRequestType);
    headers.Add("X-EBAY-API-SITEID: " + std::to_string(session.SiteID()));
    headers.Add("XML-ENGINE-VENDOR: " + std::string(kKIVOUserAgent));
    // FAbort is passed by address, so the writer can see an abort that arrives while it is
    // working.
    TKIVOXml().TradingXWSDLRequestObjectToXMLRequestStream(session, *RequestObject(), FRequestType,
                                                          FXMLRequestStream, &attachment, &FAbort);
  });
}

bool TCustomeBayTrading::ParseResponse() {
  if (!ReadReply()) return false;
  TXWSDLClass* obj = ResponseObject();
  const auto* response = obj->InheritsFrom(trading::TeBayT_AbstractResponseType_Info)
                             ? static_cast<const TeBayT_AbstractResponseType*>(obj)
                             : nullptr;
  if (response == nullptr || response->Ack()->IsNull()) {
    SetError(FErr, kErrNotSupported, FRequestType);
    return false;
  }
  const std::string ack = response->Ack()->Value();
  // "Warning" yields FSuccess true but still passes through SetReplyError, so a successful call
  // can carry an error record. "Failure" yields false with the first entry's details. "Success"
  // leaves FErr untouched.
  FSuccess = ack == "Success" || ack == "Warning";
  if (ack != "Success") SetReplyError(FErr, FSuccess, FirstEntry(*response));
  return FSuccess;
}

std::string TCustomeBayTrading::InitFromEbayNotificationXML(std::u16string_view xmlUnicodeString) {
  CheckNotBusy();
  const auto t0 = std::chrono::steady_clock::now();
  struct Duration {
    uint32_t& target;
    std::chrono::steady_clock::time_point start;
    // The destructor writes FRequestDuration, so the early return and the exceptions below are
    // measured too.
    ~Duration() {
      target = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
  } duration{FRequestDuration, t0};
  const std::optional<NotificationBody> body = ExtractNotificationBody(xmlUnicodeString);
  if (!body) return {};
  const std::optional<NotificationClasses> names = NotificationClassNames(body->elementName);
  if (!names) throw EXWSDLError("Class TeBayT_" + body->elementName + " is no response class");
  // Both classes are looked up before anything is replaced.
  const ClassInfo& requestClass = RegisteredOrRaise(names->request);
  const ClassInfo& responseClass = RegisteredOrRaise(names->response);
  std::unique_ptr<TXWSDLClass> request(requestClass.create());
  std::unique_ptr<TXWSDLClass> response(responseClass.create());
  // The reader fills a new object that is still owned here. If it throws, both new objects are
  // freed and the component keeps its old pair. The request stays empty, since a notification
  // carries only the response, and Ack isn't evaluated on this path.
  TKIVOXml().XWSDLObjectFromWideString(*response, body->elementText);
  ReplaceRequest(std::move(request));
  ReplaceResponse(std::move(response));
  return names->callName;
}

std::string TCustomeBayTrading::InitFromEbayNotificationXML(plat::TStream& xmlStream) {
  // Checked before the stream is touched, so a busy component doesn't consume any of it.
  CheckNotBusy();
  return InitFromEbayNotificationXML(TKIVOXml().XMLStreamToWideString(xmlStream, true));
}

// Both objects are brought into line whichever one the view asked for, so request and response
// always belong to the same call afterwards. Each is tested separately: with a GetUser request and
// a GetCategories response, asking for GetCategories replaces only the request. The busy check
// comes first because replacing frees objects a running call may be using.
void TeBayT_Abstract_function::EnsureClasses(const ClassInfo& requestClass, const ClassInfo& responseClass) {
  owner_->CheckNotBusy();
  const TXWSDLClass* request = owner_->RequestObject();
  if (request == nullptr || !request->InheritsFrom(requestClass)) {
    owner_->ReplaceRequest(std::unique_ptr<TXWSDLClass>(requestClass.create()));
  }
  const TXWSDLClass* response = owner_->ResponseObject();
  if (response == nullptr || !response->InheritsFrom(responseClass)) {
    owner_->ReplaceResponse(std::unique_ptr<TXWSDLClass>(responseClass.create()));
  }
}

TXWSDLClass* TeBayT_Abstract_function::getRequestAs(const ClassInfo& requestClass, const ClassInfo& responseClass) {
  // After this the object is non-null and of requestClass or derived from it, which the unchecked
  // static_cast in TeBayT_function depends on.
  EnsureClasses(requestClass, responseClass);
  return owner_->RequestObject();
}

TXWSDLClass* TeBayT_Abstract_function::getResponseAs(const ClassInfo& requestClass,
                                                     const ClassInfo& responseClass) {
  EnsureClasses(requestClass, responseClass);
  return owner_->ResponseObject();
}

}  // namespace market
