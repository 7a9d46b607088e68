// TeBayWinInetHTTPLayer: the transport on libcurl (platform/net), registered
// under its historical name, the default of TeBayHTTP::LayerClassName.
//
// One attempt: the header list goes out as given, with "Accept-Encoding:
// gzip" first when compressing; any status but 200 is row 7 with the status
// as code; a failed step is row 6 "HTTP Layer Error : <stage>" with the code
// "0x" + curl's result number in decimal; an exception inside the attempt
// (a refused header line, a body over the limit, corrupt gzip) is row 6 with
// code "2" and its message. A body whose Content-Encoding is exactly "gzip"
// is inflated here, capped and abortable. Attempts repeat until one
// succeeds, Retries are used up (0 or less: one attempt) or the abort flag
// is set.
#pragma once

#include <atomic>
#include <cstddef>

#include "marketplace/call/ebay_http.h"
#include "platform/net/http_client.h"

namespace market {

inline constexpr std::string_view kKIVOUserAgent = "KIVO Marketplace Client";

class TeBayWinInetHTTPLayer : public TeBayHTTPLayer {
 public:
  std::string ClassName() const override { return std::string(kDefaultHTTPLayerClass); }
  bool Call(const std::string& url, const std::string& method, bool compression,
            uint16_t timeoutSec, uint16_t maxRetries, TKIVOError& err,
            const std::atomic<bool>* pAbort) override;
  void Abort() override { FClient.Abort(); }

  // The cap of the raw and of the inflated body; tests lower it.
  static void SetBodyLimit(std::size_t limit) { bodyLimit_ = limit; }
  static std::size_t BodyLimit() { return bodyLimit_; }

 private:
  bool SendRequest(const std::string& url, const std::string& method, bool compression,
                   uint16_t timeoutSec, TKIVOError& err, const std::atomic<bool>* pAbort);

  plat::HttpClient FClient;
  static inline std::atomic<std::size_t> bodyLimit_{plat::kHttpBodyLimit};
};

// curl_global_init (once) and the registration of the layer class.
void RegisterWinInetHTTPLayer();

}  // namespace market
