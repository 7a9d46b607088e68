#include "engine/server/bind_server_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "engine/server/server_thread.h"
#include "engine/util/os_services.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

constexpr int kAcceptPollMs = 50;
constexpr int kRoomPollMs = 10;

std::string MessageOf(std::exception_ptr E) {
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

TBindServerSocket::TBindServerSocket(TConnectionFactory Factory, TErrorLog ErrorLog)
    : FFactory(std::move(Factory)), FErrorLog(std::move(ErrorLog)) {}

TBindServerSocket::~TBindServerSocket() { Close(); }

void TBindServerSocket::Open(const TListenerOptions& Options) {
  Close();
  FOptions = Options;
  if (!FListener.Listen(Options.Address, Options.Port)) {
    throw plat::Exception("Cannot listen on address \"" + Options.Address + "\" and port " +
                          std::to_string(Options.Port) + ": " + std::strerror(errno));
  }
  FStopping.store(false);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TBindServerSocket::Close() {
  FStopping.store(true);
  if (FAcceptThread.joinable()) FAcceptThread.join();
  FWaiting.clear();
  FListener.Close();
  {
    std::lock_guard<std::mutex> lock(FSection);
    for (TWorker& worker : FWorkers) worker.Connection->Terminate();
  }
  FWake.notify_all();
  for (TWorker& worker : FWorkers) {
    if (worker.Thread.joinable()) worker.Thread.join();
  }
  FWorkers.clear();
}

int TBindServerSocket::WorkerCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return static_cast<int>(FWorkers.size());
}

TListenerStatistics TBindServerSocket::Statistics() const {
  std::lock_guard<std::mutex> lock(FSection);
  TListenerStatistics statistics;
  for (const TWorker& worker : FWorkers) {
    if (worker.Finished) continue;
    ++statistics.Workers;
    // A parked worker leaves its connection object alone until the accept
    // loop hands it the next socket under this lock.
    if (worker.Busy) {
      ++statistics.Serving;
    } else {
      statistics.ParkedBufferBytes += worker.Connection->BufferBytes();
    }
  }
  return statistics;
}

void TBindServerSocket::AcceptLoop() {
  try {
    while (!FStopping.load()) {
      JoinFinishedWorkers();
      ServeWaiting();
      if (!HasRoom()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRoomPollMs));
        continue;
      }
      // A waiting connection may take a share freed meanwhile: look soon.
      std::optional<TTcpSocket> socket = FListener.Accept(FWaiting.empty() ? kAcceptPollMs : kRoomPollMs);
      if (socket) Admit(std::move(*socket));
    }
  } catch (...) {
    if (FErrorLog) FErrorLog("Internal error [" + MessageOf(std::current_exception()) + "]");
  }
}

bool TBindServerSocket::HasRoom() const {
  std::lock_guard<std::mutex> lock(FSection);
  return CountWithoutSession() < FOptions.MaxWithoutSession;
}

TSessionlessLimits TBindServerSocket::Limits() const {
  return FOptions.SessionlessLimits ? FOptions.SessionlessLimits() : TSessionlessLimits{};
}

int TBindServerSocket::CountWithoutSession(std::string_view Address) const {
  int count = 0;
  for (const TWorker& worker : FWorkers) {
    // Busy from the hand-over until the connection has ended, so no
    // connection escapes the count between the two.
    if (!worker.Busy || worker.Connection->SessionHandle() != 0) continue;
    if (Address.empty() || worker.Address == Address) ++count;
  }
  return count;
}

// A connection beyond its address's share waits while there is room for it
// and is closed otherwise (the socket goes out of scope). One of an address
// that has connections waiting queues behind them: taking a share freed
// since ServeWaiting looked would pass them over, and a client that serves
// its connections in the order it opened them would wait for ever.
void TBindServerSocket::Admit(TTcpSocket Socket) {
  const TSessionlessLimits limits = Limits();
  std::string address = Socket.PeerAddress();
  if (!HasWaiting(address) && TryDispatch(Socket, address, limits.PerAddress, limits.TimeoutMs)) return;
  if (FWaiting.size() >= kMaxWaitingConnections) return;
  FWaiting.push_back({std::move(Socket), std::move(address), plat::TickMs() + static_cast<uint64_t>(limits.TimeoutMs)});
}

