/*
 * Checks the digest code against known results and against itself. Fixed inputs with literal
 * digests cover the one-shot functions, and the same data fed in pieces covers the buffering
 * between updates. Further tests fix the byte order of the digest words and show that zero and
 * high bytes are hashed like the rest.
 */
#include "engine/storage/md5.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace nimbra {
namespace {

struct Vector {
  std::string input;
  const char* digest;
};

// RFC 1321's test suite plus inputs around the padding boundary (55 bytes
// still fit the length into the last block, 56 do not).
const Vector kVectors[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
    {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
    {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
    {std::string(63, 'a'), "B06521F39153D618550606BE297466D5"},
    {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
    {std::string(65, 'a'), "C743A45E0D2E6A95CB859ADAE0248435"},
    {std::string(1000, 'a'), "CABE45DCC9AE5B66BA86600CCA6B8BA8"},
};

TEST(MD5, KnownDigestsAsUpperCaseHex) {
  for (const auto& v : kVectors) {
    // A failure reports the input's length, which tells the repeated-letter cases apart.
    SCOPED_TRACE(v.input.size());
    EXPECT_EQ(MD5DigestToStr(MD5String(v.input)), v.digest);
    EXPECT_EQ(MD5DigestToStr(MD5Buffer(v.input.data(), v.input.size())), v.digest);
  }
}

TEST(MD5, UpdateInPiecesEqualsOneShot) {
  std::string data;
  // The cast keeps the low byte, so values wrap after 255: i = 36 gives 255 and i = 37 gives 6.
  // Neighbouring blocks therefore differ, and a lost or swapped piece changes the digest.
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  const TMD5Digest whole = MD5String(data);
  // The sizes take different paths through MD5Update. Pieces of 1 byte always go through the
  // buffer, 64 hashes whole blocks directly, and 65 and 129 leave a byte over that the next call
  // must complete.
  for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 129u}) {
    SCOPED_TRACE(piece);
    TMD5Context context;
    MD5Init(context);
    for (size_t at = 0; at < data.size(); at += piece)
      MD5Update(context, data.data() + at, std::min(piece, data.size() - at));
    TMD5Digest digest;
    MD5Final(context, digest);
    EXPECT_TRUE(MD5Compare(digest, whole));
    // The context is wiped once the digest is out.
    EXPECT_EQ(context.State[0], 0u);
    EXPECT_EQ(context.Count[0], 0u);
  }
}

TEST(MD5, WordsHoldDigestBytesLittleEndian) {
  const TMD5Digest empty = MD5String("");
  // The digest text starts with D41D8CD9; read as a little-endian word, those bytes give
  // 0xD98C1DD4.
  EXPECT_EQ(empty.A, 0xD98C1DD4u);
  EXPECT_EQ(empty.D, 0x7E42F8ECu);

  uint8_t bytes[16];
  MD5DigestToBytes(empty, bytes);
  EXPECT_EQ(bytes[0], 0xD4);
  EXPECT_EQ(bytes[15], 0x7E);
  EXPECT_TRUE(MD5Compare(MD5DigestFromBytes(bytes), empty));
  EXPECT_FALSE(MD5Compare(MD5String("a"), empty));
}

// The explicit length of 1 is needed, since a std::string built from the bare literal would stop
// at the NUL and be empty.
TEST(MD5, BytesAboveAsciiAndNulsCount) {
  // Engine texts are cp1252 bytes: a NUL or a high byte is data like any other.
  EXPECT_EQ(MD5DigestToStr(MD5String(std::string("\0", 1))), "93B885ADFE0DA089CDF634904FD59F71");
  EXPECT_EQ(MD5DigestToStr(MD5String("\x80")), "8D39DD7EEF115EA6975446EF4082951F");
}

}  // namespace
}  // namespace nimbra
