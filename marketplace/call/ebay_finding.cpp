/*
 * Carries one Finding call from the request object to a judged reply: DoCall composes headers and
 * XML, posts them to the session's finding URL and checks the acknowledgement. Each stage returns
 * false to end the chain, so a later one runs only on what the earlier ones completed. The
 * operation name derived while composing stays in FRequestType, where the reply check picks it up
 * to report an unsupported call. The typed accessors stand outside this path and first check that
 * no call is running.
 */
#include "marketplace/call/ebay_finding.h"

#include <charconv>

#include "marketplace/kivo_xml.h"

namespace market {

using finding::TeBayF_BaseServiceRequest;
using finding::TeBayF_BaseServiceResponse;

std::string FindingOperationName(std::string_view className) {
  std::string name = CallNameOf(className);
  // Only an ASCII capital is lowered; an empty name or one already in lower case passes unchanged.
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

TCustomeBayFinding::TCustomeBayFinding(plat::Dispatcher& dispatcher, plat::TComponent* owner)
    : TeBay(dispatcher, owner) {}

// Stops the worker while this class's overrides still exist; in the base destructor a virtual
// DoCall would no longer reach them.
TCustomeBayFinding::~TCustomeBayFinding() { StopWorker(); }

TeBayF_BaseServiceRequest* TCustomeBayFinding::Request() const {
  CheckNotBusy();
  TXWSDLClass* obj = RequestObject();
  if (obj == nullptr) return nullptr;
  auto* typed = dynamic_cast<TeBayF_BaseServiceRequest*>(obj);
  if (typed == nullptr) throw EInvalidCast();
  return typed;
}

TeBayF_BaseServiceResponse* TCustomeBayFinding::Response() const {
  CheckNotBusy();
  TXWSDLClass* obj = ResponseObject();
  if (obj == nullptr) return nullptr;
  auto* typed = dynamic_cast<TeBayF_BaseServiceResponse*>(obj);
  if (typed == nullptr) throw EInvalidCast();
  return typed;
}

bool TCustomeBayFinding::IsSessionValid() {
  const TeBaySession& s = SessionInUse();
  return !s.AppID().empty() && !s.FindingUrl().empty();
}

bool TCustomeBayFinding::DoCall() {
  // FAbort is tested again after composing, so a call aborted during serialisation is not posted.
  return BuildRequest() && !FAbort && PostRequest(SessionInUse().FindingUrl()) && ParseResponse();
}

bool TCustomeBayFinding::BuildRequest() {
  return ComposeRequest([this](plat::TStringList& headers, plat::TMemoryStream& attachment) {
    FRequestType = FindingOperationName(RequestObject()->ClassName());
    const TeBaySession& session = SessionInUse();
    headers.Add("X-EBAY-SOA-OPERATION-NAME: " + FRequestType);
    headers.Add("X-EBAY-SOA-SECURITY-APPNAME: " + session.AppID());
    headers.Add("X-EBAY-SOA-SERVICE-VERSION: 1.13.0");
    headers.Add("X-EBAY-SOA-GLOBAL-ID: " + session.GlobalID());
    TKIVOXml().FindingXWSDLRequestObjectToXMLRequestStream(session, *RequestObject(), FRequestType,
                                                          FXMLRequestStream, &attachment, &FAbort);
  });
}

namespace {

// The first error entry: its message when present, its errorId when it
// reads as a number.
std::optional<ReplyErrorEntry> FirstEntry(TeBayF_BaseServiceResponse& response) {
  auto* errors = response.errorMessage()->error();
  if (errors->Count() == 0) return std::nullopt;
  const finding::TeBayF_ErrorData* entry = errors->Get(0);
  ReplyErrorEntry e;
  if (!entry->message()->IsNull()) e.message = entry->message()->Value();
  if (!entry->errorId()->IsNull()) {
    const std::string text = entry->errorId()->GetW3CStringValue();
    int64_t id = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text must be a number: "18" gives code "18", while "18x" stops early and "abc"
    // fails, both leaving the code untouched.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) e.code = std::to_string(id);
  }
  return e;
}

}  // namespace

bool TCustomeBayFinding::ParseResponse() {
  if (!ReadReply()) return false;
  auto* response = dynamic_cast<TeBayF_BaseServiceResponse*>(ResponseObject());
  if (response == nullptr || response->ack()->IsNull()) {
    SetError(FErr, kErrNotSupported, FRequestType);
    return false;
  }
  const std::string ack = response->ack()->Value();
  FSuccess = ack == "Success" || ack == "Warning";
  if (ack != "Success") SetReplyError(FErr, FSuccess, FirstEntry(*response));
  return FSuccess;
}

}  // namespace market
