/*
 * Computes MD5 digests, either in one call or piece by piece through a context. The order is
 * MD5Init, any number of MD5Update calls, then MD5Final, which pads by calling MD5Update itself.
 * Input passes in 64-byte blocks to Transform, which mixes each block into the four state words; a
 * partial block waits in the context's buffer. The remaining functions convert a finished digest
 * to and from bytes or hex text.
 */
#include "engine/storage/md5.h"

#include <cstring>
#include <utility>

namespace nimbra {
namespace {

// Building the word from single bytes gives the same result on any host byte order and needs no
// alignment of p.
uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLE32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// n must be 1 to 31, because shifting a 32-bit value by 32 is undefined. The amounts in kShift run
// from 4 to 23.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The 64 additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Shift amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Step I of the 64, written out by the compiler: the round's function, the
// message word it takes and its shift are constants, and the four chaining
// words change roles by argument order instead of by copying.
template <int I>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t (&x)[16]) {
  constexpr int kRound = I / 16;
  // Each round visits all 16 message words once, in its own order. Step 17 is in round 1 and takes
  // word (5 * 17 + 1) % 16 = 6.
  constexpr int kWord = kRound == 0 ? I : kRound == 1 ? (5 * I + 1) % 16 : kRound == 2 ? (3 * I + 5) % 16 : (7 * I) % 16;
  uint32_t f;
  if constexpr (kRound == 0) {
    f = d ^ (b & (c ^ d));  // (b & c) | (~b & d)
  } else if constexpr (kRound == 1) {
    f = c ^ (d & (b ^ c));  // (d & b) | (~d & c)
  } else if constexpr (kRound == 2) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  // The additions rely on unsigned arithmetic wrapping modulo 2^32.
  a = b + RotateLeft(a + f + kSine[I] + x[kWord], kShift[kRound][I % 4]);
}

// The argument order turns by one place per step, so each of the four words is updated once and
// the names are back in their starting roles for the next group.
template <int I>
inline void FourSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t (&x)[16]) {
  Step<I>(a, b, c, d, x);
  Step<I + 1>(d, a, b, c, x);
  Step<I + 2>(c, d, a, b, x);
  Step<I + 3>(b, c, d, a, x);
}

// Quads runs from 0 to 15, giving first steps 0, 4, 8 up to 60. The fold over the comma operator
// guarantees left-to-right order, which matters because each step uses the results of those before
// it.
template <int... Quads>
inline void AllSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t (&x)[16],
                     std::integer_sequence<int, Quads...>) {
  (FourSteps<4 * Quads>(a, b, c, d, x), ...);
}

void Transform(uint32_t (&state)[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  AllSteps(a, b, c, d, x, std::make_integer_sequence<int, 16>{});
  // The block's result is added to the previous state instead of replacing it, which chains every
  // block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(TMD5Context& Context) {
  std::memset(&Context, 0, sizeof Context);
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xEFCDAB89;
  Context.State[2] = 0x98BADCFE;
  Context.State[3] = 0x10325476;
}

void MD5Update(TMD5Context& Context, const void* Data, size_t Count) {
  const auto* input = static_cast<const uint8_t*>(Data);
  // Count holds bits, so shifting by 3 gives bytes and the mask gives the fill of the buffer:
  // after 100 bytes it is 800 >> 3 = 100, and 100 & 63 = 36. The low word is enough, because it
  // wraps at 2^29 bytes, a multiple of 64.
  size_t pending = (Context.Count[0] >> 3) & 63;

  // The bit count is 64 bits in two words; it wraps like RFC 1321's.
  const uint64_t bits = (uint64_t{Context.Count[1]} << 32 | Context.Count[0]) + (uint64_t{Count} << 3);
  Context.Count[0] = static_cast<uint32_t>(bits);
  Context.Count[1] = static_cast<uint32_t>(bits >> 32);

  if (pending > 0) {
    const size_t take = Count < 64 - pending ? Count : 64 - pending;
    std::memcpy(Context.Buffer + pending, input, take);
    pending += take;
    input += take;
    Count -= take;
    // The block is still incomplete, so the input stays buffered until a later call fills it.
    if (pending < 64) return;
    Transform(Context.State, Context.Buffer);
  }
  for (; Count >= 64; input += 64, Count -= 64) Transform(Context.State, input);
  // At this point the buffer holds nothing pending, so the remaining 1 to 63 bytes go to its
  // start.
  if (Count > 0) std::memcpy(Context.Buffer, input, Count);
}

void MD5Final(TMD5Context& Context, TMD5Digest& Digest) {
  // The length must be saved before padding, because the MD5Update calls below add the padding to
  // Count as well.
  uint8_t length[8];
  WriteLE32(Context.Count[0], length);
  WriteLE32(Context.Count[1], length + 4);

  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t pending = (Context.Count[0] >> 3) & 63;
  // Padding is at least one byte and ends at byte 56 of a block, leaving eight for the length.
  // With 55 bytes pending it adds 1; with 56 the length no longer fits, so it adds 64 and spills
  // into another block.
  MD5Update(Context, kPadding, pending < 56 ? 56 - pending : 120 - pending);
  // These eight bytes complete the block, so the last Transform runs inside this call and State is
  // final afterwards.
  MD5Update(Context, length, 8);

  Digest = {Context.State[0], Context.State[1], Context.State[2], Context.State[3]};
  std::memset(&Context, 0, sizeof Context);
}

TMD5Digest MD5Buffer(const void* Data, size_t Count) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, Data, Count);
  TMD5Digest digest;
  MD5Final(context, digest);
  return digest;
}

TMD5Digest MD5String(std::string_view Bytes) { return MD5Buffer(Bytes.data(), Bytes.size()); }

bool MD5Compare(const TMD5Digest& X, const TMD5Digest& Y) { return X == Y; }

std::string MD5DigestToStr(const TMD5Digest& Digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  uint8_t bytes[16];
  MD5DigestToBytes(Digest, bytes);
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // The high half of the byte comes first, so 0xD4 becomes the characters D4.
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return text;
}

void MD5DigestToBytes(const TMD5Digest& Digest, uint8_t (&Bytes)[16]) {
  WriteLE32(Digest.A, Bytes);
  WriteLE32(Digest.B, Bytes + 4);
  WriteLE32(Digest.C, Bytes + 8);
  WriteLE32(Digest.D, Bytes + 12);
}

TMD5Digest MD5DigestFromBytes(const uint8_t (&Bytes)[16]) {
  return {ReadLE32(Bytes), ReadLE32(Bytes + 4), ReadLE32(Bytes + 8), ReadLE32(Bytes + 12)};
}

}  // namespace nimbra