bool TBindServerSocket::HasWaiting(std::string_view Address) const {
  return std::any_of(FWaiting.begin(), FWaiting.end(), [&](const TWaiting& w) { return w.Address == Address; });
}

// In the order they came; one whose time ran out is closed. Once one of an
// address has to wait, the later ones of that address wait too, even if a
// share was freed meanwhile: they must not pass it.
void TBindServerSocket::ServeWaiting() {
  if (FWaiting.empty()) return;
  const int32_t per_address = Limits().PerAddress;
  const uint64_t now = plat::TickMs();
  std::set<std::string> kept_waiting;
  for (auto it = FWaiting.begin(); it != FWaiting.end();) {
    if (now >= it->DeadlineMs) {
      it = FWaiting.erase(it);
    } else if (!kept_waiting.contains(it->Address) && HasRoom() &&
               TryDispatch(it->Socket, it->Address, per_address, static_cast<int>(it->DeadlineMs - now))) {
      it = FWaiting.erase(it);
    } else {
      kept_waiting.insert(it->Address);
      ++it;
    }
  }
}

bool TBindServerSocket::TryDispatch(TTcpSocket& Socket, const std::string& Address, int32_t PerAddress,
                                    int TimeoutMs) {
  std::lock_guard<std::mutex> lock(FSection);
  if (PerAddress > 0 && !Address.empty() && CountWithoutSession(Address) >= PerAddress) return false;
  TWorker& worker = TakeWorker();
  worker.Next = std::make_unique<TTcpSocket>(std::move(Socket));
  worker.Address = Address;
  worker.SessionlessLimitMs = TimeoutMs;
  worker.Busy = true;
  FWake.notify_all();
  return true;
}

// A parked worker, or a new one; FSection held.
TBindServerSocket::TWorker& TBindServerSocket::TakeWorker() {
  for (TWorker& worker : FWorkers) {
    if (!worker.Busy && !worker.Finished && worker.Next == nullptr) return worker;
  }
  TWorker& worker = FWorkers.emplace_back();
  worker.Connection = FFactory();
  worker.Thread = std::thread([this, &worker] { WorkerLoop(worker); });
  return worker;
}

void TBindServerSocket::WorkerLoop(TWorker& Worker) {
  LowerOwnThreadPriority();
  std::unique_lock<std::mutex> lock(FSection);
  for (;;) {
    FWake.wait(lock, [&] { return Worker.Next != nullptr || FStopping.load(); });
    if (Worker.Next == nullptr) break;
    std::unique_ptr<TTcpSocket> socket = std::move(Worker.Next);
    const int sessionless_limit_ms = Worker.SessionlessLimitMs;
    lock.unlock();
    try {
      Worker.Connection->ClientExecute(std::move(*socket), sessionless_limit_ms);
    } catch (...) {
      if (FErrorLog) FErrorLog("Internal error [" + MessageOf(std::current_exception()) + "]");
    }
    socket.reset();
    lock.lock();
    Worker.Busy = false;
    int parked = 0;
    for (const TWorker& other : FWorkers) parked += (!other.Busy && !other.Finished) ? 1 : 0;
    if (FStopping.load() || parked > FOptions.ThreadCacheSize) break;
  }
  Worker.Finished = true;
}

void TBindServerSocket::JoinFinishedWorkers() {
  std::list<TWorker> finished;
  {
    std::lock_guard<std::mutex> lock(FSection);
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
      auto next = std::next(it);
      if (it->Finished) finished.splice(finished.end(), FWorkers, it);
      it = next;
    }
  }
  for (TWorker& worker : finished) worker.Thread.join();
}

}  // namespace nimbra
