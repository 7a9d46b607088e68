/*
 * Keeps a password's text, its MD5 digest and the cipher state keyed by that digest, and leaves
 * the enciphering to the engine's hooks. Before Initialize or Copy there is no state, and Encrypt
 * and Decrypt leave the buffer unchanged.
 */
#include "engine/core/data_password.h"

namespace nimbra {

void TDataPassword::Initialize(std::string_view Password) {
  const TMD5Digest digest = MD5String(Password);
  uint8_t key[16];
  MD5DigestToBytes(digest, key);
  // Runs before any member is assigned, so an exception keeps the old password intact. A new state
  // is allocated each time, so earlier copies keep theirs.
  auto state = std::make_shared<TCryptoState>(FEngine->CryptoInit(key, sizeof key));
  FPassword = std::string(Password);
  FDigest = digest;
  FData = std::move(state);
}

void TDataPassword::Copy(const TDataPassword& Value) {
  FPassword = Value.FPassword;
  FDigest = Value.FDigest;
  FData = Value.FData;
}

void TDataPassword::Encrypt(uint8_t* Buffer, size_t Size) const {
  if (FData) FEngine->Encrypt(*FData, Buffer, Size);
}

void TDataPassword::Decrypt(uint8_t* Buffer, size_t Size) const {
  if (FData) FEngine->Decrypt(*FData, Buffer, Size);
}

std::array<uint8_t, 16> TDataPassword::StoredDigest() const {
  std::array<uint8_t, 16> value{};
  uint8_t bytes[16];
  MD5DigestToBytes(FDigest, bytes);
  std::copy(bytes, bytes + 16, value.begin());
  Encrypt(value.data(), value.size());
  return value;
}

bool TDataPassword::CompareDigest(const std::array<uint8_t, 16>& Value) const {
  if (!FData) return false;
  uint8_t copy[16];
  std::copy(Value.begin(), Value.end(), copy);
  Decrypt(copy, sizeof copy);
  return MD5DigestFromBytes(copy) == FDigest;
}

}  // namespace nimbra
