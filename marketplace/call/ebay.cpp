/*
 * Runs one web service call at a time, on the caller's thread through Call or on a worker through
 * Start. Both go through Execute, which prepares the transport layer and the streams and then runs
 * DoCall; ComposeRequest, PostRequest and ReadReply each handle one stage and leave a failure in
 * FErr. A worker's result reaches the handlers through SyncCompletion, either directly or by way
 * of a one-place slot that the dispatcher or Abort empties. FBusy closes most of the properties
 * while a call runs, FAbort is the stop flag all stages look at, and separate locks cover the
 * layer, the thread handles and the slot.
 */
#include "marketplace/call/ebay.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "marketplace/call/request_body.h"
#include "marketplace/debug_hook.h"
#include "marketplace/kivo_xml.h"
#include "marketplace/rtti_cache.h"
#include "marketplace/w3c_text.h"
#include "platform/rtl/guid.h"

namespace market {
namespace {

// Number of components in the process that are busy now; SetBusy alone changes it.
std::atomic<int32_t> g_busyCount{0};

// A lower nice value means more processor time, so the raised priorities map to negative numbers.
int NiceOf(TThreadPriority p) {
  switch (p) {
    case TThreadPriority::tpIdle: return 19;
    case TThreadPriority::tpLowest: return 10;
    case TThreadPriority::tpLower: return 5;
    case TThreadPriority::tpNormal: return 0;
    case TThreadPriority::tpHigher: return -5;
    case TThreadPriority::tpHighest: return -10;
    case TThreadPriority::tpTimeCritical: return -20;
  }
  return 0;
}

// Exceptions from a handler end here as debug output, so they reach neither the dispatcher nor the
// worker's remaining steps.
void Fire(const TeBay_Event& event, TeBay& sender, const char* name) {
  if (!event) return;
  TeBay_Event copy = event;  // the handler may replace the event while it runs
  try {
    copy(sender);
  } catch (const std::exception& e) {
    DebugOutput(std::string("KIVO: exception in ") + name + " : " + e.what());
  } catch (...) {
    DebugOutput(std::string("KIVO: exception in ") + name);
  }
}

}  // namespace

// Takes what lies between the first underscore and "Request": "TX_GetItemRequestType" gives
// "GetItem". Without an underscore it starts at the beginning, and without "Request" it runs to
// the end.
std::string CallNameOf(std::string_view className) {
  const size_t underscore = className.find('_');
  const std::string_view rest = underscore == std::string_view::npos ? className : className.substr(underscore + 1);
  return std::string(rest.substr(0, rest.find("Request")));
}

// The session and HTTP pointers start at owned defaults and go back to them whenever an outside
// component is removed, so the other methods use them without a null check.
TeBay::TeBay(plat::Dispatcher& dispatcher, plat::TComponent* owner)
    : plat::TComponent(owner),
      FDispatcher(dispatcher),
      FDefaulteBaySession(std::make_unique<TeBaySession>()),
      FDefaulteBayHTTP(std::make_unique<TeBayHTTP>()),
      FeBaySession(FDefaulteBaySession.get()),
      FeBayHTTP(FDefaulteBayHTTP.get()) {
  FDefaulteBaySession->SetName("DefaultSession");
  FDefaulteBayHTTP->SetName("DefaultHTTP");
}

// The worker has to end first, as it uses the session and the HTTP settings. The defaults were
// never registered for notification, hence the comparisons. The last call deletes the user object
// if it is owned.
TeBay::~TeBay() {
  StopWorker();
  if (FeBaySession != FDefaulteBaySession.get()) RemoveFreeNotification(FeBaySession);
  if (FeBayHTTP != FDefaulteBayHTTP.get()) RemoveFreeNotification(FeBayHTTP);
  SetUserObject(nullptr, false);
}

int32_t TeBay::BusyCount() { return g_busyCount.load(); }

void TeBay::CheckNotBusy() const {
  if (FBusy) throw plat::Exception("TeBay is Busy");
}

// The exchange lets the count move only on a real change, so clearing an idle component again, as
// StopWorker may do, does not subtract twice.
void TeBay::SetBusy(bool value) {
  const bool old = FBusy.exchange(value);
  if (!old && value) ++g_busyCount;
  if (old && !value) --g_busyCount;
}

// Final for the component: the destroying flag is not cleared again, so Call and Start return
// false from here on and SyncCompletion fires no handler.
void TeBay::StopWorker() {
  FDestroyingFlag = true;
  if (FBusy) {
    FAbort = true;
    // EnsureHTTPLayer swaps the layer under the same lock, so the pointer stays valid for the
    // length of this Abort.
    std::lock_guard lock(FLayerLock);
    if (FHTTPLayer) FHTTPLayer->Abort();
  }
  // The handles are moved out under the lock but joined after it is released: a worker takes
  // FThreadLock as its first step, and joining with the lock held would deadlock.
  std::thread workers[2];
  {
    std::lock_guard lock(FThreadLock);
    workers[0] = std::move(FThread);
    workers[1] = std::move(FOldThread);
  }
  for (std::thread& t : workers) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // destroyed from its own handler: nothing of it runs after this
    } else {
      t.join();
    }
  }
  {
    std::lock_guard lock(FPendingLock);
    // Empties the slot, so a result that was never delivered is dropped.
    FPendingFilled = false;
  }
  // A result still waiting for the dispatcher has not cleared the busy state; without this the
  // process-wide count would stay one too high.
  SetBusy(false);
}

