// GUIDs: random (version 4) creation and the braced text form.
//
// Text form: 38 characters, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case
// hexadecimal: D1 as 8 digits, D2 and D3 as 4, then D4[0..1] and D4[2..7] as
// two digits per byte. The parser also accepts lower-case digits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// A new random GUID (version 4, RFC 4122 variant) from the kernel's random
// source. Raises plat::Exception if the random source fails.
TGUID CreateGUID();

std::string GUIDToString(const TGUID& guid);

// Parses the braced text form; raises EConvertError naming the text when it is
// not exactly that form.
TGUID StringToGUID(std::string_view text);

}  // namespace plat
