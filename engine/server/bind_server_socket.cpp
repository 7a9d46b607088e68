#include "engine/server/bind_server_socket.h"

#include <cerrno>
#include <cstring>

#include "engine/server/server_thread.h"
#include "engine/util/os_services.h"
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
      if (!WaitForRoom()) break;
      std::optional<TTcpSocket> socket = FListener.Accept(kAcceptPollMs);
      if (socket) Dispatch(std::move(*socket));
    }
  } catch (...) {
    if (FErrorLog) FErrorLog("Internal error [" + MessageOf(std::current_exception()) + "]");
  }
}

// Waits while the connections without a session fill their quota.
bool TBindServerSocket::WaitForRoom() {
  while (!FStopping.load()) {
    if (CountWithoutSession() < FOptions.MaxWithoutSession) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRoomPollMs));
  }
  return false;
}

int TBindServerSocket::CountWithoutSession() const {
  std::lock_guard<std::mutex> lock(FSection);
  int count = 0;
  for (const TWorker& worker : FWorkers) {
    // Busy from the hand-over until the connection has ended, so no
    // connection escapes the count between the two.
    if (worker.Busy && worker.Connection->SessionHandle() == 0) ++count;
  }
  return count;
}

// A parked worker takes the connection; otherwise a new worker starts.
void TBindServerSocket::Dispatch(TTcpSocket Socket) {
  std::lock_guard<std::mutex> lock(FSection);
  for (TWorker& worker : FWorkers) {
    if (!worker.Busy && !worker.Finished && worker.Next == nullptr) {
      worker.Next = std::make_unique<TTcpSocket>(std::move(Socket));
      worker.Busy = true;
      FWake.notify_all();
      return;
    }
  }
  TWorker& worker = FWorkers.emplace_back();
  worker.Connection = FFactory();
  worker.Next = std::make_unique<TTcpSocket>(std::move(Socket));
  worker.Busy = true;
  worker.Thread = std::thread([this, &worker] { WorkerLoop(worker); });
}

void TBindServerSocket::WorkerLoop(TWorker& Worker) {
  LowerOwnThreadPriority();
  std::unique_lock<std::mutex> lock(FSection);
  for (;;) {
    FWake.wait(lock, [&] { return Worker.Next != nullptr || FStopping.load(); });
    if (Worker.Next == nullptr) break;
    std::unique_ptr<TTcpSocket> socket = std::move(Worker.Next);
    lock.unlock();
    try {
      Worker.Connection->ClientExecute(std::move(*socket), FOptions.SessionlessLimitMs);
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