std::thread TeBay::CreateWorker(std::function<void()> body) { return std::thread(std::move(body)); }

// The outcome comes back as the return value and no event fires. A second call while busy throws,
// whereas an exception inside Execute becomes false.
bool TeBay::Call() {
  if (FDestroyingFlag) return false;
  CheckNotBusy();
  SetBusy(true);
  FAbort = false;
  FAsync = false;
  bool ok = false;
  try {
    ok = Execute();
  } catch (...) {
    ok = false;
  }
  SetBusy(false);
  return ok;
}

// Joins workers that are done before their handles are overwritten, since assigning to a joinable
// std::thread ends the program. Busy is already false while a handler runs on a worker, so a Start
// from another thread may wait here until that handler returns.
void TeBay::JoinFinishedWorkers() {
  const auto self = std::this_thread::get_id();
  std::thread finished[2];
  {
    std::lock_guard lock(FThreadLock);
    if (FOldThread.joinable() && FOldThread.get_id() != self) finished[0] = std::move(FOldThread);
    if (FThread.joinable()) {
      if (FThread.get_id() == self) {
        // A chained Start from the worker's own handler: it cannot join
        // itself and is left for the next join.
        FOldThread = std::move(FThread);
      } else {
        finished[1] = std::move(FThread);
      }
    }
  }
  for (std::thread& t : finished) {
    if (t.joinable()) t.join();
  }
}

// Returns true once the worker exists; the outcome comes later through the events. Being busy
// throws, as in Call.
bool TeBay::Start() {
  if (FDestroyingFlag) return false;
  CheckNotBusy();
  SetBusy(true);
  FAbort = false;
  FAsync = true;
  try {
    JoinFinishedWorkers();
    {
      std::lock_guard lock(FPendingLock);
      FPendingFilled = false;
    }
    // Numbers this run. The worker carries the number along and reports it as delivered, which
    // lets Abort wait for this run and not an earlier one.
    const uint64_t seq = ++FStartSeq;
    std::lock_guard lock(FThreadLock);  // the worker waits until its handle is stored
    FThread = CreateWorker([this, seq] { ThreadExecute(seq); });
    return true;
  } catch (...) {
    // A worker that could not be created fires no event; the false result is the only sign, and
    // the component can be started again.
    SetBusy(false);
    return false;
  }
}

// On Linux a thread id given to setpriority changes that thread alone. An id of 0 would mean the
// calling thread, so it is skipped.
void TeBay::ApplyPriority(TThreadPriority priority) {
  const int tid = FThreadTid.load();
  if (tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority));  // a refused raise is ignored
}

