// MD5 message digests (RFC 1321).
//
// Every digest the engine stores or compares comes from here: the signature
// in table file headers, password digests, record hashes, stream and request
// signatures. They live in files and on the wire, so this must be exactly
// RFC 1321; any conforming MD5 gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra {

// The 16 digest bytes as four 32-bit words: A holds bytes 0..3 little-endian,
// B bytes 4..7, C bytes 8..11, D bytes 12..15. Digests are compared and
// copied as these four words.
struct TMD5Digest {
  uint32_t A = 0;
  uint32_t B = 0;
  uint32_t C = 0;
  uint32_t D = 0;

  friend bool operator==(const TMD5Digest&, const TMD5Digest&) = default;
};
static_assert(sizeof(TMD5Digest) == 16);

// Working state of one digest computation; zeroed once the digest is out.
struct TMD5Context {
  uint32_t State[4];   // chaining words
  uint32_t Count[2];   // message length in bits, low word first
  uint8_t Buffer[64];  // pending input of an incomplete block
};

void MD5Init(TMD5Context& Context);
// Adds Count bytes; every complete 64-byte block is processed at once.
void MD5Update(TMD5Context& Context, const void* Data, size_t Count);
// Pads, produces the digest and zeroes the context.
void MD5Final(TMD5Context& Context, TMD5Digest& Digest);

TMD5Digest MD5Buffer(const void* Data, size_t Count);
// The digest of the string's bytes (its length, no terminator).
TMD5Digest MD5String(std::string_view Bytes);
bool MD5Compare(const TMD5Digest& X, const TMD5Digest& Y);
// 32 characters: each digest byte in order as two upper-case hex digits.
std::string MD5DigestToStr(const TMD5Digest& Digest);

// The 16 digest bytes in RFC order, for writing a digest field by field and
// for keying a cipher with it.
void MD5DigestToBytes(const TMD5Digest& Digest, uint8_t (&Bytes)[16]);
TMD5Digest MD5DigestFromBytes(const uint8_t (&Bytes)[16]);

}  // namespace nimbra
