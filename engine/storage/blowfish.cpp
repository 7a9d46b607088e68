#include "engine/storage/blowfish.h"

#include <cstring>
#include <utility>  // std::index_sequence

#include "engine/storage/blowfish_tables.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

constexpr size_t kBlockSize = 8;
// Blocks deciphered side by side: CBC decryption needs only the cipher text,
// so independent blocks fill the processor's pipelines while one block's
// rounds wait for their S-box loads.
constexpr size_t kDecipherLanes = 4;

// GCC and Clang turn these byte patterns into one load or store and a
// byte swap.
inline uint32_t ReadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void WriteBE32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A block as its two big-endian words.
struct TWords {
  uint32_t L = 0, R = 0;
};

inline TWords LoadBlock(const uint8_t* p) { return {ReadBE32(p), ReadBE32(p + 4)}; }

inline void StoreBlock(TWords w, uint8_t* p) {
  WriteBE32(w.L, p);
  WriteBE32(w.R, p + 4);
}

inline TWords operator^(TWords a, TWords b) { return {a.L ^ b.L, a.R ^ b.R}; }

[[gnu::always_inline]] inline uint32_t F(const TBlowfishState& s, uint32_t x) {
  return ((s.S[0][x >> 24] + s.S[1][(x >> 16) & 255]) ^ s.S[2][(x >> 8) & 255]) + s.S[3][x & 255];
}

// The 16 rounds with the P-array read forwards (encipher) or backwards
// (decipher), two rounds a step so that the halves never swap places.
template <bool Forward>
[[gnu::always_inline]] inline uint32_t PAt(const TBlowfishState& s, int i) {
  return Forward ? s.P[i] : s.P[17 - i];
}

// The P word is mixed in before F's result, off the path of the loads each
// round waits for.
template <bool Forward>
[[gnu::always_inline]] inline TWords Rounds(const TBlowfishState& s, TWords w) {
  uint32_t a = w.L ^ PAt<Forward>(s, 0), b = w.R;
  for (int i = 1; i < 16; i += 2) {
    b = (b ^ PAt<Forward>(s, i)) ^ F(s, a);
    a = (a ^ PAt<Forward>(s, i + 1)) ^ F(s, b);
  }
  return {b ^ PAt<Forward>(s, 17), a};
}

// The same rounds over kDecipherLanes blocks in lockstep.
template <bool Forward, size_t... Lane>
[[gnu::always_inline]] inline void RoundsSideBySide(const TBlowfishState& s, TWords (&w)[sizeof...(Lane)],
                                                    std::index_sequence<Lane...>) {
  uint32_t a[] = {(w[Lane].L ^ PAt<Forward>(s, 0))...};
  uint32_t b[] = {w[Lane].R...};
  for (int i = 1; i < 16; i += 2) {
    ((b[Lane] = (b[Lane] ^ PAt<Forward>(s, i)) ^ F(s, a[Lane])), ...);
    ((a[Lane] = (a[Lane] ^ PAt<Forward>(s, i + 1)) ^ F(s, b[Lane])), ...);
  }
  ((w[Lane] = TWords{b[Lane] ^ PAt<Forward>(s, 17), a[Lane]}), ...);
}

TWords Encipher(const TBlowfishState& s, TWords w) { return Rounds<true>(s, w); }
TWords Decipher(const TBlowfishState& s, TWords w) { return Rounds<false>(s, w); }

// The whole blocks of Bytes[0..Blocks * 8) in place, chained from and back
// into Chain.
void EncryptBlocks(const TBlowfishState& s, TWords& Chain, uint8_t* Bytes, size_t Blocks) {
  TWords chain = Chain;
  for (size_t i = 0; i < Blocks; ++i, Bytes += kBlockSize) {
    chain = Encipher(s, LoadBlock(Bytes) ^ chain);
    StoreBlock(chain, Bytes);
  }
  Chain = chain;
}

void DecryptBlocks(const TBlowfishState& s, TWords& Chain, uint8_t* Bytes, size_t Blocks) {
  TWords chain = Chain;
  for (; Blocks >= kDecipherLanes; Blocks -= kDecipherLanes) {
    TWords cipher[kDecipherLanes], plain[kDecipherLanes];
    for (size_t k = 0; k < kDecipherLanes; ++k) plain[k] = cipher[k] = LoadBlock(Bytes + k * kBlockSize);
    RoundsSideBySide<false>(s, plain, std::make_index_sequence<kDecipherLanes>());
    for (size_t k = 0; k < kDecipherLanes; ++k) {
      StoreBlock(plain[k] ^ chain, Bytes);
      chain = cipher[k];
      Bytes += kBlockSize;
    }
  }
  for (; Blocks > 0; --Blocks, Bytes += kBlockSize) {
    const TWords cipher = LoadBlock(Bytes);
    StoreBlock(Decipher(s, cipher) ^ chain, Bytes);
    chain = cipher;
  }
  Chain = chain;
}

// The chaining value is kept as bytes in the state; the loops hold it as words.
void ChainBuffer(TBlowfishState& s, void* Buffer, size_t Length,
                 void (*blocks)(const TBlowfishState&, TWords&, uint8_t*, size_t)) {
  TWords chain = LoadBlock(s.Chain);
  blocks(s, chain, static_cast<uint8_t*>(Buffer), Length / kBlockSize);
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
  TWords w;
  for (int i = 0; i < 18; i += 2) {
    w = Encipher(State, w);
    State.P[i] = w.L;
    State.P[i + 1] = w.R;
  }
  for (auto& box : State.S) {
    for (int i = 0; i < 256; i += 2) {
      w = Encipher(State, w);
      box[i] = w.L;
      box[i + 1] = w.R;
    }
  }
}

void BlowfishEncipher(const TBlowfishState& State, const void* In, void* Out) {
  StoreBlock(Encipher(State, LoadBlock(static_cast<const uint8_t*>(In))), static_cast<uint8_t*>(Out));
}

void BlowfishDecipher(const TBlowfishState& State, const void* In, void* Out) {
  StoreBlock(Decipher(State, LoadBlock(static_cast<const uint8_t*>(In))), static_cast<uint8_t*>(Out));
}

void BlowfishEncryptCBC(TBlowfishState& State, const void* In, void* Out) {
  const TWords cipher = Encipher(State, LoadBlock(static_cast<const uint8_t*>(In)) ^ LoadBlock(State.Chain));
  StoreBlock(cipher, static_cast<uint8_t*>(Out));
  StoreBlock(cipher, State.Chain);
}

void BlowfishDecryptCBC(TBlowfishState& State, const void* In, void* Out) {
  const TWords cipher = LoadBlock(static_cast<const uint8_t*>(In));
  StoreBlock(Decipher(State, cipher) ^ LoadBlock(State.Chain), static_cast<uint8_t*>(Out));
  StoreBlock(cipher, State.Chain);
}

void BlowfishReset(TBlowfishState& State) { std::memcpy(State.Chain, State.IV, kBlockSize); }

void BlowfishXorBlock(const void* A, const void* B, void* Out) {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  auto* out = static_cast<uint8_t*>(Out);
  for (size_t i = 0; i < kBlockSize; ++i) out[i] = a[i] ^ b[i];
}

void BlowfishEncryptBuffer(TBlowfishState& State, void* Buffer, size_t Length) {
  ChainBuffer(State, Buffer, Length, EncryptBlocks);
}

void BlowfishDecryptBuffer(TBlowfishState& State, void* Buffer, size_t Length) {
  ChainBuffer(State, Buffer, Length, DecryptBlocks);
}

}  // namespace nimbra
