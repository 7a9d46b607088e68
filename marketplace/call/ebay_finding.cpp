#include "marketplace/call/ebay_finding.h"

#include <charconv>

#include "marketplace/call/ebay_curl_layer.h"
#include "marketplace/call/request_body.h"
#include "marketplace/kivo_xml.h"

namespace market {

using finding::TeBayF_BaseServiceRequest;
using finding::TeBayF_BaseServiceResponse;

void StartMarketplaceClient() {
  RegisterWinInetHTTPLayer();
  finding::registerAll();
}

std::string FindingOperationName(std::string_view className) {
  const size_t underscore = className.find('_');
  std::string_view rest = underscore == std::string_view::npos ? className : className.substr(underscore + 1);
  const size_t request = rest.find("Request");
  std::string name(rest.substr(0, request));
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

TCustomeBayFinding::TCustomeBayFinding(plat::Dispatcher& dispatcher, plat::TComponent* owner)
    : TeBay(dispatcher, owner) {}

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

void TCustomeBayFinding::SetRequest(std::unique_ptr<TXWSDLClass> request) {
  CheckNotBusy();
  ReplaceRequest(std::move(request));
}

void TCustomeBayFinding::SetResponse(std::unique_ptr<TXWSDLClass> response) {
  CheckNotBusy();
  ReplaceResponse(std::move(response));
}

TeBay_Event TCustomeBayFinding::OnSuccess() const {
  CheckNotBusy();
  return const_cast<TCustomeBayFinding*>(this)->OnSuccessSlot();
}

void TCustomeBayFinding::SetOnSuccess(TeBay_Event handler) {
  CheckNotBusy();
  OnSuccessSlot() = std::move(handler);
}

TeBay_Event TCustomeBayFinding::OnError() const {
  CheckNotBusy();
  return const_cast<TCustomeBayFinding*>(this)->OnErrorSlot();
}

void TCustomeBayFinding::SetOnError(TeBay_Event handler) {
  CheckNotBusy();
  OnErrorSlot() = std::move(handler);
}

bool TCustomeBayFinding::IsSessionValid() {
  const TeBaySession& s = SessionInUse();
  return !s.AppID().empty() && !s.FindingUrl().empty();
}

bool TCustomeBayFinding::DoCall() {
  if (!BuildRequest() || FAbort) return false;
  const TeBayHTTP& http = HTTPInUse();
  if (!HTTPLayer().Call(SessionInUse().FindingUrl(), "POST", http.Compression(), http.TimeOut(),
                        http.Retries(), FErr, &FAbort) ||
      FAbort) {
    return false;
  }
  return ParseResponse();
}

bool TCustomeBayFinding::BuildRequest() {
  if (FAbort) return false;
  plat::TStringList& headers = HTTPLayer().RequestHeaderList();
  plat::TMemoryStream& body = HTTPLayer().RequestStream();
  try {
    FXMLRequestStream.Clear();
    body.Clear();
    headers.Clear();
    FRequestType = FindingOperationName(RequestObject()->ClassName());
    const TeBaySession& session = SessionInUse();
    headers.Add("X-EBAY-SOA-OPERATION-NAME: " + FRequestType);
    headers.Add("X-EBAY-SOA-SECURITY-APPNAME: " + session.AppID());
    headers.Add("X-EBAY-SOA-SERVICE-VERSION: 1.13.0");
    headers.Add("X-EBAY-SOA-GLOBAL-ID: " + session.GlobalID());
    plat::TMemoryStream attachment;
    TKIVOXml().FindingXWSDLRequestObjectToXMLRequestStream(session, *RequestObject(), FRequestType,
                                                          FXMLRequestStream, &attachment, &FAbort);
    BuildRequestBody(FXMLRequestStream, attachment, headers, body, getUniqueID());
    return true;
  } catch (const plat::Exception& e) {
    SetError(FErr, kErrXMLBuild, e.what());
    FXMLRequestStream.Clear();
    body.Clear();
    headers.Clear();
    return false;
  }
}

void TCustomeBayFinding::ReportReplyErrors(TeBayF_BaseServiceResponse& response, const std::string& ack) {
  const int row = FSuccess ? kErrEbayWarning : kErrEbayError;
  auto* errors = response.errorMessage()->error();
  if (errors->Count() == 0) {
    // A failure must never look like success in the record; a bare warning stays cleared.
    if (!FSuccess) SetError(FErr, row);
    return;
  }
  const finding::TeBayF_ErrorData* entry = errors->Get(0);
  std::string message;
  if (!entry->message()->IsNull()) message = entry->message()->Value();
  std::string code;
  if (!entry->errorId()->IsNull()) {
    const std::string text = entry->errorId()->GetW3CStringValue();
    int64_t id = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), id);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) code = std::to_string(id);
  }
  (void)ack;
  SetError(FErr, row, message, code);
}

bool TCustomeBayFinding::ParseResponse() {
  if (FAbort) return false;
  auto* response = dynamic_cast<TeBayF_BaseServiceResponse*>(ResponseObject());
  plat::TMemoryStream& reply = HTTPLayer().ResponseStream();
  try {
    ResponseObject()->Clear();
    FXMLResponseStream.Clear();
    FXMLResponseStream.WriteBuffer(reply.View().data(), reply.View().size());
    FXMLResponseStream.SetPosition(0);
    reply.SetPosition(0);
    if (FAbort) return false;
    TKIVOXml().XMLStreamToXWSDLObject(*ResponseObject(), FXMLResponseStream, &FAbort);
    if (FAbort) return false;
    if (response == nullptr || response->ack()->IsNull()) {
      SetError(FErr, kErrNotSupported, FRequestType);
      return false;
    }
    const std::string ack = response->ack()->Value();
    FSuccess = ack == "Success" || ack == "Warning";
    if (ack != "Success") {
      try {
        ReportReplyErrors(*response, ack);
      } catch (const plat::Exception&) {
        if (!FSuccess) SetError(FErr, kErrEbayError);
      }
    }
    return FSuccess;
  } catch (const plat::Exception&) {
    SetError(FErr, kErrXMLParse);
    ResponseObject()->Clear();
    FXMLResponseStream.Clear();
    reply.Clear();
    return false;
  }
}

}  // namespace market