// The empty locked block holds the worker back until Start has stored FThread; otherwise a chained
// Start from a quick handler could miss its own handle in JoinFinishedWorkers. An exception from
// Execute still counts as a finished, failed call and is delivered like any other.
void TeBay::ThreadExecute(uint64_t seq) {
  { std::lock_guard lock(FThreadLock); }
  try {
    // Abort compares this id to find out whether it was called from a handler on the worker.
    FWorkerId = std::this_thread::get_id();
    FThreadTid = static_cast<int>(gettid());
    if (FThreadPriority != TThreadPriority::tpNormal) ApplyPriority(FThreadPriority);
    bool ok = false;
    try {
      ok = Execute();
    } catch (...) {
      ok = false;
    }
    if (FEventMode == TeBay_EventMode::emInMainThread) {
      // The posted closure holds a bare this, so the weak reference goes with it for postIfAlive
      // to test.
      std::weak_ptr<void> alive;
      {
        std::lock_guard lock(FPendingLock);
        FPendingOk = ok;
        FPendingFilled = true;
        alive = FAlive.weak();
      }
      // Wakes an Abort that may be blocking the very thread which would otherwise run the posted
      // closure.
      FPendingCv.notify_all();
      FThreadTid = 0;
      FDispatcher.postIfAlive(std::move(alive), [this] { DeliverPending(); });
    } else {
      // Cleared before the handlers run, so that no later priority change is aimed at an id whose
      // thread has ended.
      FThreadTid = 0;
      SyncCompletion(ok);
      {
        std::lock_guard lock(FPendingLock);
        // Keeps the number from going backwards: run 4's handler may start run 5, which can finish
        // and store 5 before run 4 gets here.
        if (FDeliveredSeq < seq) FDeliveredSeq = seq;
      }
      FPendingCv.notify_all();
    }
  } catch (const std::exception& e) {
    DebugOutput(std::string("KIVO: worker thread : ") + e.what());
  } catch (...) {
    DebugOutput("KIVO: worker thread : unknown exception");
  }
}

// Both the posted closure and Abort come here. Whoever is first empties the slot under the lock
// and the other finds nothing, so a result is delivered once.
void TeBay::DeliverPending() {
  bool ok;
  {
    std::lock_guard lock(FPendingLock);
    if (!FPendingFilled) return;
    FPendingFilled = false;
    ok = FPendingOk;
  }
  SyncCompletion(ok);
}

void TeBay::SyncCompletion(bool ok) {
  // Must precede the handlers: they read Error() or start the next call, and both throw while the
  // component is busy.
  SetBusy(false);
  if (FDestroyingFlag) return;
  // Copied before OnError runs, because a Start from that handler resets FAbort.
  const bool aborted = FAbort;
  if (!ok) Fire(FOnError, *this, "OnError");
  if (aborted || FAbort) return;
  if (ok) Fire(FOnSuccess, *this, "OnSuccess");
}

// For a started call this returns after the result has been delivered, except when called on the
// worker itself. Only the first of several aborts signals the layer.
void TeBay::Abort() {
  if (!FBusy) return;
  if (!FAbort.exchange(true)) {
    std::lock_guard lock(FLayerLock);
    try {
      if (FHTTPLayer) FHTTPLayer->Abort();
    } catch (...) {
    }
  }
  if (!FAsync) return;  // a synchronous call on another thread: the flag is enough
  const uint64_t seq = FStartSeq.load();
  if (FThreadPriority != TThreadPriority::tpNormal) ApplyPriority(TThreadPriority::tpNormal);
  std::unique_lock lock(FPendingLock);
  if (FEventMode == TeBay_EventMode::emInMainThread) {
    // Waits for the worker to fill the slot and then delivers on the calling thread, without
    // needing the dispatcher to run. The busy test ends the wait if the result was delivered
    // elsewhere. There is no time limit, so the layer and the parser have to react to the flag.
    FPendingCv.wait(lock, [this] { return FPendingFilled || !FBusy; });
    lock.unlock();
    DeliverPending();
  } else {
    const bool onWorker = FWorkerId.load() == std::this_thread::get_id();
    // Waiting on the worker would never end, as the number is stored only after the handler that
    // called Abort has returned.
    if (!onWorker) FPendingCv.wait(lock, [&] { return FDeliveredSeq >= seq; });
  }
}

