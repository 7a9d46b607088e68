// Base64 as schema values carry it: the standard alphabet with padding, a
// CR LF after every 64 characters and none at the end. Decoding accepts line
// breaks (and other blanks); anything else that is not base64 fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace market {

std::string EncodeBase64(std::string_view bytes);
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace market
