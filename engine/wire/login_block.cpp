#include "engine/wire/login_block.h"

#include <vector>

namespace nimbra {

TCryptoState CopyCipher(const TCryptoState& Source) {
  TCryptoState copy;
  if (Source.Blowfish) copy.Blowfish = std::make_unique<TBlowfishState>(*Source.Blowfish);
  copy.Data = Source.Data;
  return copy;
}

bool ReadLoginBlock(const TEngineHooks& Hooks, const TCryptoState& Cipher, int32_t Size,
                    std::span<const uint8_t> Block, TLoginBlock& Login) {
  if (Size < 8 || Size % 8 != 0 || Block.size() < static_cast<size_t>(Size)) return false;
  std::vector<uint8_t> plain(Block.begin(), Block.begin() + Size);
  TCryptoState cipher = CopyCipher(Cipher);
  Hooks.Decrypt(cipher, plain.data(), plain.size());
  const size_t name_length = plain[0];
  if (1 + name_length + 1 > plain.size()) return false;
  const size_t password_length = plain[1 + name_length];
  if (2 + name_length + password_length > plain.size()) return false;
  Login.UserName.assign(reinterpret_cast<const char*>(plain.data() + 1), name_length);
  Login.Password.assign(reinterpret_cast<const char*>(plain.data() + 2 + name_length), password_length);
  return true;
}

}  // namespace nimbra
