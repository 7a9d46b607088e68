/*
 * Opens TCP connections in both directions and moves bytes over them. A failed connect, accept,
 * read or write goes through NoteFailure, which has to run before another call changes errno.
 * Connect, Accept and ReceiveFull share the timeout rule in WaitFor, while ReceiveSome and SendAll
 * take no limit and block. Each object owns one descriptor, with -1 meaning none, and a move hands
 * that ownership over. A connection is non-blocking only while ConnectOne sets it up.
 */
#include "engine/wire/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "engine/storage/storage_engine.h"
#include "engine/wire/wire_format.h"

namespace nimbra {
namespace {

// Copies errno before calling anything that might change it. The constant -1 lets callers record
// the failure and return it in one expression.
int NoteFailure() {
  const int error = errno;
  TStorageEngine::SetSocketErrorNumber(error);
  return -1;
}

// True when Events arrive on Descriptor within TimeoutMs (EINTR retried with
// the same limit, so a wait is never longer than twice the limit).
bool WaitFor(int Descriptor, short Events, int TimeoutMs) {
  pollfd entry{Descriptor, Events, 0};
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A negative limit would make poll wait forever, so it becomes 0, which checks once and
    // returns.
    const int ready = ::poll(&entry, 1, std::max(TimeoutMs, 0));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // NoteFailure returns -1, so the comparison is false: the error is stored and the wait
    // reported as failed in one step.
    if (errno != EINTR) return NoteFailure() == 0;
  }
  // Reached after two interruptions; the caller sees the same result as a timeout, and no error
  // number is stored.
  return false;
}

void SetNoDelay(int Descriptor) {
  const int on = 1;
  ::setsockopt(Descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SetBlocking(int Descriptor, bool Blocking) {
  const int flags = ::fcntl(Descriptor, F_GETFL);
  if (flags < 0) return false;
  // Changes only O_NONBLOCK and writes the other status flags back as they were read.
  return ::fcntl(Descriptor, F_SETFL, Blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Connects one resolved address within TimeoutMs; the descriptor or -1.
int ConnectOne(const addrinfo& Address, int TimeoutMs) {
  const int fd = ::socket(Address.ai_family, Address.ai_socktype | SOCK_CLOEXEC, Address.ai_protocol);
  if (fd < 0) return NoteFailure();
  int error = 0;
  socklen_t length = sizeof error;
  // In non-blocking mode connect returns at once with EINPROGRESS, which lets poll apply the time
  // limit.
  bool ok = SetBlocking(fd, false);
  if (ok && ::connect(fd, Address.ai_addr, Address.ai_addrlen) != 0) {
    // Writable only means that the attempt has ended. SO_ERROR tells whether it succeeded, and its
    // value arrives in a variable, so it is copied to errno for NoteFailure.
    ok = errno == EINPROGRESS && WaitFor(fd, POLLOUT, TimeoutMs) &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    if (error != 0) errno = error;
  }
  // Blocking mode must come back before the descriptor is handed out, because ReceiveSome and
  // SendAll rely on recv and send waiting.
  if (ok && SetBlocking(fd, true)) return fd;
  // Recorded before close, which may overwrite errno.
  NoteFailure();
  ::close(fd);
  return -1;
}

std::string NumericHost(const sockaddr_storage& Address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (Address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(Address).sin_addr, text, sizeof text);
    return text;
  }
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(Address).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    ::inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

}  // namespace

// ---- TTcpSocket -------------------------------------------------------------

TTcpSocket::TTcpSocket(int Descriptor) : FDescriptor(Descriptor) {
  if (FDescriptor >= 0) SetNoDelay(FDescriptor);
}

TTcpSocket::TTcpSocket(TTcpSocket&& Other) noexcept : FDescriptor(Other.FDescriptor) { Other.FDescriptor = -1; }

TTcpSocket& TTcpSocket::operator=(TTcpSocket&& Other) noexcept {
  // Without this test a self-move would close the descriptor and lose the connection.
  if (this != &Other) {
    Close();
    FDescriptor = Other.FDescriptor;
    Other.FDescriptor = -1;
  }
  return *this;
}

TTcpSocket::~TTcpSocket() { Close(); }

TTcpSocket TTcpSocket::Connect(const std::string& Host, uint16_t Port, int TimeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(Port);
  if (::getaddrinfo(Host.c_str(), service.c_str(), &hints, &found) != 0) return TTcpSocket();
  int fd = -1;
  // Tries the resolved addresses in order and stops at the first that connects. TimeoutMs applies
  // to each address, so two silent ones at 5000 ms can take about 10 seconds.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) fd = ConnectOne(*a, TimeoutMs);
  ::freeaddrinfo(found);
  return TTcpSocket(fd);
}

bool TTcpSocket::WaitForData(int TimeoutMs) { return Connected() && WaitFor(FDescriptor, POLLIN, TimeoutMs); }

namespace {

ssize_t Receive(int Descriptor, void* Buffer, size_t Size, int Flags) {
  if (Descriptor < 0) return -1;
  const size_t piece = std::min(Size, kWireBufferStep);
  for (;;) {
    const ssize_t got = ::recv(Descriptor, Buffer, piece, Flags);
    if (got >= 0) return got;
    // Only a MSG_DONTWAIT read reports an empty queue this way, keeping it distinct from 0 (peer
    // closed) and -1 (failure).
    if ((Flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TTcpSocket::kNothingWaiting;
    if (errno != EINTR) return NoteFailure();
  }
}

}  // namespace

ssize_t TTcpSocket::ReceiveSome(void* Buffer, size_t Size) { return Receive(FDescriptor, Buffer, Size, 0); }

ssize_t TTcpSocket::ReceiveWaiting(void* Buffer, size_t Size) {
  return Receive(FDescriptor, Buffer, Size, MSG_DONTWAIT);
}

size_t TTcpSocket::ReceiveFull(void* Buffer, size_t Size, int TimeoutMs) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  size_t held = 0;
  // The limit starts again for each piece. Asking for 300000 bytes takes at least five reads, as
  // one read returns 65536 at most.
  while (held < Size && WaitForData(TimeoutMs)) {
    const ssize_t got = ReceiveSome(bytes + held, Size - held);
    if (got <= 0) break;
    held += static_cast<size_t>(got);
  }
  return held;
}

bool TTcpSocket::SendAll(const void* Buffer, size_t Size) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  size_t sent = 0;
  while (Connected() && sent < Size) {
    const ssize_t wrote = ::send(FDescriptor, bytes + sent, std::min(Size - sent, kWireBufferStep), MSG_NOSIGNAL);
    // An interrupted send matches neither branch and is simply tried again from the same offset.
    if (wrote > 0) {
      sent += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      NoteFailure();
      return false;
    }
  }
  // An unconnected socket gives false here unless Size is 0.
  return sent == Size;
}

void TTcpSocket::Shutdown() {
  // Leaves FDescriptor unchanged, so Connected() stays true until the owner calls Close.
  if (FDescriptor >= 0) ::shutdown(FDescriptor, SHUT_RDWR);
}

void TTcpSocket::Close() {
  if (FDescriptor >= 0) ::close(FDescriptor);
  FDescriptor = -1;
}

std::string TTcpSocket::PeerAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (!Connected() || ::getpeername(FDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return NumericHost(address);
}

// ---- TTcpListener -----------------------------------------------------------

TTcpListener::~TTcpListener() { Close(); }

bool TTcpListener::Listen(const std::string& Address, uint16_t Port) {
  // Drops an earlier listener and its port first, so a failed call leaves the object closed with
  // Port() 0.
  Close();
  addrinfo hints{};
  hints.ai_family = Address.empty() ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST rejects host names without a lookup; AI_PASSIVE turns the null host of an empty
  // Address into the wildcard address.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(Port);
  if (::getaddrinfo(Address.empty() ? nullptr : Address.c_str(), service.c_str(), &hints, &found) != 0) return false;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    NoteFailure();
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Asks the kernel for the bound port, since Port may have been 0.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  FPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  FDescriptor = fd;
  return true;
}

std::optional<TTcpSocket> TTcpListener::Accept(int TimeoutMs) {
  if (FDescriptor < 0 || !WaitFor(FDescriptor, POLLIN, TimeoutMs)) return std::nullopt;
  // Accepted descriptors do not inherit close-on-exec from the listener, so it is requested again.
  const int fd = ::accept4(FDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    NoteFailure();
    return std::nullopt;
  }
  return TTcpSocket(fd);
}

void TTcpListener::Shutdown() {
  if (FDescriptor >= 0) ::shutdown(FDescriptor, SHUT_RDWR);
}

void TTcpListener::Close() {
  if (FDescriptor >= 0) ::close(FDescriptor);
  FDescriptor = -1;
  FPort = 0;
}

}  // namespace nimbra
