/*
 * Moves whole messages across a TCP socket, keeping the buffer itself as the only record of
 * progress. ContinueFrame fills it in three stages, 16 signature bytes, 20 bytes with the size,
 * then the stated total, and checks what it has before asking for more. Because the vector's
 * length tells which stage is open, a receive that ran out of time can go on later with the same
 * vector.
 */
#include "engine/wire/wire_transport.h"

#include "engine/wire/wire_format.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {
namespace {

constexpr size_t kSignatureBytes = 16;
constexpr size_t kSizeBytes = 4;

bool Stopped(const TReceiveOptions& Options) {
  return Options.Terminated != nullptr && Options.Terminated->load();
}

// One read into Buffer: what is already there without a wait (most replies
// arrive whole), else after waiting up to the time-out. 0 when nothing came.
ssize_t ReceiveNext(TTcpSocket& Socket, const TReceiveOptions& Options, uint8_t* Buffer, size_t Size,
                    bool& TimedOut) {
  const ssize_t got = Socket.ReceiveWaiting(Buffer, Size);
  if (got != TTcpSocket::kNothingWaiting) return got;
  // TimedOut tells silence or a stop request apart from a 0 that the socket itself returned;
  // ReceiveBody turns the first into kReceiveNothing and the second into kReceiveBroken.
  TimedOut = Stopped(Options) || !Socket.WaitForData(Options.TimeoutMs);
  return TimedOut ? 0 : Socket.ReceiveSome(Buffer, Size);
}

// Reads Frame up to Total bytes, growing it in steps as bytes arrive. On
// return Frame holds exactly the bytes received.
TReceiveResult ReceiveBody(TTcpSocket& Socket, const TReceiveOptions& Options, size_t Total,
                           std::vector<uint8_t>& Frame) {
  size_t held = Frame.size();
  TReceiveResult result = kReceiveComplete;
  while (held < Total) {
    if (Stopped(Options)) {
      result = kReceiveNothing;
      break;
    }
    // The + 1 asks for room past a full step: with 65536 bytes held and 200000 expected, the
    // buffer goes to 131072, where rounding 65536 itself would leave nothing to read into.
    Frame.resize(std::min(Total, RoundToBufferStep(held + 1)));
    bool timed_out = false;
    const ssize_t got = ReceiveNext(Socket, Options, Frame.data() + held, Frame.size() - held, timed_out);
    if (timed_out) {
      result = kReceiveNothing;
      break;
    }
    if (got <= 0) {
      result = kReceiveBroken;
      break;
    }
    held += static_cast<size_t>(got);
    if (Options.OnProgress && Total > kSignatureBytes + kSizeBytes) Options.OnProgress(held, Total);
  }
  // Every exit passes here and drops the unfilled tail, which ContinueFrame needs to find its
  // stage again.
  Frame.resize(held);
  return result;
}

}  // namespace

TReceiveResult ReceiveFrame(TTcpSocket& Socket, const TReceiveOptions& Options, std::vector<uint8_t>& Frame) {
  Frame.clear();
  return ContinueFrame(Socket, Options, Frame);
}

TReceiveResult ContinueFrame(TTcpSocket& Socket, const TReceiveOptions& Options, std::vector<uint8_t>& Frame) {
  // A Frame that comes in with 16 bytes or more is taken as having passed the signature check in
  // an earlier call.
  if (Frame.size() < kSignatureBytes) {
    const TReceiveResult result = ReceiveBody(Socket, Options, kSignatureBytes, Frame);
    if (result != kReceiveComplete) return result;
    if (!SignatureAccepted(Frame.data(), Options.OwnSignature)) return kReceiveBroken;
  }
  if (Frame.size() < kSignatureBytes + kSizeBytes) {
    const TReceiveResult result = ReceiveBody(Socket, Options, kSignatureBytes + kSizeBytes, Frame);
    if (result != kReceiveComplete) return result;
  }
  // The stated total counts the whole message, these 20 bytes included, and is checked while still
  // signed, before the cast to size_t.
  const int32_t total = GetLEInt32(Frame.data() + kSignatureBytes);
  if (!TotalSizeAcceptable(total)) return kReceiveBroken;
  return ReceiveBody(Socket, Options, static_cast<size_t>(total), Frame);
}

bool SendFrame(TTcpSocket& Socket, const std::vector<uint8_t>& Frame) {
  return Socket.SendAll(Frame.data(), Frame.size());
}

}  // namespace nimbra
