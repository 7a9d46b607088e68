// The picture upload of the Trading component: the request's file goes as a
// multipart form to the session's EPSURL; the reply text names the URL.
//
// The only header line the upload adds is "Content-Type: multipart/form-data;
// boundary=" + B (the transport adds "Accept-Encoding: gzip" when
// compressing, curl the one Content-Length); no credentials, no
// X-EBAY-API- headers, and the request is never written as XML.
//
// Outcomes: an empty FileName, a missing file or one that is no regular file
// gives row 11 with the name, a null FileName row 10 with the null error, a
// file above kEPSPictureFileLimit row 10 with a message; nothing is sent
// then. Once a reply was read, Picture.URL holds at least the empty text;
// an upload that fails before leaves it as it was.
#include "marketplace/trading/ebay_trading.h"
#include "marketplace/trading/eps_upload.h"
#include "marketplace/trading/trading_all.h"

namespace market {

bool TCustomeBayTrading::Upload() {
  FRequestType = "EPS";
  if (FAbort) return false;
  SetError(FErr, kErrNone);
  if (!BuildEPSRequest() || FAbort) return false;
  if (!PostRequest(SessionInUse().EPSURL())) return false;
  if (!ParseEPSResponse()) return false;
  FSuccess = true;
  return true;
}

bool TCustomeBayTrading::BuildEPSRequest() {
  plat::TMemoryStream& body = HTTPLayer().RequestStream();
  try {
    const std::string boundary = getUniqueID();
    body.Clear();
    const auto& request = static_cast<const trading::TeBayT_EPSRequestType&>(*RequestObject());
    const std::string fileName = request.Picture()->FileName_()->Value();
    std::string bytes;
    switch (ReadPictureFile(fileName, bytes)) {
      case PictureFile::kNotFound:
        SetError(FErr, kErrFileNotFound, fileName);
        return false;
      case PictureFile::kTooLarge:
        SetError(FErr, kErrEPS,
                 "The picture file " + fileName + " is larger than " + std::to_string(kEPSPictureFileLimit) + " bytes");
        return false;
      case PictureFile::kRead:
        break;
    }
    if (FAbort) return false;
    const std::string composed = EPSRequestBody(boundary, bytes);
    if (FAbort) return false;
    body.WriteBuffer(composed.data(), composed.size());
    HTTPLayer().RequestHeaderList().Add("Content-Type: multipart/form-data; boundary=" + boundary);
    return true;
  } catch (const plat::Exception& e) {
    SetError(FErr, kErrEPS, e.what());
    return false;
  }
}

bool TCustomeBayTrading::ParseEPSResponse() {
  SetError(FErr, kErrEPS, "EPS Response parsing Error");
  try {
    TXWSDLClass* obj = ResponseObject();
    if (!obj->InheritsFrom(trading::TeBayT_EPSResponseType_Info)) throw EInvalidCast();
    trading::TeBayT_string& url = *static_cast<trading::TeBayT_EPSResponseType*>(obj)->Picture()->URL();
    url.SetValue("");
    const EPSReply reply = ScanEPSReply(HTTPLayer().ResponseStream().View());
    switch (reply.kind) {
      case EPSReply::kUrl:
        url.SetValue(reply.text);
        SetError(FErr, kErrNone);
        return true;
      case EPSReply::kServiceError:
        SetError(FErr, kErrEPS, "EPS Response Error: " + reply.text);
        return false;
      case EPSReply::kParseFailure:
        return false;
    }
    return false;
  } catch (const plat::Exception& e) {
    SetError(FErr, kErrEPS, e.what());
    return false;
  }
}

}  // namespace market
