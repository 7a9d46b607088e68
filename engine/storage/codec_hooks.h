// TCodecHooks: the compression and cipher that the layers below the engine
// object ask of the engine's hooks (the message codec of engine/wire among
// them). TEngineHooks (engine/core/engine_hooks.h) implements it: each call
// runs the host's callback when one is installed, else the built-in zlib
// (zlib_streams.h) or Blowfish; the engine object is what callers pass, and
// it answers TStorageEngine's compression of copies with the same calls.
//
// Failures: a failed Compress raises NIMBRA_COMPRESS (15001), a failed
// Decompress NIMBRA_UNCOMPRESS (15002); an exception of a cipher callback
// passes to the caller unchanged, the cipher state reset first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/blowfish.h"
#include "engine/storage/zlib_streams.h"

namespace nimbra {

// A cipher state made by CryptoInit for one key; its owner must not use it
// from two threads at once. The built-in cipher keeps its Blowfish state; a
// replacement cipher keeps whatever its init callback put into Data.
struct TCryptoState {
  std::unique_ptr<TBlowfishState> Blowfish;
  std::vector<uint8_t> Data;
  size_t Bytes() const { return Blowfish ? sizeof(TBlowfishState) : Data.size(); }
};

class TCodecHooks {
 public:
  // The whole 8-byte blocks of Buffer in place as one CBC message from the
  // initial chaining value; a shorter tail stays plain. Always ends with the
  // state back at its initial chaining value, also when a block raises.
  virtual void Encrypt(TCryptoState& Data, uint8_t* Buffer, size_t BufferSize) const = 0;
  virtual void Decrypt(TCryptoState& Data, uint8_t* Buffer, size_t BufferSize) const = 0;
  // One zlib stream at Level 1..9 into Out (its capacity kept), with
  // Streams reused.
  virtual void Compress(const uint8_t* InBuffer, size_t InBytes, int Level, TZlibStreams& Streams,
                        std::vector<uint8_t>& Out) const = 0;
  // The data of the zlib stream at the start of InBuffer into Out (its
  // capacity kept), with Streams reused. Output beyond MaxOutBytes, a stream
  // that does not end within InBytes, and corrupt data are 15002; no output
  // stays readable after a failure.
  virtual void Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, TZlibStreams& Streams,
                          std::vector<uint8_t>& Out) const = 0;

 protected:
  ~TCodecHooks() = default;
};

}  // namespace nimbra
