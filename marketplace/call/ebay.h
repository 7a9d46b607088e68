// TeBay: the call engine every marketplace call component derives from.
//
// It owns the session and HTTP settings in use (defaults "DefaultSession"
// and "DefaultHTTP"), the transport layer, the request and response
// objects, the error record and the busy state. Call() runs a call on the
// caller's thread; Start() runs it on a worker thread and delivers exactly
// one completion (OnSuccess or OnError, Busy already false) through the
// Dispatcher given at construction, or on the worker itself in
// emInCurrentThread mode.
//
// Completion: the worker puts its outcome into one mutex-guarded slot and
// posts a closure holding a liveness token; on the dispatcher's thread the
// closure takes the slot if still filled. Abort() (any time, unguarded)
// sets the atomic abort flag, wakes the transport and waits for the slot
// (or, in emInCurrentThread mode, for the worker to have run the handler);
// it delivers the slot itself, so it returns after OnError has run. A
// success whose abort was requested fires nothing. A component destroyed
// while its call runs aborts, joins and fires nothing.
//
// While Busy, every guarded accessor raises "TeBay is Busy". Handler
// exceptions are caught and reported through the debug hook. Every class
// that can be the most-derived one calls StopWorker() first in its
// destructor, so that no worker runs a virtual of an object being destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "marketplace/call/ebay_http.h"
#include "marketplace/call/ebay_session.h"
#include "marketplace/call/kivo_error.h"
#include "marketplace/xwsdl_class.h"
#include "platform/rtl/component.h"
#include "platform/rtl/object.h"
#include "platform/rtl/streams.h"
#include "platform/ui/dispatcher.h"

namespace market {

// The call name of a request class: the text after the first "_", cut before
// the first "Request" ("TeBayT_GetItemRequest" gives "GetItem").
std::string CallNameOf(std::string_view requestClassName);

// The invalid-cast error of the typed readers.
class EInvalidCast : public plat::Exception {
 public:
  EInvalidCast() : plat::Exception("Invalid class typecast") {}
};

enum class TeBay_EventMode { emInMainThread, emInCurrentThread };
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TeBay;
using TeBay_Event = std::function<void(TeBay& sender)>;

class TeBay : public plat::TComponent {
 public:
  static constexpr int kKIVOMajorVersion = 4;
  static constexpr int kKIVOMinorVersion = 43;

  explicit TeBay(plat::Dispatcher& dispatcher, plat::TComponent* owner = nullptr);
  ~TeBay() override;

  bool Call();
  bool Start();
  void Abort();
  bool Busy() const { return FBusy.load(); }
  static int32_t BusyCount();

  // Guarded. The writers free the object they replace.
  void SetRequest(std::unique_ptr<TXWSDLClass> request);
  void SetResponse(std::unique_ptr<TXWSDLClass> response);
  TeBay_Event OnSuccess() const;
  void SetOnSuccess(TeBay_Event handler);
  TeBay_Event OnError() const;
  void SetOnError(TeBay_Event handler);
  TKIVOError Error() const;
  uint32_t RequestDuration() const;
  std::string RequestType() const;
  TeBaySession* Session() const;
  void SetSession(TeBaySession* session);  // null: the default
  TeBayHTTP* HTTP() const;
  void SetHTTP(TeBayHTTP* http);  // null: the default
  TThreadPriority ThreadPriority() const;
  void SetThreadPriority(TThreadPriority value);
  TeBay_EventMode EventMode() const;
  void SetEventMode(TeBay_EventMode value);
  bool OwnsUserObject() const;
  plat::TObject* UserObject() const;
  void SetUserObject(plat::TObject* obj, bool ownsObject);
  void Clear();
  void SetCustomError(std::string_view errorText, std::string_view errorCode = {});
  void FlushRTTICache();

  // Diagnostics, guarded: the stored documents re-written as UTF-16, the
  // raw transport bodies unchanged.
  std::u16string XMLRequest(bool xmlDeclaration = true, bool bom = false);
  std::u16string XMLResponse(bool xmlDeclaration = true, bool bom = false);
  void XMLRequestToStream(plat::TStream& to, bool xmlDeclaration, std::string_view encoding, bool bom);
  void XMLResponseToStream(plat::TStream& to, bool xmlDeclaration, std::string_view encoding, bool bom);
  void XMLRequestToFile(const std::string& fileName, bool xmlDeclaration, std::string_view encoding, bool bom);
  void XMLResponseToFile(const std::string& fileName, bool xmlDeclaration, std::string_view encoding, bool bom);
  std::string HTTTPRequest();
  std::string HTTTPResponse();
  void HTTPRequestToStream(plat::TStream& to);
  void HTTPResponseToStream(plat::TStream& to);
  void HTTPRequestToFile(const std::string& fileName);
  void HTTPResponseToFile(const std::string& fileName);

