#include "engine/storage/blowfish.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using testkit::BytesToHex;
using testkit::HexToBytes;

// The state is 4 KB: tests keep it on the heap like the engine does.
std::unique_ptr<TBlowfishState> MakeState(const std::string& key, const std::string* iv = nullptr) {
  auto state = std::make_unique<TBlowfishState>();
  BlowfishInit(*state, key.data(), key.size(), iv ? iv->data() : nullptr);
  return state;
}

std::string Encipher(const TBlowfishState& state, const std::string& plain) {
  std::string out(8, '\0');
  BlowfishEncipher(state, plain.data(), out.data());
  return out;
}

struct EcbVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published ECB vectors; the variable-length keys (the first 1, 3, 7, 16 and
// 24 bytes of one key) exercise the key's cyclic use.
const EcbVector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3B4A596", "FEDCBA9876543210", "8BB77032F960629D"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(Blowfish, PublishedVectorsBothWays) {
  for (const auto& v : kEcbVectors) {
    SCOPED_TRACE(std::string(v.key) + " / " + v.plain);
    const auto state = MakeState(HexToBytes(v.key));
    const std::string cipher = Encipher(*state, HexToBytes(v.plain));
    EXPECT_GOLDEN_BYTES(cipher, v.cipher);

    std::string plain = cipher;
    BlowfishDecipher(*state, plain.data(), plain.data());  // in place
    EXPECT_GOLDEN_BYTES(plain, v.plain);
  }
}

TEST(Blowfish, PublishedCbcVector) {
  const std::string iv = HexToBytes("FEDCBA9876543210");
  const auto state = MakeState(HexToBytes("0123456789ABCDEFF0E1D2C3B4A59687"), &iv);
  std::string data("7654321 Now is the time for \0\0\0\0", 32);
  std::string out(32, '\0');
  for (size_t at = 0; at < 32; at += 8) BlowfishEncryptCBC(*state, data.data() + at, out.data() + at);
  EXPECT_GOLDEN_BYTES(out, "6B77B4D63006DEE6 05B156E274039793 58DEB9E7154616D9 59F1652BD5FF92CC");

  // Decrypting from the same IV, in place as the engine does, restores it.
  BlowfishReset(*state);
  for (size_t at = 0; at < 32; at += 8) BlowfishDecryptCBC(*state, out.data() + at, out.data() + at);
  EXPECT_EQ(out, data);
}

// A buffer of eight whole blocks and a 3-byte tail, keyed by 16 bytes as the
// engine keys it, from a zero and from a set IV: the bytes stored tables and
// encrypted connections hold, which a faster cipher loop must keep.
TEST(Blowfish, GoldenBuffersFromZeroAndSetIv) {
  std::string plain;
  for (int i = 0; i < 67; ++i) plain += static_cast<char>((i * 29 + 7) & 255);
  const std::string key = "0123456789abcdef";
  const std::string iv = HexToBytes("0123456789ABCDEF");
  const struct {
    const std::string* iv;
    const char* cipher;
  } cases[] = {
      {nullptr,
       "68220FFA68FEE00E 252CE54A0369D82A 0D58D3B5026CAB54 7450EEA0A7B45286 77A467417822E1F8 E621758C46052055 "
       "E706AD349AB05489 4A02D887F701C0ED 476481"},
      {&iv,
       "4ADA575C7124723B 235E8F3DDD92CB33 0830A738E2D1CAF9 A096CDC47D50C79E E6D31BD28EA162C9 A6EE67BA1F70499C "
       "A7A10A87A2295AA3 A9612B994A7E089A 476481"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iv != nullptr ? "set IV" : "zero IV");
    const auto state = MakeState(key, c.iv);
    std::string buffer = plain;
    BlowfishEncryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_GOLDEN_BYTES(buffer, c.cipher);
    // Block by block gives the same bytes as the buffer loop.
    std::string blockwise = plain;
    for (size_t at = 0; at + 8 <= blockwise.size(); at += 8)
      BlowfishEncryptCBC(*state, blockwise.data() + at, blockwise.data() + at);
    EXPECT_EQ(blockwise, buffer);
    BlowfishReset(*state);
    BlowfishDecryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_EQ(buffer, plain);
  }
}

