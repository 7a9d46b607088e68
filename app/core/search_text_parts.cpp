/*
 * Converts between one search text and the assistant's separate fields. SplitSearchText scans the
 * text once, collects characters into a part and passes each finished part to AddSearchPart, which
 * chooses the field. JoinSearchText normalises the fields and writes them in a fixed order:
 * include, exclude, then the spelling groups. A round trip therefore keeps the content of ordinary
 * texts but not the original order of their parts.
 */
#include "app/core/search_text_parts.h"

namespace hammerlook {
namespace {

// Collapses every run of `c` to one, in a single pass.
std::string Squeezed(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == c && !out.empty() && out.back() == c) continue;
    out += ch;
  }
  return out;
}

void AppendWord(std::string& field, const std::string& part) {
  if (!field.empty()) field += ' ';
  field += part;
}

// TFrmSearchAssistant.AddSearchPart.
void AddSearchPart(SearchTextParts& parts, const std::string& part, bool was_group) {
  // Two separators in a row, as in "a,b  c", produce an empty part, which is ignored.
  if (part.empty()) return;
  // The sign is checked before the group flag, so "-(a,b)", which arrives as "-a,b", goes to the
  // exclude field.
  const bool excluded = part.front() == '-';
  if (was_group && !excluded) {
    for (std::string& spelling : parts.spellings) {
      if (spelling.empty()) {
        spelling = part;
        return;
      }
    }
    return;
  }
  if (excluded) {
    AppendWord(parts.exclude, part.substr(1));
  } else {
    AppendWord(parts.include, part);
  }
}

// Include and exclude: trimmed, commas as blanks, single blanks.
std::string WordsText(std::string_view field) {
  std::string text = TrimmedText(field);
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  return Squeezed(text, ' ');
}

// A "-" before every character that follows a blank outside quotes.
std::string Negated(const std::string& words) {
  std::string out;
  out.reserve(words.size() * 2);
  bool in_quotes = false;
  for (size_t i = 0; i < words.size(); ++i) {
    // The first word gets no "-" here; JoinSearchText puts it in front. The test comes before the
    // quote toggle below, so an opening quote after a blank still gets its "-", while blanks
    // inside the quotes do not.
    if (i > 0 && words[i - 1] == ' ' && !in_quotes) out += '-';
    if (words[i] == '"') in_quotes = !in_quotes;
    out += words[i];
  }
  return out;
}

void AppendPart(std::string& result, const std::string& part) {
  if (!result.empty()) result += ' ';
  result += part;
}

}  // namespace

std::string TrimmedText(std::string_view text) {
  // Without the cast, bytes of "ü" and other non-ASCII characters would be negative where char is
  // signed and would be trimmed as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// Nothing is trimmed here, so a field holding only a blank counts as text.
bool SearchTextParts::AnyText() const {
  if (!include.empty() || !exclude.empty()) return true;
  for (const std::string& s : spellings) {
    if (!s.empty()) return true;
  }
  return false;
}

SearchTextParts SplitSearchText(std::string_view text) {
  const std::string t = TrimmedText(text);
  SearchTextParts parts;
  std::string part;
  bool in_quotes = false, in_group = false, group_ended = false;
  for (char c : t) {
    if (!in_quotes && !in_group && (c == ' ' || c == ',')) {
      AddSearchPart(parts, part, group_ended);
      part.clear();
    } else if (c != '(' && c != ')') {
      part += c;
    }
    if (c == '"') in_quotes = !in_quotes;
    if (c == '(') in_group = true;
    // The flag holds only for the character right after ")". In "(a)b" the "b" clears it, and "ab"
    // goes to include as an ordinary part.
    group_ended = false;
    if (c == ')') {
      group_ended = in_group;
      in_group = false;
    }
  }
  // The last part has no separator behind it and must be added here.
  AddSearchPart(parts, part, group_ended);
  return parts;
}

std::string SpellingVariantsText(std::string_view field) {
  std::string text = TrimmedText(field);
  bool in_quotes = false;
  for (char& c : text) {
    if (c == '"') in_quotes = !in_quotes;
    if (c == ' ' && !in_quotes) c = ',';
  }
  // With "a", two blanks and "b", the loop gives "a,,b" and this step "a,b".
  return Squeezed(text, ',');
}

std::string JoinSearchText(const SearchTextParts& parts) {
  std::string result = WordsText(parts.include);
  const std::string exclude = WordsText(parts.exclude);
  if (!exclude.empty()) AppendPart(result, "-" + Negated(exclude));
  for (const std::string& spelling : parts.spellings) {
    const std::string group = SpellingVariantsText(spelling);
    // A field of blanks yields an empty group and is skipped, so no "()" is written.
    if (!group.empty()) AppendPart(result, "(" + group + ")");
  }
  return result;
}

}  // namespace hammerlook
