// The transport of the marketplace client: the abstract layer
// TeBayHTTPLayer, the registry of layer classes by name, and TeBayHTTP, the
// transport settings of a call component.
//
// A layer holds the request body and header lines the call layers fill, and
// the reply body after decompression; Call runs up to MaxRetries attempts
// (0 or less: one) and reports the last attempt's outcome in Err. Abort may
// be called from any thread while Call runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "marketplace/call/kivo_error.h"
#include "platform/rtl/component.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"

namespace market {

class TeBayHTTPLayer {
 public:
  TeBayHTTPLayer() = default;
  virtual ~TeBayHTTPLayer() = default;
  TeBayHTTPLayer(const TeBayHTTPLayer&) = delete;
  TeBayHTTPLayer& operator=(const TeBayHTTPLayer&) = delete;

  // The name it is registered under.
  virtual std::string ClassName() const = 0;

  plat::TMemoryStream& RequestStream() { return FRequestStream; }
  plat::TMemoryStream& ResponseStream() { return FResponseStream; }
  plat::TStringList& RequestHeaderList() { return FRequestHeaders; }

  virtual bool Call(const std::string& url, const std::string& method, bool compression,
                    uint16_t timeoutSec, uint16_t maxRetries, TKIVOError& err,
                    const std::atomic<bool>* pAbort) = 0;
  virtual void Abort() = 0;

 protected:
  plat::TMemoryStream FRequestStream;
  plat::TMemoryStream FResponseStream;
  plat::TStringList FRequestHeaders;
};

using HTTPLayerFactory = std::function<std::unique_ptr<TeBayHTTPLayer>()>;

// Registering a name again replaces its factory. Thread-safe.
void RegisterHTTPLayerClass(std::string_view name, HTTPLayerFactory factory);
bool IsHTTPLayerClassRegistered(std::string_view name);
// A new layer of the class registered under name, or null.
std::unique_ptr<TeBayHTTPLayer> CreateHTTPLayer(std::string_view name);

inline constexpr std::string_view kDefaultHTTPLayerClass = "TeBayWinInetHTTPLayer";

// Transport settings; every accessor holds the lock.
class TeBayHTTP : public plat::TComponent {
 public:
  explicit TeBayHTTP(plat::TComponent* owner = nullptr);
  // Components using the settings let go of them while they still stand.
  ~TeBayHTTP() override { SendFreeNotifications(); }

  std::string LayerClassName() const;
  // Raises plat::Exception "Invalid HTTPLayer Class..." for a name that is
  // not registered; the old name stays.
  void SetLayerClassName(std::string_view name);
  uint16_t TimeOut() const;
  void SetTimeOut(uint16_t seconds);
  bool Compression() const;
  void SetCompression(bool value);
  uint16_t Retries() const;
  void SetRetries(uint16_t value);

 private:
  mutable std::mutex FLock;
  std::string FHTTPLayerClass{kDefaultHTTPLayerClass};
  uint16_t FTimeout = 180;
  bool FCompression = true;
  uint16_t FRetries = 3;
};

}  // namespace market