// The checks go in order and only the first failure is recorded. What the streams and the layer
// hold stays in place after the call, for the XML and HTTP accessors to read.
bool TeBay::Execute() {
  FSuccess = false;
  const auto t0 = std::chrono::steady_clock::now();
  bool result = false;
  SetError(FErr, kErrNone);
  try {
    EnsureHTTPLayer();
    if (!FAbort) {
      if (!FRequest) {
        SetError(FErr, kErrNoRequest);
      } else if (!FResponse) {
        SetError(FErr, kErrNoResponse);
      } else if (!IsSessionValid()) {
        SetError(FErr, kErrSessionInvalid);
      } else {
        FXMLRequestStream.Clear();
        FXMLResponseStream.Clear();
        FHTTPLayer->RequestStream().Clear();
        FHTTPLayer->ResponseStream().Clear();
        result = DoCall();
      }
    }
  } catch (const std::exception& e) {
    // Never a success-looking record for a failed call.
    SetError(FErr, kErrHTTPLayer, e.what());
    result = false;
  }
  // Comes after all else because stopping a transfer may have left a transport error in FErr; an
  // aborted call reports the abort.
  if (FAbort) SetError(FErr, kErrAborted);
  FRequestDuration = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  if (FHTTPLayer) FHTTPLayer->RequestHeaderList().Clear();
  return result;
}

// Keeps the layer from call to call until the configured class name changes. The old one leaves
// the member under the lock but is destroyed outside it, so Abort finds either a live layer or
// none and is not held up by the destructor.
void TeBay::EnsureHTTPLayer() {
  const std::string name = FeBayHTTP->LayerClassName();
  std::unique_ptr<TeBayHTTPLayer> old;
  {
    std::lock_guard lock(FLayerLock);
    if (FHTTPLayer && FHTTPLayer->ClassName() != name) old = std::move(FHTTPLayer);
  }
  old.reset();
  if (FHTTPLayer) return;
  auto layer = CreateHTTPLayer(name);
  if (!layer) throw plat::Exception("Invalid HTTPLayer Class...");
  std::lock_guard lock(FLayerLock);
  FHTTPLayer = std::move(layer);
}

// An outside session or HTTP component is being destroyed. The running call is aborted before the
// pointer returns to the default.
void TeBay::Notification(plat::TComponent* component, plat::TOperation operation) {
  if (operation == plat::TOperation::opRemove) {
    if (component == FeBaySession && FeBaySession != FDefaulteBaySession.get()) {
      Abort();
      FeBaySession = FDefaulteBaySession.get();
    }
    if (component == FeBayHTTP && FeBayHTTP != FDefaulteBayHTTP.get()) {
      Abort();
      FeBayHTTP = FDefaulteBayHTTP.get();
    }
  }
  plat::TComponent::Notification(component, operation);
}

void TeBay::SetRequest(std::unique_ptr<TXWSDLClass> request) {
  CheckNotBusy();
  FRequest = std::move(request);
}

void TeBay::SetResponse(std::unique_ptr<TXWSDLClass> response) {
  CheckNotBusy();
  FResponse = std::move(response);
}

TeBay_Event TeBay::OnSuccess() const {
  CheckNotBusy();
  return FOnSuccess;
}

void TeBay::SetOnSuccess(TeBay_Event handler) {
  CheckNotBusy();
  FOnSuccess = std::move(handler);
}

TeBay_Event TeBay::OnError() const {
  CheckNotBusy();
  return FOnError;
}

void TeBay::SetOnError(TeBay_Event handler) {
  CheckNotBusy();
  FOnError = std::move(handler);
}

