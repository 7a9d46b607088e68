/*
 * Builds and parses the enciphered block that carries a user name and password. Both directions
 * run the cipher on a copy of the caller's state, so that state stays as it was and writer and
 * reader start from the same chain.
 */
#include "engine/wire/login_block.h"

#include <algorithm>
#include <vector>

namespace nimbra {

// The Blowfish state is held by unique pointer, so it is cloned; a null one stays null.
TCryptoState CopyCipher(const TCryptoState& Source) {
  TCryptoState copy;
  if (Source.Blowfish) copy.Blowfish = std::make_unique<TBlowfishState>(*Source.Blowfish);
  copy.Data = Source.Data;
  return copy;
}

namespace {

constexpr size_t kMaxLoginText = 255;

void PutShortText(std::vector<uint8_t>& Block, size_t At, std::string_view Text) {
  const size_t length = std::min(Text.size(), kMaxLoginText);
  Block[At] = static_cast<uint8_t>(length);
  std::copy_n(Text.begin(), length, Block.begin() + static_cast<std::ptrdiff_t>(At + 1));
}

}  // namespace

std::vector<uint8_t> WriteLoginBlock(const TCodecHooks& Hooks, const TCryptoState& Cipher, std::string_view User,
                                     std::string_view Password) {
  // Adding 7 before dividing rounds up: lengths 5 and 6 give 20 / 8 * 8 = 16, and two empty texts
  // give 8. The zero fill supplies the padding.
  std::vector<uint8_t> block((User.size() + Password.size() + 2 + 7) / 8 * 8, 0);
  PutShortText(block, 0, User);
  PutShortText(block, 1 + std::min(User.size(), kMaxLoginText), Password);
  TCryptoState cipher = CopyCipher(Cipher);
  Hooks.Encrypt(cipher, block.data(), block.size());
  return block;
}

bool ReadLoginBlock(const TCodecHooks& Hooks, const TCryptoState& Cipher, int32_t Size,
                    std::span<const uint8_t> Block, TLoginBlock& Login) {
  // Rejecting sizes below 8 first also keeps a negative Size from reaching the unsigned cast.
  if (Size < 8 || Size % 8 != 0 || Block.size() < static_cast<size_t>(Size)) return false;
  std::vector<uint8_t> plain(Block.begin(), Block.begin() + Size);
  TCryptoState cipher = CopyCipher(Cipher);
  Hooks.Decrypt(cipher, plain.data(), plain.size());
  const size_t name_length = plain[0];
  // Ensures the password's length byte exists before it is read: in 8 bytes a name of 6 puts it at
  // index 7, while a name of 7 fails.
  if (1 + name_length + 1 > plain.size()) return false;
  const size_t password_length = plain[1 + name_length];
  if (2 + name_length + password_length > plain.size()) return false;
  Login.UserName.assign(reinterpret_cast<const char*>(plain.data() + 1), name_length);
  Login.Password.assign(reinterpret_cast<const char*>(plain.data() + 2 + name_length), password_length);
  return true;
}

}  // namespace nimbra
