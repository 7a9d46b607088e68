// The search assistant's two conversions of a search text in the
// marketplace's keyword syntax: words that must occur, words written with a
// leading "-" that must not, and groups of alternative spellings written in
// parentheses, separated by commas.
//
// Splitting: blanks and commas separate parts outside quotes and
// parentheses; quotes stay in their part, parentheses are dropped, commas
// inside a group stay. An unbalanced quote or parenthesis runs to the end
// of the text. A group fills the first empty of the three spelling fields
// (a fourth is dropped) unless it begins with "-"; a part beginning with
// "-" goes, without it, to the exclude field; every other part to include.
// Only the characters blank, ",", '"', "(", ")" and "-" are special.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace hammerlook {

struct SearchTextParts {
  std::string include;
  std::string exclude;
  std::array<std::string, 3> spellings;
  bool operator==(const SearchTextParts&) const = default;
  bool AnyText() const;
};

// Writing TFrmSearchAssistant.SearchText.
SearchTextParts SplitSearchText(std::string_view text);
// Reading TFrmSearchAssistant.SearchText.
std::string JoinSearchText(const SearchTextParts& parts);
// Blanks and control characters off both ends (as the form trims).
std::string TrimmedText(std::string_view text);
// A spelling field as one group's inner text: blanks outside quotes become
// ",", runs of "," one.
std::string SpellingVariantsText(std::string_view field);

}  // namespace hammerlook
