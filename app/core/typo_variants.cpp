/*
 * Generates misspellings of a search text and packs them into one bracketed list.
 * BuildTypoVariants decodes, lower-cases and trims the text, then runs four generators over it,
 * which all feed one VariantList that drops duplicates. Join finally writes the variants in order
 * of arrival until the limit leaves no room. The order of the generators therefore decides which
 * variants survive for longer texts.
 */
#include "app/core/typo_variants.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/rtl/utf8.h"

namespace hammerlook {
namespace {

using Text = std::u32string;

// The replacement is UTF-8 text, not a single code point, because a sound-alike can be two
// letters, such as "ie" for i.
struct Entry {
  char32_t from;
  const char* to;
};

// The first keys of the rows, 1, q, a and y, have no left neighbour and so no entry.
constexpr Entry kLeft[] = {
    {U'0', "9"}, {U'2', "1"}, {U'3', "2"}, {U'4', "3"}, {U'5', "4"}, {U'6', "5"}, {U'7', "6"},
    {U'8', "7"}, {U'9', "8"}, {U'b', "v"}, {U'c', "x"}, {U'd', "s"}, {U'e', "w"}, {U'f', "d"},
    {U'g', "f"}, {U'h', "g"}, {U'i', "u"}, {U'j', "h"}, {U'k', "j"}, {U'l', "k"}, {U'm', "n"},
    {U'n', "b"}, {U'o', "i"}, {U'p', "o"}, {U'r', "e"}, {U's', "a"}, {U't', "r"}, {U'u', "z"},
    {U'v', "c"}, {U'w', "q"}, {U'x', "y"}, {U'z', "t"}, {U'ä', "ö"}, {U'ö', "l"}, {U'ü', "p"},
};
// Here 0, ü, ä and m have no entry, as the last keys of their rows in these tables.
constexpr Entry kRight[] = {
    {U'1', "2"}, {U'2', "3"}, {U'3', "4"}, {U'4', "5"}, {U'5', "6"}, {U'6', "7"}, {U'7', "8"},
    {U'8', "9"}, {U'9', "0"}, {U'a', "s"}, {U'b', "n"}, {U'c', "v"}, {U'd', "f"}, {U'e', "r"},
    {U'f', "g"}, {U'g', "h"}, {U'h', "j"}, {U'i', "o"}, {U'j', "k"}, {U'k', "l"}, {U'l', "ö"},
    {U'n', "m"}, {U'o', "p"}, {U'p', "ü"}, {U'q', "w"}, {U'r', "t"}, {U's', "d"}, {U't', "z"},
    {U'u', "i"}, {U'v', "b"}, {U'w', "e"}, {U'x', "c"}, {U'y', "x"}, {U'z', "u"}, {U'ö', "ä"},
};
// Not every pair works both ways: y becomes i, but i becomes "ie".
constexpr Entry kSound[] = {
    {U'b', "p"}, {U'c', "k"}, {U'd', "t"}, {U'f', "v"}, {U'g', "k"}, {U'i', "ie"},
    {U'j', "i"}, {U'k', "ck"}, {U'p', "b"}, {U't', "d"}, {U'v', "f"}, {U'y', "i"},
};

template <size_t N>
std::string Find(const Entry (&table)[N], char32_t ch) {
  for (const Entry& e : table) {
    if (e.from == ch) return e.to;
  }
  return {};
}

// Lower case for ASCII and the Latin-1 letters (Ä, Ö, Ü and their kin).
char32_t Lower(char32_t ch) {
  if (ch >= U'A' && ch <= U'Z') return ch + 32;
  // 0xD7 is the multiplication sign, which sits among the capital letters and has no lower case.
  if (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) return ch + 32;
  return ch;
}

Text Decode(std::string_view text) {
  Text out;
  for (size_t pos = 0; pos < text.size();) {
    // The loop has no step of its own; NextUtf8CodePoint moves pos. Input it cannot decode becomes
    // U+FFFD.
    out.push_back(plat::NextUtf8CodePoint(text, pos).value_or(U'\uFFFD'));
  }
  return out;
}

std::string Encode(const Text& text) {
  std::string out;
  for (char32_t ch : text) plat::AppendUtf8(out, ch);
  return out;
}

Text LowerTrimmed(std::string_view text) {
  Text s = Decode(text);
  for (char32_t& ch : s) ch = Lower(ch);
  // Control characters such as tabs are trimmed as well, since they sort below the blank.
  size_t first = 0, last = s.size();
  while (first < last && s[first] <= U' ') ++first;
  while (last > first && s[last - 1] <= U' ') --last;
  return s.substr(first, last - first);
}

// The variants in order of first arrival, each once, never empty.
class VariantList {
 public:
  // A variant too long to ever join the result is left out: it would only be
  // skipped there, and keeping it would make long texts cost quadratic time.
  void Add(Text variant) {
    // The 1 is the opening bracket that Join starts with, so the longest variant kept has 348
    // characters.
    if (variant.empty() || variant.size() + 1 >= kTypoVariantsLimit) return;
    // The set takes a copy, so the variant can still be moved into the list afterwards. Dropping
    // either l of "hallo" gives "halo", which is listed once.
    if (!seen_.insert(variant).second) return;
    list_.push_back(std::move(variant));
  }
  const std::vector<Text>& List() const { return list_; }

