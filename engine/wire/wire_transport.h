// Moving whole messages over a TCP socket: framing by the signature and the
// total size, a body read in pieces, every wait bounded.
//
// Receiving keeps reading until the 16 signature bytes (then the 4 size
// bytes) are held, since TCP may deliver a valid message in pieces. A foreign
// signature, an unacceptable total size (wire_format.h) or a peer that closes
// mid-message makes the message broken. The buffer grows in 64 KiB steps as
// bytes actually arrive, so memory follows what a peer sent, never what it
// claims. A wait that runs out, before or inside a message, gives
// kReceiveNothing: one stalled peer never holds a thread longer than the
// timeout.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/wire/tcp_socket.h"
#include "engine/storage/md5.h"

namespace nimbra {

enum TReceiveResult : int { kReceiveNothing = 0, kReceiveComplete = 1, kReceiveBroken = 2 };

struct TReceiveOptions {
  int TimeoutMs = 300000;                       // each wait
  TMD5Digest OwnSignature{};                    // besides the default digest
  const std::atomic<bool>* Terminated = nullptr;  // stops between pieces
  // After each piece of the body: bytes held, total size.
  std::function<void(size_t Held, size_t Total)> OnProgress{};
};

// Frame receives exactly the stated total size on kReceiveComplete.
TReceiveResult ReceiveFrame(TTcpSocket& Socket, const TReceiveOptions& Options, std::vector<uint8_t>& Frame);
// Goes on with a message of which Frame holds the first bytes (after a wait
// that ran out, Frame holds exactly what arrived); an empty Frame starts
// one.
TReceiveResult ContinueFrame(TTcpSocket& Socket, const TReceiveOptions& Options, std::vector<uint8_t>& Frame);
// All bytes of Frame; false on failure (the caller closes the connection).
bool SendFrame(TTcpSocket& Socket, const std::vector<uint8_t>& Frame);

}  // namespace nimbra