  // Not guarded.
  static std::string getUUID(bool unDashed = false);
  static std::string getUniqueID() { return getUUID(true); }
  virtual std::string GetAPIVersion() const { return "NOTDEFINED"; }
  std::string APIVersion() const { return GetAPIVersion(); }
  std::string Version() const;  // "%d.%0.2d.%s"
  int KIVOMajorVersion() const { return kKIVOMajorVersion; }
  int KIVOMinorVersion() const { return kKIVOMinorVersion; }

  void CheckNotBusy() const;

 protected:
  virtual bool DoCall() = 0;
  virtual bool IsSessionValid() = 0;
  // Makes the worker thread; tests override it to refuse.
  virtual std::thread CreateWorker(std::function<void()> body);
  void Notification(plat::TComponent* component, plat::TOperation operation) override;

  // Aborts a running call, joins the worker, drops its completion.
  void StopWorker();

  // For the call layers (no busy check: they run inside the call).
  TeBaySession& SessionInUse() const { return *FeBaySession; }
  TeBayHTTP& HTTPInUse() const { return *FeBayHTTP; }
  TeBayHTTPLayer& HTTPLayer() { return *FHTTPLayer; }
  TXWSDLClass* RequestObject() const { return FRequest.get(); }
  TXWSDLClass* ResponseObject() const { return FResponse.get(); }
  void ReplaceRequest(std::unique_ptr<TXWSDLClass> obj) { FRequest = std::move(obj); }
  void ReplaceResponse(std::unique_ptr<TXWSDLClass> obj) { FResponse = std::move(obj); }

  // The steps every call layer shares.
  // Builds a request: empties FXMLRequestStream, the transport's request
  // stream and header list, lets `fill` add the service's headers and write
  // the document into FXMLRequestStream (binary values into the attachment),
  // then writes the body (BuildRequestBody). An exception gives row 13 with
  // its message and empties all three; false then, or when FAbort is set.
  using RequestFiller = std::function<void(plat::TStringList& headers, plat::TMemoryStream& attachment)>;
  bool ComposeRequest(const RequestFiller& fill);
  // Posts the transport's request stream to url with the HTTP settings;
  // false when the transport fails or FAbort is set.
  bool PostRequest(const std::string& url);
  // Clears the response, keeps a copy of the reply in FXMLResponseStream and
  // reads it into the response. A reply that is no readable document, or
  // holds a value the response's classes refuse, gives row 4: the response
  // is cleared and both streams are emptied. False then, or when FAbort is set.
  bool ReadReply();

  std::string FRequestType;
  std::atomic<bool> FAbort{false};
  bool FSuccess = false;
  TKIVOError FErr;
  plat::TMemoryStream FXMLRequestStream;
  plat::TMemoryStream FXMLResponseStream;
  uint32_t FRequestDuration = 0;

 private:
  bool Execute();
  void EnsureHTTPLayer();
  void SetBusy(bool value);
  void ThreadExecute(uint64_t seq);
  void DeliverPending();
  void SyncCompletion(bool ok);
  void ApplyPriority(TThreadPriority priority);
  void JoinFinishedWorkers();

  plat::Dispatcher& FDispatcher;
  std::unique_ptr<TeBaySession> FDefaulteBaySession;
  std::unique_ptr<TeBayHTTP> FDefaulteBayHTTP;
  TeBaySession* FeBaySession;
  TeBayHTTP* FeBayHTTP;
  mutable std::mutex FLayerLock;  // guards the pointer against Abort from other threads
  std::unique_ptr<TeBayHTTPLayer> FHTTPLayer;
  std::unique_ptr<TXWSDLClass> FRequest;
  std::unique_ptr<TXWSDLClass> FResponse;
  TeBay_Event FOnSuccess;
  TeBay_Event FOnError;
  std::atomic<bool> FBusy{false};
  std::atomic<bool> FAsync{false};  // the running call was started with Start
  std::atomic<bool> FDestroyingFlag{false};
  TThreadPriority FThreadPriority = TThreadPriority::tpNormal;
  TeBay_EventMode FEventMode = TeBay_EventMode::emInMainThread;
  plat::TObject* FUserObject = nullptr;
  bool FOwnsUserObject = false;

  // The worker and its completion slot.
  std::mutex FThreadLock;  // guards the two handles below
  std::thread FThread;
  std::thread FOldThread;  // a worker that chained a Start from its own handler
  std::atomic<int> FThreadTid{0};
  std::atomic<std::thread::id> FWorkerId{};
  std::mutex FPendingLock;
  std::condition_variable FPendingCv;
  bool FPendingFilled = false;
  bool FPendingOk = false;
  std::atomic<uint64_t> FStartSeq{0};
  uint64_t FDeliveredSeq = 0;  // under FPendingLock
  plat::LivenessToken FAlive;
};

}  // namespace market
