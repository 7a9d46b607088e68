/*
 * Checks the stored form of a password against a separate Blowfish calculation, and that a copy
 * outlives its source. The engine object supplies the crypto hooks and must outlive the passwords,
 * which keep a pointer to it.
 */
#include "engine/core/data_password.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/storage/blowfish.h"

namespace nimbra {
namespace {

// Computes the expected key without going through TDataPassword.
std::array<uint8_t, 16> DigestBytes(std::string_view Text) {
  uint8_t b[16];
  MD5DigestToBytes(MD5String(Text), b);
  std::array<uint8_t, 16> out;
  std::memcpy(out.data(), b, 16);
  return out;
}

TEST(DataPassword, StoredDigestIsTheDigestEncipheredWithItself) {
  TDataEngine engine;
  TDataPassword password(engine, nullptr);
  password.Initialize("geheim");
  EXPECT_EQ(password.Password(), "geheim");
  const std::array<uint8_t, 16> stored = password.StoredDigest();
  // Deciphered with Blowfish-CBC from a zero chaining value, keyed by the digest.
  const std::array<uint8_t, 16> key = DigestBytes("geheim");
  TBlowfishState state;
  BlowfishInit(state, key.data(), key.size());
  std::array<uint8_t, 16> plain{};
  // The two 8-byte halves must be deciphered in this order, because the state carries the chaining
  // value from the first to the second.
  BlowfishDecryptCBC(state, stored.data(), plain.data());
  BlowfishDecryptCBC(state, stored.data() + 8, plain.data() + 8);
  EXPECT_EQ(plain, key);
  EXPECT_NE(stored, key);

  EXPECT_TRUE(password.CompareDigest(stored));
  TDataPassword other(engine, nullptr);
  // Differs only in the case of its first letter, which is enough to give another digest.
  other.Initialize("Geheim");
  EXPECT_FALSE(other.CompareDigest(stored));
  EXPECT_FALSE(password.ComparePassword("GEHEIM"));
  EXPECT_TRUE(password.ComparePassword("geheim"));
  TDataPassword none(engine, nullptr);
  EXPECT_FALSE(none.CompareDigest(stored));
}

TEST(DataPassword, CopySharesTheCipherStateBeyondTheOriginal) {
  TDataEngine engine;
  TDataPassword table(engine, nullptr);
  std::array<uint8_t, 16> stored;
  {
    // Destroyed at the end of this block, so the checks below run on the state that only the copy
    // still holds.
    TDataPassword session(engine, nullptr);
    session.Initialize("geheim");
    stored = session.StoredDigest();
    table.Copy(session);
  }
  EXPECT_EQ(table.Password(), "geheim");
  EXPECT_TRUE(table.CompareDigest(stored));
  // 24 bytes are three whole cipher blocks, so no byte is left over.
  uint8_t block[24] = "plain text of 23 bytes";
  uint8_t copy[24];
  std::memcpy(copy, block, sizeof block);
  table.Encrypt(block, sizeof block);
  EXPECT_NE(std::memcmp(block, copy, 16), 0);
  table.Decrypt(block, sizeof block);
  EXPECT_EQ(std::memcmp(block, copy, sizeof block), 0);
}

}  // namespace
}  // namespace nimbra
