/*
 * Checks both matchers with fixed tables and against slower models of the same rules written here.
 * ReferenceLike turns a LIKE pattern into tokens and fills a full table from the ends, while
 * ReferenceWildcard recurses over the two texts. The random tests draw short strings from tiny
 * alphabets with fixed seeds, so wildcards and escapes come up often and a failure repeats on the
 * next run. The models compare characters with the same functions as the matchers, so agreement
 * proves the matching logic and not the comparison.
 */
#include "engine/util/pattern_match.h"

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/cp1252.h"

namespace nimbra {
namespace {

// Locale 0 is used throughout, where case counts, so "abc" fails against "A%". With '%' itself as
// the escape, "%%" is one literal percent: it matches "%" and not "x".
TEST(LikeMatchTest, Cases) {
  struct Case {
    const char *value, *pattern;
    char escape;
    bool expected;
  } cases[] = {
      {"ba", "%a", 0, true},       {"bab", "%a", 0, false},     {"a", "a%", 0, true},
      {"", "%", 0, true},          {"", "_", 0, false},         {"10%", "10\\%", '\\', true},
      {"100", "10\\%", '\\', false}, {"abc", "A%", 0, false},   {"a", "a%%", 0, true},
      {"", "%%", 0, true},         {"abc", "a%%c", 0, true},    {"abc", "a_c", 0, true},
      {"ac", "a_c", 0, false},     {"a_c", "a\\_c", '\\', true}, {"abc", "a\\_c", '\\', false},
      {"a%", "a\\%%", '\\', true},  {"a", "a\\%%", '\\', false}, {"ab", "a\\", '\\', false},
      {"a\\", "a\\\\", '\\', true}, {"", "", 0, true},          {"a", "", 0, false},
      {"mississippi", "%iss%ppi", 0, true}, {"abcabd", "%ab_", 0, true},
      {"%", "%%", '%', true},       {"x", "%%", '%', false},     {"aXb", "a%b", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LikeMatch(0, c.value, c.pattern, c.escape), c.expected)
        << "'" << c.value << "' LIKE '" << c.pattern << "'";
}

TEST(LikeMatchTest, IcuLocaleIgnoresAccentsNotCase) {
  // The matcher steps byte by byte, so the text must be cp1252, where the accented letter is one
  // byte. In UTF-8 it would be two, and "_" would take only half of it.
  const std::string value = plat::Utf8ToCp1252("Café");
  // The capital C is what fails here; "_" would accept the last letter.
  EXPECT_TRUE(LikeMatch(0x0407, value.c_str(), "caf_", 0) == false);
  EXPECT_TRUE(LikeMatch(0x0407, value.c_str(), "Cafe", 0));
  EXPECT_FALSE(LikeMatch(0, value.c_str(), "Cafe", 0));
}

// A plain dynamic-programming LIKE to check the one-backtrack matcher against.
bool ReferenceLike(LCID id, const std::string& v, const std::string& p, char esc) {
  // Escapes are resolved while the tokens are built, so the table loop sees an escaped character
  // as a plain kLiteral.
  struct Token {
    enum { kLiteral, kOne, kAny, kNever } kind;
    char c;
  };
  std::vector<Token> tokens;
  for (size_t i = 0; i < p.size(); ++i) {
    // The escape is tested before the wildcards, so a '%' or '_' used as the escape loses its
    // wildcard meaning.
    if (esc != 0 && p[i] == esc) {
      if (i + 1 < p.size()) tokens.push_back({Token::kLiteral, p[++i]});
      else tokens.push_back({Token::kNever, 0});
    } else if (p[i] == '%') {
      tokens.push_back({Token::kAny, 0});
    } else if (p[i] == '_') {
      tokens.push_back({Token::kOne, 0});
    } else {
      tokens.push_back({Token::kLiteral, p[i]});
    }
  }
  const size_t n = v.size(), m = tokens.size();
  // ok[i][j] tells whether the value from i matches the tokens from j. The extra row and column
  // stand for an empty rest.
  std::vector<std::vector<bool>> ok(n + 1, std::vector<bool>(m + 1));
  // For i < n the last column stays false: spent tokens cannot match leftover characters.
  ok[n][m] = true;
  // Both loops run backwards because a cell reads its neighbours at i + 1 and j + 1.
  for (size_t i = n + 1; i-- > 0;)
    for (size_t j = m; j-- > 0;) {
      const Token& t = tokens[j];
      // kAny takes nothing (j + 1) or one character and stays (i + 1). It comes before the i == n
      // test because it can match an empty rest; the later branches rely on that test before they
      // read v[i].
      if (t.kind == Token::kAny) ok[i][j] = ok[i][j + 1] || (i < n && ok[i + 1][j]);
      else if (i == n || t.kind == Token::kNever) ok[i][j] = false;
      else if (t.kind == Token::kOne) ok[i][j] = ok[i + 1][j + 1];
      else ok[i][j] = CompareLocaleChars(id, v[i], t.c) == 0 && ok[i + 1][j + 1];
    }
  return ok[0][0];
}

TEST(LikeMatchTest, AgreesWithReferenceOnRandomInput) {
  std::mt19937 rng(42);
  const std::string value_chars = plat::Utf8ToCp1252("abAá");
  const std::string pattern_chars = plat::Utf8ToCp1252("ab%_\\Aá");
  auto random = [&](const std::string& alphabet, int max) {
    // The length runs from 0 to max inclusive, so empty values and patterns occur too.
    std::string s(rng() % (max + 1), ' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (LCID id : {0u, 0x0407u}) {
    for (int i = 0; i < 4000; ++i) {
      const std::string v = random(value_chars, 7), p = random(pattern_chars, 6);
      // Odd rounds use the backslash as the escape; in even rounds it is an ordinary pattern
      // character.
      const char esc = i % 2 ? '\\' : 0;
      ASSERT_EQ(LikeMatch(id, v.c_str(), p.c_str(), esc), ReferenceLike(id, v, p, esc))
          << "locale " << id << " '" << v << "' LIKE '" << p << "' esc " << int(esc);
    }
  }
}

// When the value is used up, only a rest of exactly one Any still matches: "a" fits "a*", but not
// "a**", whose rest is "**". "?" is an ordinary character, and bytes E4 and C4 are equal through
// the locale-0 case table when case is ignored.
TEST(WildcardMatchTest, Cases) {
  struct Case {
    std::string value, pattern;
    bool sql;
    std::string escape;
    bool case_sensitive, expected;
  } cases[] = {
      {"192.168.1.20", "192.168.*", false, "", false, true},
      {"ADMIN", "admin", false, "", false, true},
      {"ADMIN", "admin", false, "", true, false},
      {"", "*", false, "", false, true},
      {"", "**", false, "", false, false},
      {"a", "a**", false, "", false, false},
      {"a", "a*", false, "", false, true},
      {"abc", "a?c", false, "", false, false},
      {"a?c", "a?c", false, "", false, true},
      {"abc", "a_c", true, "", false, true},
      {"abc", "a%", true, "", false, true},
      {"a*c", "a\\*c", false, "\\", false, true},
      {"abc", "a\\*c", false, "\\", false, false},
      {"x", "", false, "", false, false},
      {"", "", false, "", false, true},
      {"\xE4rger", "\xC4*", false, "", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WildcardMatch(c.value, c.pattern, c.sql, c.escape, c.case_sensitive), c.expected)
        << "'" << c.value << "' ~ '" << c.pattern << "'";
}

// The matcher's rules written as the plain recursion, for short inputs.
bool ReferenceWildcard(std::string_view v, std::string_view p, bool sql, char esc, bool cs) {
  const char any = sql ? '%' : '*';
  auto same = [&](char a, char b) {
    return cs ? a == b : UpperCaseByte(0, static_cast<unsigned char>(a)) == UpperCaseByte(0, static_cast<unsigned char>(b));
  };
  // This must precede the empty-value test, or "*" would not match "".
  if (p.size() == 1 && p[0] == any) return true;
  if (v.empty()) return p.empty();
  if (p.empty()) return false;
  // An escape that is the last pattern character falls through to the later tests, unlike in
  // LikeMatch, where it matches nothing.
  if (esc != 0 && p[0] == esc && p.size() >= 2)
    return same(p[1], v[0]) && ReferenceWildcard(v.substr(1), p.substr(2), sql, esc, cs);
  // Two calls for each Any make the time grow exponentially with length, so callers must keep both
  // texts short.
  if (p[0] == any)
    return ReferenceWildcard(v, p.substr(1), sql, esc, cs) || ReferenceWildcard(v.substr(1), p, sql, esc, cs);
  if (sql && p[0] == '_') return ReferenceWildcard(v.substr(1), p.substr(1), sql, esc, cs);
  return same(p[0], v[0]) && ReferenceWildcard(v.substr(1), p.substr(1), sql, esc, cs);
}

TEST(WildcardMatchTest, AgreesWithTheRecursionOnRandomInput) {
  std::mt19937 rng(7);
  auto random = [&](const std::string& alphabet, int max) {
    std::string s(rng() % (max + 1), ' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 5000; ++i) {
    // The periods 2, 3 and 5 share no factor, so each run of 30 rounds covers all eight
    // combinations of sql, cs and escape.
    const bool sql = i % 2, cs = i % 3 == 0;
    const std::string escape = i % 5 == 0 ? "\\" : "";
    // Values contain both '%' and '*', so the wildcard of the other mode can match as an ordinary
    // character.
    const std::string v = random("abA_%*", 6), p = random("abA_%*\\", 6);
    ASSERT_EQ(WildcardMatch(v, p, sql, escape, cs), ReferenceWildcard(v, p, sql, escape.empty() ? 0 : '\\', cs))
        << "'" << v << "' ~ '" << p << "' sql " << sql << " cs " << cs << " esc '" << escape << "'";
  }
}

// Thirty stars against 60 equal letters with no final b would send a plain recursion through an
// exponential number of splits. The table needs 61 rows of 62 cells, 3782 steps.
TEST(WildcardMatchTest, RepeatedStarsFinish) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(WildcardMatch(std::string(60, 'a'), pattern, false, "", true));
  EXPECT_TRUE(WildcardMatch(std::string(60, 'a') + "b", pattern, false, "", true));
}

}  // namespace
}  // namespace nimbra