// The filler supplies headers and attachment, and BuildRequestBody joins them with the XML under a
// new unique ID. Relies on Execute having created the layer. On failure all three outputs are
// emptied, so no half-built request can be read back.
bool TeBay::ComposeRequest(const RequestFiller& fill) {
  if (FAbort) return false;
  plat::TStringList& headers = FHTTPLayer->RequestHeaderList();
  plat::TMemoryStream& body = FHTTPLayer->RequestStream();
  try {
    FXMLRequestStream.Clear();
    body.Clear();
    headers.Clear();
    plat::TMemoryStream attachment;
    fill(headers, attachment);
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

bool TeBay::PostRequest(const std::string& url) {
  const TeBayHTTP& http = *FeBayHTTP;
  // The layer receives the address of FAbort to watch during the transfer; a reply that arrives
  // complete after an abort still counts as failed.
  return FHTTPLayer->Call(url, "POST", http.Compression(), http.TimeOut(), http.Retries(), FErr, &FAbort) &&
         !FAbort;
}

// Copies the reply into FXMLResponseStream, so the XML accessors have their own stream while the
// layer keeps the raw bytes. The response object is emptied before it is filled again, and a parse
// error clears the object and both streams.
bool TeBay::ReadReply() {
  if (FAbort) return false;
  plat::TMemoryStream& reply = FHTTPLayer->ResponseStream();
  try {
    FResponse->Clear();
    FXMLResponseStream.Clear();
    FXMLResponseStream.WriteBuffer(reply.View().data(), reply.View().size());
    FXMLResponseStream.SetPosition(0);
    reply.SetPosition(0);
    if (FAbort) return false;
    TKIVOXml().XMLStreamToXWSDLObject(*FResponse, FXMLResponseStream, &FAbort);
    return !FAbort;
  } catch (const plat::Exception&) {
    SetError(FErr, kErrXMLParse);
    FResponse->Clear();
    FXMLResponseStream.Clear();
    reply.Clear();
    return false;
  }
}

// Throws while busy, because the running call writes FErr.
TKIVOError TeBay::Error() const {
  CheckNotBusy();
  return FErr;
}

uint32_t TeBay::RequestDuration() const {
  CheckNotBusy();
  return FRequestDuration;
}

std::string TeBay::RequestType() const {
  CheckNotBusy();
  return FRequestType;
}

TeBaySession* TeBay::Session() const {
  CheckNotBusy();
  return FeBaySession;
}

// Null selects the default session. An outside session is registered for free notification, which
// is how Notification learns that it is going away; the previous one is unregistered first.
void TeBay::SetSession(TeBaySession* session) {
  CheckNotBusy();
  if (FeBaySession != FDefaulteBaySession.get()) RemoveFreeNotification(FeBaySession);
  FeBaySession = session != nullptr ? session : FDefaulteBaySession.get();
  if (FeBaySession != FDefaulteBaySession.get()) FreeNotification(FeBaySession);
}

TeBayHTTP* TeBay::HTTP() const {
  CheckNotBusy();
  return FeBayHTTP;
}

void TeBay::SetHTTP(TeBayHTTP* http) {
  CheckNotBusy();
  if (FeBayHTTP != FDefaulteBayHTTP.get()) RemoveFreeNotification(FeBayHTTP);
  FeBayHTTP = http != nullptr ? http : FDefaulteBayHTTP.get();
  if (FeBayHTTP != FDefaulteBayHTTP.get()) FreeNotification(FeBayHTTP);
}

TThreadPriority TeBay::ThreadPriority() const {
  CheckNotBusy();
  return FThreadPriority;
}

void TeBay::SetThreadPriority(TThreadPriority value) {
  CheckNotBusy();
  FThreadPriority = value;
}

TeBay_EventMode TeBay::EventMode() const {
  CheckNotBusy();
  return FEventMode;
}

void TeBay::SetEventMode(TeBay_EventMode value) {
  CheckNotBusy();
  FEventMode = value;
}

bool TeBay::OwnsUserObject() const {
  CheckNotBusy();
  return FOwnsUserObject;
}

plat::TObject* TeBay::UserObject() const {
  CheckNotBusy();
  return FUserObject;
}

// Passing the same object again changes only its ownership; a different one, or null, deletes the
// old object if it was owned.
void TeBay::SetUserObject(plat::TObject* obj, bool ownsObject) {
  if (FOwnsUserObject && FUserObject != obj) delete FUserObject;
  FUserObject = obj;
  FOwnsUserObject = ownsObject;
}

// Also frees the request and response objects, so the next call ends with kErrNoRequest until new
// ones are set. The last error record stays.
void TeBay::Clear() {
  CheckNotBusy();
  FXMLRequestStream.Clear();
  FXMLResponseStream.Clear();
  if (FHTTPLayer) {
    FHTTPLayer->RequestStream().Clear();
    FHTTPLayer->ResponseStream().Clear();
  }
  FRequest.reset();
  FResponse.reset();
}

// Text "bad id" with an empty code gives type 6, code "0" and "Custom Error : bad id". The trimmed
// text only decides whether a suffix is added; the suffix itself is untrimmed. The next call
// resets the record.
void TeBay::SetCustomError(std::string_view errorText, std::string_view errorCode) {
  CheckNotBusy();
  FErr.EType = 6;
  FErr.ECode = errorCode.empty() ? "0" : std::string(errorCode);
  FErr.EStr = "Custom Error";
  if (!market::TrimControls(errorText).empty()) FErr.EStr += " : " + std::string(errorText);
}

void TeBay::FlushRTTICache() { RTTICache().flush(false); }

std::u16string TeBay::XMLRequest(bool xmlDeclaration, bool) {
  CheckNotBusy();
  if (!FRequest || FXMLRequestStream.Size() == 0) return {};
  // Earlier reads leave the position elsewhere, so the stream is rewound before each conversion.
  FXMLRequestStream.SetPosition(0);
  return TKIVOXml().XMLStreamToWideString(FXMLRequestStream, xmlDeclaration);
}

std::u16string TeBay::XMLResponse(bool xmlDeclaration, bool) {
  CheckNotBusy();
  if (!FResponse || FXMLResponseStream.Size() == 0) return {};
  FXMLResponseStream.SetPosition(0);
  return TKIVOXml().XMLStreamToWideString(FXMLResponseStream, xmlDeclaration);
}

void TeBay::XMLRequestToStream(plat::TStream& to, bool xmlDeclaration, std::string_view encoding, bool bom) {
  CheckNotBusy();
  FXMLRequestStream.SetPosition(0);
  TKIVOXml().XMLStreamToXMLStream(FXMLRequestStream, to, xmlDeclaration, encoding, bom);
}

void TeBay::XMLResponseToStream(plat::TStream& to, bool xmlDeclaration, std::string_view encoding, bool bom) {
  CheckNotBusy();
  FXMLResponseStream.SetPosition(0);
  TKIVOXml().XMLStreamToXMLStream(FXMLResponseStream, to, xmlDeclaration, encoding, bom);
}

// Converts in memory first, so an exception during conversion leaves an existing file untouched.
void TeBay::XMLRequestToFile(const std::string& fileName, bool xmlDeclaration, std::string_view encoding,
                             bool bom) {
  plat::TMemoryStream out;
  XMLRequestToStream(out, xmlDeclaration, encoding, bom);
  out.SaveToFile(fileName);
}

void TeBay::XMLResponseToFile(const std::string& fileName, bool xmlDeclaration, std::string_view encoding,
                              bool bom) {
  plat::TMemoryStream out;
  XMLResponseToStream(out, xmlDeclaration, encoding, bom);
  out.SaveToFile(fileName);
}

// Returns a copy of the layer's request body, or an empty string when there is no request or no
// layer yet.
std::string TeBay::HTTTPRequest() {
  CheckNotBusy();
  if (!FRequest || !FHTTPLayer) return {};
  return std::string(FHTTPLayer->RequestStream().View());
}

std::string TeBay::HTTTPResponse() {
  CheckNotBusy();
  if (!FResponse || !FHTTPLayer) return {};
  return std::string(FHTTPLayer->ResponseStream().View());
}

// The busy check happens inside HTTTPRequest, and without a request nothing is written.
void TeBay::HTTPRequestToStream(plat::TStream& to) {
  const std::string bytes = HTTTPRequest();
  to.WriteBuffer(bytes.data(), bytes.size());
}

void TeBay::HTTPResponseToStream(plat::TStream& to) {
  const std::string bytes = HTTTPResponse();
  to.WriteBuffer(bytes.data(), bytes.size());
}

void TeBay::HTTPRequestToFile(const std::string& fileName) {
  plat::TMemoryStream out;
  HTTPRequestToStream(out);
  out.SaveToFile(fileName);
}

void TeBay::HTTPResponseToFile(const std::string& fileName) {
  plat::TMemoryStream out;
  HTTPResponseToStream(out);
  out.SaveToFile(fileName);
}

std::string TeBay::getUUID(bool unDashed) {
  const std::string braced = plat::GUIDToString(plat::CreateGUID());
  std::string out;
  // Cuts off the braces: 36 characters remain with dashes, 32 without.
  for (char c : braced.substr(1, braced.size() - 2)) {
    if (!(unDashed && c == '-')) out += c;
  }
  return out;
}

std::string TeBay::Version() const {
  char buf[64];
  // Major 2 and minor 5 would print as "2.05.", with the API version following the last dot.
  std::snprintf(buf, sizeof buf, "%d.%02d.", kKIVOMajorVersion, kKIVOMinorVersion);
  return buf + GetAPIVersion();
}

}  // namespace market
