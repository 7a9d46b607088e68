// SQL string literals and the character classes of the tokenizer.
//
// Text is cp1252 bytes. Bytes 128..254 are identifier characters; 255 is
// not. Nothing here raises.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// The SQL literal for Text: quotes doubled, control characters written as
// +#13 between literal pieces. "a\r\nb" gives 'a'+#13+#10+'b', "" gives ''.
std::string QuotedSQLStr(std::string_view Text);

// Doubled QuoteChar pairs made single ('\'' or '"'; any other QuoteChar makes
// pairs of either single). The ends of Text are not unquoted.
std::string UndoubleQuotes(char QuoteChar, std::string_view Text);

// Text without any carriage return or line feed.
std::string RemoveLineBreaks(std::string_view Text);

inline bool IsDigit(char Ch) { return Ch >= '0' && Ch <= '9'; }
inline bool IsIdentStartChar(char Ch) {
  const auto c = static_cast<unsigned char>(Ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
inline bool IsIdentChar(char Ch) { return IsIdentStartChar(Ch) || IsDigit(Ch); }
inline bool IsIdentSpecialChar(char Ch) { return Ch == '!' || Ch == '$' || Ch == '@'; }
inline bool IsSymbolChar(char Ch) {
  return std::string_view("*+,-./:;<=>\\`").find(Ch) != std::string_view::npos && Ch != 0;
}

}  // namespace nimbra