TEST(Blowfish, CbcRoundTripOverSeveralBlocksFromZeroIv) {
  const auto encrypt = MakeState(HexToBytes("00112233445566778899AABBCCDDEEFF"));
  const auto decrypt = MakeState(HexToBytes("00112233445566778899AABBCCDDEEFF"));
  // Repeated plaintext blocks must not give repeated ciphertext blocks.
  const std::string plain(40, 'x');
  std::string cipher(40, '\0');
  for (size_t at = 0; at < 40; at += 8) BlowfishEncryptCBC(*encrypt, plain.data() + at, cipher.data() + at);
  EXPECT_NE(cipher.substr(0, 8), cipher.substr(8, 8));

  std::string back(40, '\0');
  for (size_t at = 0; at < 40; at += 8) BlowfishDecryptCBC(*decrypt, cipher.data() + at, back.data() + at);
  EXPECT_EQ(back, plain);
}

TEST(Blowfish, BufferEnciphersWholeBlocksAndLeavesTailPlain) {
  const auto state = MakeState(HexToBytes("0123456789ABCDEF0123456789ABCDEF"));
  const std::string plain = "ABCDEFGHIJKL";  // one block and a 4-byte tail
  std::string first = plain;
  BlowfishEncryptBuffer(*state, first.data(), first.size());
  EXPECT_NE(first.substr(0, 8), plain.substr(0, 8));
  EXPECT_EQ(first.substr(8), "IJKL");
  // A zero IV makes the first block plain ECB.
  EXPECT_EQ(first.substr(0, 8), Encipher(*state, plain.substr(0, 8)));

  // The chain was reset: the same buffer enciphers to the same bytes again.
  std::string second = plain;
  BlowfishEncryptBuffer(*state, second.data(), second.size());
  EXPECT_EQ(second, first);

  BlowfishDecryptBuffer(*state, second.data(), second.size());
  EXPECT_EQ(second, plain);
}

TEST(Blowfish, BufferRoundTripsForEveryLength) {
  const auto state = MakeState(HexToBytes("F0E1D2C3B4A59687"));
  std::string data;
  for (int i = 0; i < 41; ++i) data += static_cast<char>(i * 37);
  for (size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE(length);
    std::string buffer = data.substr(0, length);
    BlowfishEncryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_EQ(buffer.substr(length / 8 * 8), data.substr(length / 8 * 8, length % 8));
    BlowfishDecryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_EQ(buffer, data.substr(0, length));
  }
}

TEST(Blowfish, IvSeedsTheChainAndResetRestoresIt) {
  const std::string iv = HexToBytes("0102030405060708");
  const auto state = MakeState("key", &iv);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->Chain), 8), iv);
  std::string block(8, 'z');
  BlowfishEncryptCBC(*state, block.data(), block.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->Chain), 8), block);
  BlowfishReset(*state);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->Chain), 8), iv);
}

TEST(Blowfish, XorBlock) {
  const std::string a = HexToBytes("00FF00FF0F0FF0F0");
  const std::string b = HexToBytes("FFFF0000FFFF0000");
  std::string out(8, '\0');
  BlowfishXorBlock(a.data(), b.data(), out.data());
  EXPECT_GOLDEN_BYTES(out, "FF0000FFF0F0F0F0");
}

TEST(Blowfish, EmptyKeyIsRefused) {
  auto state = std::make_unique<TBlowfishState>();
  EXPECT_THROW(BlowfishInit(*state, "", 0), plat::EInvalidOp);
}

}  // namespace
}  // namespace nimbra
