// The one boundary between the component layer's UTF-8 and the engine's
// cp1252 bytes: names, passwords, word lists and engine texts handed to
// events pass here. A character cp1252 cannot hold, and each invalid UTF-8
// byte, becomes "?"; nothing here fails. Paths are not text: folders, backup
// and file names pass unconverted.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/cp1252.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

inline std::string ToEngineText(std::string_view Utf8) { return plat::Utf8ToCp1252(Utf8); }
inline std::string FromEngineText(std::string_view Cp1252) { return plat::Cp1252ToUtf8(Cp1252); }

// Every entry converted, objects kept; the target is cleared first.
void ToEngineList(const plat::TStrings& Utf8, plat::TStrings& Cp1252);
void FromEngineList(const plat::TStrings& Cp1252, plat::TStrings& Utf8);

}  // namespace nimbra
