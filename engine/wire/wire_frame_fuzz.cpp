// Any bytes as one received message: framed as the transport frames it, then
// decoded plain and enciphered, every value read until the area ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/core/get_engine.h"
#include "engine/core/data_engine.h"
#include "engine/wire/wire_format.h"

namespace {

void ReadAll(nimbra::TWireReader& Reader) {
  for (int i = 0; i < 4096 && !Reader.AtEnd(); ++i) {
    if (i % 3 == 0) (void)Reader.UnpackInt<uint32_t>();
    else (void)Reader.UnpackString();
  }
}

void Decode(const uint8_t* Data, size_t Size, nimbra::TCryptoState* Cipher) {
  using namespace nimbra;
  if (Size < 20 || !SignatureAccepted(Data, DefaultSignatureDigest())) return;
  std::vector<uint8_t> frame(Data, Data + Size);
  TWireReader reader;
  try {
    if (reader.BeginUnpack(GetEngine(), frame, Cipher)) ReadAll(reader);
  } catch (const ENIMBRAEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const nimbra::TMD5Digest key = nimbra::MD5String("quimbyfrost");
  uint8_t keyBytes[16];
  nimbra::MD5DigestToBytes(key, keyBytes);
  nimbra::TCryptoState cipher = nimbra::GetEngine().CryptoInit(keyBytes, 16);
  Decode(Data, Size, nullptr);
  Decode(Data, Size, &cipher);
  return 0;
}
