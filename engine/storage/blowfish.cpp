#include "engine/storage/blowfish.h"

#include <cstring>
#include <utility>

#include "engine/storage/blowfish_tables.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

constexpr size_t kBlockSize = 8;

uint32_t ReadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void WriteBE32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t F(const TBlowfishState& s, uint32_t x) {
  return ((s.S[0][x >> 24] + s.S[1][(x >> 16) & 255]) ^ s.S[2][(x >> 8) & 255]) + s.S[3][x & 255];
}

void EncipherWords(const TBlowfishState& s, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  for (int i = 0; i < 16; ++i) {
    l ^= s.P[i];
    r ^= F(s, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= s.P[16];
  l ^= s.P[17];
  left = l;
  right = r;
}

void DecipherWords(const TBlowfishState& s, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  for (int i = 17; i > 1; --i) {
    l ^= s.P[i];
    r ^= F(s, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= s.P[1];
  l ^= s.P[0];
  left = l;
  right = r;
}

// One block as two big-endian words through a word transform.
void TransformBlock(const TBlowfishState& s, const void* In, void* Out,
                    void (*words)(const TBlowfishState&, uint32_t&, uint32_t&)) {
  const auto* in = static_cast<const uint8_t*>(In);
  uint32_t l = ReadBE32(in), r = ReadBE32(in + 4);
  words(s, l, r);
  auto* out = static_cast<uint8_t*>(Out);
  WriteBE32(l, out);
  WriteBE32(r, out + 4);
}

// The whole 8-byte blocks of a buffer in place, chained; the tail shorter
// than a block stays plain; then the chain restarts from the IV.
void ChainBuffer(TBlowfishState& s, void* Buffer, size_t Length,
                 void (*cbc)(TBlowfishState&, const void*, void*)) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  for (size_t at = 0; Length - at >= kBlockSize; at += kBlockSize) cbc(s, bytes + at, bytes + at);
  BlowfishReset(s);
}

}  // namespace

void BlowfishInit(TBlowfishState& State, const void* Key, size_t KeyLength, const void* IV) {
  if (KeyLength == 0) throw plat::EInvalidOp("Blowfish key must not be empty");

  if (IV != nullptr) {
    std::memcpy(State.IV, IV, kBlockSize);
  } else {
    std::memset(State.IV, 0, kBlockSize);
  }
  std::memcpy(State.Chain, State.IV, kBlockSize);
  std::memcpy(State.P, kBlowfishInitialP, sizeof State.P);
  std::memcpy(State.S, kBlowfishInitialS, sizeof State.S);

  const auto* key = static_cast<const uint8_t*>(Key);
  size_t at = 0;
  for (uint32_t& p : State.P) {
    uint32_t group = 0;
    for (int i = 0; i < 4; ++i) {
      group = group << 8 | key[at];
      at = at + 1 == KeyLength ? 0 : at + 1;
    }
    p ^= group;
  }

  // 521 encipherments of a running block refill P, then S0 to S3, two words
  // at a time.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherWords(State, l, r);
    State.P[i] = l;
    State.P[i + 1] = r;
  }
  for (auto& box : State.S) {
    for (int i = 0; i < 256; i += 2) {
      EncipherWords(State, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

void BlowfishEncipher(const TBlowfishState& State, const void* In, void* Out) {
  TransformBlock(State, In, Out, EncipherWords);
}

void BlowfishDecipher(const TBlowfishState& State, const void* In, void* Out) {
  TransformBlock(State, In, Out, DecipherWords);
}

void BlowfishEncryptCBC(TBlowfishState& State, const void* In, void* Out) {
  uint8_t block[kBlockSize];
  BlowfishXorBlock(In, State.Chain, block);
  BlowfishEncipher(State, block, Out);
  std::memcpy(State.Chain, Out, kBlockSize);
}

void BlowfishDecryptCBC(TBlowfishState& State, const void* In, void* Out) {
  uint8_t cipher[kBlockSize];
  std::memcpy(cipher, In, kBlockSize);
  BlowfishDecipher(State, cipher, Out);
  BlowfishXorBlock(Out, State.Chain, Out);
  std::memcpy(State.Chain, cipher, kBlockSize);
}

void BlowfishReset(TBlowfishState& State) { std::memcpy(State.Chain, State.IV, kBlockSize); }

void BlowfishXorBlock(const void* A, const void* B, void* Out) {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  auto* out = static_cast<uint8_t*>(Out);
  for (size_t i = 0; i < kBlockSize; ++i) out[i] = a[i] ^ b[i];
}

void BlowfishEncryptBuffer(TBlowfishState& State, void* Buffer, size_t Length) {
  ChainBuffer(State, Buffer, Length, BlowfishEncryptCBC);
}

void BlowfishDecryptBuffer(TBlowfishState& State, void* Buffer, size_t Length) {
  ChainBuffer(State, Buffer, Length, BlowfishDecryptCBC);
}

}  // namespace nimbra
