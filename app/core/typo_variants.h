// The misspelling generator of the typo search: from a search text it makes
// the texts a hurried typist would produce (a letter dropped, swapped,
// doubled, a key's neighbour hit, a letter spelt as it sounds), joined into
// the marketplace's "(a,b,c)" alternative form.
//
// Everything works on code points: the text is lower-cased (umlauts too),
// the tables are looked up per code point and the 350 limit counts
// characters, so a text of emoji or one of 10,000 characters still yields a
// keyword list within the limit.
#pragma once

#include <string>
#include <string_view>

namespace hammerlook {

// The German keyboard's left and right neighbour and the sound-alike
// spelling of one lower-case character; "" when the table has no entry.
std::string LeftKeyNeighbour(char32_t ch);
std::string RightKeyNeighbour(char32_t ch);
std::string SoundAlikeSpelling(char32_t ch);

// "(v1,v2,...)" with every blank as "+"; the search passes
// include_original = false.
std::string BuildTypoVariants(std::string_view text, bool include_original);

inline constexpr std::size_t kTypoVariantsLimit = 350;

}  // namespace hammerlook
