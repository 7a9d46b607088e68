/*
 * Keeps a process-wide table of HTTP layer factories by name, and the lock-guarded settings of
 * TeBayHTTP, one of which selects such a name. A layer must be registered before SetLayerClassName
 * accepts it.
 */
#include "marketplace/call/ebay_http.h"

#include <map>

#include "platform/rtl/exceptions.h"

namespace market {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, HTTPLayerFactory, std::less<>> factories;
};

// Built on first use, so registering from another file's static initialiser works.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterHTTPLayerClass(std::string_view name, HTTPLayerFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Registering a name again replaces its factory.
  r.factories[std::string(name)] = std::move(factory);
}

bool IsHTTPLayerClassRegistered(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.factories.find(name) != r.factories.end();
}

std::unique_ptr<TeBayHTTPLayer> CreateHTTPLayer(std::string_view name) {
  HTTPLayerFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) return nullptr;
    // Copied so that it can run after the lock is released; a factory that itself used the
    // registry would otherwise deadlock.
    factory = it->second;
  }
  return factory();
}

TeBayHTTP::TeBayHTTP(plat::TComponent* owner) : plat::TComponent(owner) {}

std::string TeBayHTTP::LayerClassName() const {
  std::lock_guard lock(FLock);
  return FHTTPLayerClass;
}

void TeBayHTTP::SetLayerClassName(std::string_view name) {
  // Checked before FLock is taken, so the two mutexes are not held together, and a rejected name
  // leaves the old one in place.
  if (!IsHTTPLayerClassRegistered(name)) throw plat::Exception("Invalid HTTPLayer Class...");
  std::lock_guard lock(FLock);
  FHTTPLayerClass = std::string(name);
}

uint16_t TeBayHTTP::TimeOut() const {
  std::lock_guard lock(FLock);
  return FTimeout;
}

void TeBayHTTP::SetTimeOut(uint16_t seconds) {
  std::lock_guard lock(FLock);
  FTimeout = seconds;
}

bool TeBayHTTP::Compression() const {
  std::lock_guard lock(FLock);
  return FCompression;
}

void TeBayHTTP::SetCompression(bool value) {
  std::lock_guard lock(FLock);
  FCompression = value;
}

uint16_t TeBayHTTP::Retries() const {
  std::lock_guard lock(FLock);
  return FRetries;
}

void TeBayHTTP::SetRetries(uint16_t value) {
  std::lock_guard lock(FLock);
  FRetries = value;
}

}  // namespace market
