#include "engine/util/sql_text.h"

namespace nimbra {

std::string QuotedSQLStr(std::string_view Text) {
  std::string out = "'";
  bool outside = false;
  for (char c : Text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32) {
      if (!outside) out += '\'';
      out += "+#" + std::to_string(code);
      outside = true;
      continue;
    }
    if (outside) out += "+'";
    if (c == '\'') out += '\'';
    out += c;
    outside = false;
  }
  if (!outside) out += '\'';
  return out;
}

std::string UndoubleQuotes(char QuoteChar, std::string_view Text) {
  const bool either = QuoteChar != '\'' && QuoteChar != '"';
  auto is_quote = [&](char c) { return either ? (c == '\'' || c == '"') : c == QuoteChar; };
  std::string s(Text);
  // From the last character back to the second: a pair of the same quote
  // loses its later character and the pair is stepped over.
  for (size_t i = s.size(); i >= 2;) {
    if (is_quote(s[i - 1]) && s[i - 2] == s[i - 1]) {
      s.erase(i - 1, 1);
      i -= 2;
    } else {
      i -= 1;
    }
  }
  return s;
}

std::string RemoveLineBreaks(std::string_view Text) {
  std::string s;
  s.reserve(Text.size());
  for (char c : Text)
    if (c != '\r' && c != '\n') s += c;
  return s;
}

}  // namespace nimbra
