// TBindServerSocket: a listening TCP socket that serves every accepted
// connection on a thread of its own with a connection object of its port
// (server_thread.h).
//
// Threads: one accept thread; one worker thread per connection being
// served. A worker that has finished its connection waits for the next one
// while fewer than ThreadCacheSize workers wait (the thread cache); beyond
// that it ends. A worker keeps its connection object for every connection
// it serves. Each worker lowers its own priority by one nice step.
//
// Connections without a session: at most MaxWithoutSession may be served at
// a time; while that many are, the accept loop waits, so further clients
// queue in the kernel's listen backlog instead of being dropped. Of them one
// address may have at most the PerAddress of SessionlessLimits(): a
// connection beyond its address's share waits, without a thread, until one
// of that address's connections obtains its session or ends (at most
// kMaxWaitingConnections wait in all; beyond that a connection is closed
// at once). So one address flooding the port with idle connections keeps
// only its own connections waiting, and a burst of clients behind one
// address is served in turn. Each connection must obtain a session within
// the TimeoutMs of SessionlessLimits() from its acceptance, waiting
// included (its connection object may end it sooner).
//
// Close shuts down every connection and joins every thread before it
// returns. Open and Close are called by one thread at a time (the server's
// start and stop).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/wire/tcp_socket.h"

namespace nimbra {

class TBaseThread;

inline constexpr size_t kMaxWaitingConnections = 256;

// What a listener's workers hold right now.
struct TListenerStatistics {
  int32_t Workers = 0;        // alive: serving or parked in the cache
  int32_t Serving = 0;        // serving a connection
  size_t ParkedBufferBytes = 0;  // the message buffers of the parked ones
};

struct TSessionlessLimits {
  int32_t PerAddress = 0;  // 0: no limit
  int TimeoutMs = 30000;
};

struct TListenerOptions {
  std::string Address{};  // empty: every IPv4 address
  uint16_t Port = 0;      // 0: the kernel's choice
  int32_t ThreadCacheSize = 10;
  int32_t MaxWithoutSession = 64;
  // Asked at every accepted connection (the configuration may change);
  // empty: the defaults of TSessionlessLimits.
  std::function<TSessionlessLimits()> SessionlessLimits{};
};

class TBindServerSocket {
 public:
  using TConnectionFactory = std::function<std::unique_ptr<TBaseThread>()>;
  // Logs what escapes a thread (design: nothing crosses a thread boundary).
  using TErrorLog = std::function<void(const std::string& Text)>;

  TBindServerSocket(TConnectionFactory Factory, TErrorLog ErrorLog);
  ~TBindServerSocket();
  TBindServerSocket(const TBindServerSocket&) = delete;
  TBindServerSocket& operator=(const TBindServerSocket&) = delete;

  // Binds and starts accepting; raises plat::Exception with the system's
  // reason when the address cannot be bound.
  void Open(const TListenerOptions& Options);
  void Close();
  bool Active() const { return FListener.Listening(); }
  // The bound port (the kernel's choice for port 0).
  uint16_t Port() const { return FListener.Port(); }
  // Workers alive (serving or parked in the cache).
  int WorkerCount() const;
  TListenerStatistics Statistics() const;

 private:
  struct TWorker {
    std::thread Thread;
    std::unique_ptr<TBaseThread> Connection;
    std::unique_ptr<TTcpSocket> Next;  // handed over by the accept loop
    std::string Address;               // the peer of Next or of the connection served
    int SessionlessLimitMs = 0;
    bool Busy = false;
    bool Finished = false;
  };

  // A connection beyond its address's share.
  struct TWaiting {
    TTcpSocket Socket;
    std::string Address;
    uint64_t DeadlineMs = 0;
  };

  void AcceptLoop();
  bool HasRoom() const;
  TSessionlessLimits Limits() const;
  void Admit(TTcpSocket Socket);
  void ServeWaiting();
  // Whether a connection of Address waits for its turn.
  bool HasWaiting(std::string_view Address) const;
  // Hands the socket to a worker unless its address has its share.
  bool TryDispatch(TTcpSocket& Socket, const std::string& Address, int32_t PerAddress, int TimeoutMs);
  TWorker& TakeWorker();
  void WorkerLoop(TWorker& Worker);
  void JoinFinishedWorkers();
  // Of one address when Address is not empty; FSection held.
  int CountWithoutSession(std::string_view Address = {}) const;

  TConnectionFactory FFactory;
  TErrorLog FErrorLog;
  TListenerOptions FOptions;
  TTcpListener FListener;
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};
  mutable std::mutex FSection;  // guards FWorkers and their hand-over fields
  std::condition_variable FWake;
  std::list<TWorker> FWorkers;
  std::deque<TWaiting> FWaiting;  // the accept thread's alone
};

}  // namespace nimbra
