// Blocking TCP over POSIX sockets, for both ends of the protocol.
//
// Failures are results, never exceptions: the errno goes to the engine's
// per-thread socket error number (TStorageEngine::SetSocketErrorNumber), so a
// failed read or write shows as a short count. Reads and writes go in pieces
// of at most 65,536 bytes, loop over EINTR and write with MSG_NOSIGNAL;
// every wait is bounded by the caller's time limit (poll, so descriptors
// above 1023 work). TCP_NODELAY is set on every connection: the protocol is
// strict request and reply. Descriptors are close-on-exec.
//
// Threads: a socket belongs to one thread. Another thread may only call
// Shutdown, which ends the connection's waits; the owner alone closes the
// descriptor, since a close from elsewhere races with descriptor reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace nimbra {

class TTcpSocket {
 public:
  TTcpSocket() = default;
  explicit TTcpSocket(int Descriptor);
  TTcpSocket(TTcpSocket&& Other) noexcept;
  TTcpSocket& operator=(TTcpSocket&& Other) noexcept;
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;
  ~TTcpSocket();

  // Connects to Host:Port (a numeric address or a host name) within
  // TimeoutMs; an unconnected socket on failure.
  static TTcpSocket Connect(const std::string& Host, uint16_t Port, int TimeoutMs);

  bool Connected() const { return FDescriptor >= 0; }
  // True when data (or the peer's close) is waiting, within TimeoutMs.
  bool WaitForData(int TimeoutMs);
  // One read of at most min(Size, 65536) bytes: the count, 0 when the peer
  // closed, -1 on failure.
  ssize_t ReceiveSome(void* Buffer, size_t Size);
  // ReceiveSome without waiting: kNothingWaiting when no byte is there yet.
  static constexpr ssize_t kNothingWaiting = -2;
  ssize_t ReceiveWaiting(void* Buffer, size_t Size);
  // Reads until Size bytes are held; each wait at most TimeoutMs. The count
  // held (less than Size when the peer closed, failed or went silent).
  size_t ReceiveFull(void* Buffer, size_t Size, int TimeoutMs);
  // Writes all Size bytes in pieces; false on any failure.
  bool SendAll(const void* Buffer, size_t Size);
  // Ends the connection's waits; callable from any thread.
  void Shutdown();
  void Close();
  // The peer's numeric address; an IPv4-mapped IPv6 address as dotted IPv4.
  std::string PeerAddress() const;
  int Descriptor() const { return FDescriptor; }

 private:
  int FDescriptor = -1;
};

// A listening socket. Not thread-safe, except Shutdown.
class TTcpListener {
 public:
  TTcpListener() = default;
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;
  ~TTcpListener();

  // Binds with SO_REUSEADDR and listens with backlog SOMAXCONN. An empty
  // Address is IPv4 any; an IPv6 literal binds IPv6; Port 0 takes the
  // kernel's choice, which Port() reports. False on failure.
  bool Listen(const std::string& Address, uint16_t Port);
  uint16_t Port() const { return FPort; }
  bool Listening() const { return FDescriptor >= 0; }
  // The next connection within TimeoutMs, or nothing.
  std::optional<TTcpSocket> Accept(int TimeoutMs);
  void Shutdown();
  void Close();

 private:
  int FDescriptor = -1;
  uint16_t FPort = 0;
};

}  // namespace nimbra
