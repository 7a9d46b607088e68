// The login block of a login request (both ports): the request carries its
// size S (4) and S bytes, enciphered in whole 8-byte blocks with the
// transport cipher even on a plain connection:
//
//   offset      size  field
//   0           1     N, the user name's length
//   1           N     user name
//   1 + N       1     P, the password's length
//   2 + N       P     password
//   2 + N + P   ...   zeros up to S
//
// S must be a multiple of 8, at least 8 and within the request, and each
// stated length must fit inside S; nothing past S is read. A client writes
// at most 255 characters of each text (the length is one byte) and sizes S
// from the full lengths: (name + password + 2) rounded up to 8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/codec_hooks.h"

namespace nimbra {

struct TLoginBlock {
  std::string UserName;
  std::string Password;
};

// A copy of a cipher state: every message is enciphered from a fresh chain.
TCryptoState CopyCipher(const TCryptoState& Source);

// The client's block for User and Password, enciphered with a fresh chain of
// Cipher.
std::vector<uint8_t> WriteLoginBlock(const TCodecHooks& Hooks, const TCryptoState& Cipher, std::string_view User,
                                     std::string_view Password);

// False when the block breaks the rules above; Login holds what was read.
bool ReadLoginBlock(const TCodecHooks& Hooks, const TCryptoState& Cipher, int32_t Size,
                    std::span<const uint8_t> Block, TLoginBlock& Login);

}  // namespace nimbra