 private:
  std::vector<Text> list_;
  std::unordered_set<Text> seen_;
};

// Needs i < s.size(). At the last character the tail is simply empty.
Text Replaced(const Text& s, size_t i, const std::string& by) {
  return s.substr(0, i) + Decode(by) + s.substr(i + 1);
}

// For "rad" the first letter gives "ad" (dropped), "ard" (swapped) and "rrad" (doubled). A blank
// is skipped as a starting point, but the letter before it can still swap with it.
void TypingSlips(const Text& s, VariantList& v) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U' ') continue;
    v.Add(s.substr(0, i) + s.substr(i + 1));
    if (i + 1 < s.size()) {
      Text swapped = s;
      std::swap(swapped[i], swapped[i + 1]);
      v.Add(std::move(swapped));
    }
    v.Add(s.substr(0, i + 1) + s.substr(i));
  }
}

void KeyNeighbours(const Text& s, VariantList& v) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U' ') continue;
    // The right neighbour comes first, so "rad" gives "tad" before "ead".
    for (const std::string& by : {RightKeyNeighbour(s[i]), LeftKeyNeighbour(s[i])}) {
      if (!by.empty()) v.Add(Replaced(s, i, by));
    }
  }
}

// Copies a letter over its neighbour in both directions, keeping the length: the first pair of
// "rad" gives "rrd" and "aad".
void NeighbourCopies(const Text& s, VariantList& v) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == U' ') continue;
    Text a = s, b = s;
    a[i + 1] = s[i];
    b[i] = s[i + 1];
    v.Add(std::move(a));
    v.Add(std::move(b));
  }
}

// In "rad" only d has an entry, which gives "rat".
void SoundAlikes(const Text& s, VariantList& v) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U' ') continue;
    const std::string by = SoundAlikeSpelling(s[i]);
    if (!by.empty()) v.Add(Replaced(s, i, by));
  }
}

std::string Join(const std::vector<Text>& variants) {
  Text result = U"(";
  for (size_t i = 0; i < variants.size(); ++i) {
    // Skips instead of stopping, because a later, shorter variant may still fit.
    if (result.size() + variants[i].size() >= kTypoVariantsLimit) continue;
    result += variants[i];
    if (i + 1 < variants.size()) result += U',';
  }
  // When the last variants were skipped, the comma written after the last one that fitted is still
  // there.
  if (result.size() > 1 && result.back() == U',') result.pop_back();
  result += U')';
  // Done only at the end, because the generators recognise blanks by U' '.
  for (char32_t& ch : result) {
    if (ch == U' ') ch = U'+';
  }
  return Encode(result);
}

}  // namespace

std::string LeftKeyNeighbour(char32_t ch) { return Find(kLeft, ch); }
std::string RightKeyNeighbour(char32_t ch) { return Find(kRight, ch); }
std::string SoundAlikeSpelling(char32_t ch) { return Find(kSound, ch); }

std::string BuildTypoVariants(std::string_view text, bool include_original) {
  const Text s = LowerTrimmed(text);
  VariantList v;
  // Dropping one letter still leaves at least 350 characters, so the result would be "()" anyway.
  // Returning here avoids building thousands of long copies first.
  if (s.size() > kTypoVariantsLimit) return Join(v.List());  // every variant is too long
  // Added before the generators run, so the original comes first in the list.
  if (include_original) v.Add(s);
  TypingSlips(s, v);
  KeyNeighbours(s, v);
  NeighbourCopies(s, v);
  SoundAlikes(s, v);
  return Join(v.List());
}

}  // namespace hammerlook
