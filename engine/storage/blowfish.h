// The Blowfish block cipher (16 rounds, 64-bit blocks) with cipher-block
// chaining: the engine's built-in cipher for encrypted tables.
//
// Blocks are read and written as two big-endian 32-bit words, the byte order
// of the published test vectors. The chaining value lives in the state, so
// consecutive CBC calls chain across consecutive blocks of one buffer;
// BlowfishEncryptBuffer/BlowfishDecryptBuffer encipher one storage unit and
// then restart the chain from the IV, so every unit is independent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbra {

// The cipher state, one 4,184-byte block in this order: initial chaining
// value (IV), current chaining value, the four S-boxes, the P-array.
struct TBlowfishState {
  uint8_t IV[8];
  uint8_t Chain[8];
  uint32_t S[4][256];
  uint32_t P[18];
};
static_assert(sizeof(TBlowfishState) == 4184);

// Key schedule from Key[0..KeyLength) taken cyclically (the engine passes the
// 16 bytes of an MD5 digest). IV and chain become the 8 bytes at IV, or zeros
// when IV is null. A zero-length key has no cycle to take: plat::EInvalidOp.
void BlowfishInit(TBlowfishState& State, const void* Key, size_t KeyLength, const void* IV = nullptr);

// One block; In and Out may be the same memory.
void BlowfishEncipher(const TBlowfishState& State, const void* In, void* Out);
void BlowfishDecipher(const TBlowfishState& State, const void* In, void* Out);

// Out = E(In XOR chain); chain = Out.
void BlowfishEncryptCBC(TBlowfishState& State, const void* In, void* Out);
// Out = D(In) XOR chain; chain = In (kept first, so In and Out may be one block).
void BlowfishDecryptCBC(TBlowfishState& State, const void* In, void* Out);
// Chain = IV.
void BlowfishReset(TBlowfishState& State);
// Out = A XOR B over 8 bytes; any of them may overlap.
void BlowfishXorBlock(const void* A, const void* B, void* Out);

// In place over Buffer[0..Length): the whole 8-byte blocks from the start,
// chained; a tail shorter than 8 bytes stays plain; afterwards chain = IV.
void BlowfishEncryptBuffer(TBlowfishState& State, void* Buffer, size_t Length);
void BlowfishDecryptBuffer(TBlowfishState& State, void* Buffer, size_t Length);

}  // namespace nimbra
