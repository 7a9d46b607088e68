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

// Reads Frame up to Total bytes, growing it in steps as bytes arrive.
TReceiveResult ReceiveBody(TTcpSocket& Socket, const TReceiveOptions& Options, size_t Total,
                           std::vector<uint8_t>& Frame) {
  size_t held = Frame.size();
  while (held < Total) {
    if (Stopped(Options) || !Socket.WaitForData(Options.TimeoutMs)) return kReceiveNothing;
    if (Frame.size() < Total) Frame.resize(std::min(Total, RoundToBufferStep(held + 1)));
    const ssize_t got = Socket.ReceiveSome(Frame.data() + held, Frame.size() - held);
    if (got <= 0) return kReceiveBroken;
    held += static_cast<size_t>(got);
  }
  return kReceiveComplete;
}

// Reads Count more bytes onto the end of Frame.
TReceiveResult ReceivePart(TTcpSocket& Socket, const TReceiveOptions& Options, size_t Count,
                           std::vector<uint8_t>& Frame) {
  return ReceiveBody(Socket, Options, Frame.size() + Count, Frame);
}

}  // namespace

TReceiveResult ReceiveFrame(TTcpSocket& Socket, const TReceiveOptions& Options, std::vector<uint8_t>& Frame) {
  Frame.clear();
  if (!Socket.WaitForData(Options.TimeoutMs)) return kReceiveNothing;
  TReceiveResult result = ReceivePart(Socket, Options, kSignatureBytes, Frame);
  if (result != kReceiveComplete) return result;
  if (!SignatureAccepted(Frame.data(), Options.OwnSignature)) return kReceiveBroken;
  result = ReceivePart(Socket, Options, kSizeBytes, Frame);
  if (result != kReceiveComplete) return result;
  const int32_t total = GetLEInt32(Frame.data() + kSignatureBytes);
  if (!TotalSizeAcceptable(total)) return kReceiveBroken;
  return ReceiveBody(Socket, Options, static_cast<size_t>(total), Frame);
}

bool SendFrame(TTcpSocket& Socket, const std::vector<uint8_t>& Frame) {
  return Socket.SendAll(Frame.data(), Frame.size());
}

}  // namespace nimbra
