/*
 * Sends a prepared request over HTTP through libcurl and leaves the reply body in the response
 * stream. Call repeats SendRequest until an attempt succeeds, the attempts run out or the abort
 * flag is set. Both work on the streams and header list the object holds, so the request side has
 * to be filled before Call, and the response stream holds a reply only after it returns true.
 */
#include "marketplace/call/ebay_curl_layer.h"

#include "platform/net/gzip_inflate.h"
#include "platform/rtl/exceptions.h"

namespace market {

void RegisterWinInetHTTPLayer() {
  plat::HttpGlobalInit();
  RegisterHTTPLayerClass(kDefaultHTTPLayerClass, [] { return std::make_unique<TeBayWinInetHTTPLayer>(); });
}

bool TeBayWinInetHTTPLayer::Call(const std::string& url, const std::string& method, bool compression,
                                 uint16_t timeoutSec, uint16_t maxRetries, TKIVOError& err,
                                 const std::atomic<bool>* pAbort) {
  // maxRetries counts all attempts, not extra ones: 3 sends at most three times, and 0 still sends
  // once.
  const int attempts = maxRetries < 1 ? 1 : maxRetries;
  bool ok = false;
  for (int i = 0; i < attempts; ++i) {
    ok = SendRequest(url, method, compression, timeoutSec, err, pAbort);
    if (ok || (pAbort != nullptr && *pAbort)) break;
  }
  return ok;
}

bool TeBayWinInetHTTPLayer::SendRequest(const std::string& url, const std::string& method,
                                        bool compression, uint16_t timeoutSec, TKIVOError& err,
                                        const std::atomic<bool>* pAbort) {
  FResponseStream.Clear();
  FRequestStream.SetPosition(0);
  // The failure is recorded up front, so the bare returns for an abort, a missing global setup or
  // a stopped inflate still leave an error behind. Only the success path clears it.
  SetError(err, kErrHTTPLayer);
  auto aborted = [&] { return pAbort != nullptr && pAbort->load(); };
  if (aborted() || !plat::HttpGlobalReady()) return false;
  try {
    plat::HttpRequest request;
    request.url = url;
    request.method = method;
    request.userAgent = std::string(kKIVOUserAgent);
    request.timeoutSec = timeoutSec;
    request.bodyLimit = bodyLimit_;
    if (compression) request.headers.push_back("Accept-Encoding: gzip");
    for (int i = 0; i < FRequestHeaders.Count(); ++i) request.headers.push_back(FRequestHeaders.Strings(i));
    request.body = std::string(FRequestStream.View());

    plat::HttpResult result = FClient.Perform(request, pAbort);
    // Tested before the stage, so a cancelled transfer is not reported as a failed network step.
    if (result.aborted || aborted()) return false;
    if (result.stage != plat::HttpStage::kNone) {
      SetError(err, kErrHTTPLayer, plat::HttpStageName(result.stage), "0x" + std::to_string(result.code));
      return false;
    }
    if (result.status != 200) {
      SetError(err, kErrHTTP, "HTTP Response Code", std::to_string(result.status));
      return false;
    }
    if (result.contentEncoding == "gzip") {
      std::string plain;
      if (!plat::InflateGzip(result.body, plain, bodyLimit_, pAbort)) return false;
      result.body.swap(plain);
    }
    FResponseStream.WriteBuffer(result.body.data(), result.body.size());
    FResponseStream.SetPosition(0);
    SetError(err, kErrNone);
    return true;
  } catch (const std::exception& e) {
    FResponseStream.Clear();
    SetError(err, kErrHTTPLayer, e.what());
    return false;
  }
}

}  // namespace market
