#include "app/core/mail_links.h"

#include <algorithm>
#include <unordered_set>

#include "app/core/item_numbers.h"

namespace hammerlook {
namespace {

constexpr std::string_view kViewItem = "VIEWITEM";
constexpr std::string_view kItemKey = "item=";
constexpr std::string_view kAmpEntity = "&amp;";
constexpr char kLineFeed = 10;

bool IsLinkChar(unsigned char c) {
  return c == '&' || c == '.' || c == '/' || (c >= '0' && c <= ':') || c == ';' || c == '=' || c == '?' ||
         (c >= 'A' && c <= 'Z') || c == '\\' || (c >= 'a' && c <= 'z');
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `needle` (upper case) starts at `at`, letters compared in any case.
bool MatchesUpper(std::string_view text, size_t at, std::string_view needle) {
  if (at + needle.size() > text.size()) return false;
  for (size_t i = 0; i < needle.size(); ++i) {
    if (Upper(text[at + i]) != needle[i]) return false;
  }
  return true;
}

// The position after the blanks that follow `at` on its line; npos when the
// line ends (or the text does) before anything else.
size_t SkipLeadingBlanks(std::string_view text, size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ') {
    if (text[at] == kLineFeed) return std::string_view::npos;
    ++at;
  }
  return at < text.size() ? at : std::string_view::npos;
}

size_t RunEnd(std::string_view text, size_t begin) {
  while (begin < text.size() && IsLinkChar(static_cast<unsigned char>(text[begin]))) ++begin;
  return begin;
}

std::string ReadAmpEntities(std::string_view link) {
  std::string out;
  out.reserve(link.size());
  for (size_t i = 0; i < link.size();) {
    if (link[i] == '&' && MatchesUpper(link, i, "&AMP;")) {
      out += '&';
      i += kAmpEntity.size();
    } else {
      out += link[i++];
    }
  }
  return out;
}

// The next occurrence of a needle at or after a position that only ever
// grows: a search resumes where the last one left off, so all searches
// together read the text once.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle, bool any_case)
      : text_(text), needle_(needle), any_case_(any_case) {}

  size_t At(size_t from) {
    if (searched_ && from >= from_ && (found_ == std::string_view::npos || found_ >= from)) return found_;
    from_ = from;
    searched_ = true;
    found_ = any_case_ ? FindUpper(from) : text_.find(needle_, from);
    return found_;
  }

 private:
  size_t FindUpper(size_t from) const {
    for (size_t at = from; at + needle_.size() <= text_.size(); ++at) {
      if (MatchesUpper(text_, at, needle_)) return at;
    }
    return std::string_view::npos;
  }

  std::string_view text_, needle_;
  bool any_case_;
  bool searched_ = false;
  size_t from_ = 0, found_ = std::string_view::npos;
};

struct LinkSpan {
  size_t begin = 0, end = 0;
  bool Empty() const { return begin == end; }
};

// The links of the prefix occurrences in text order. Links of occurrences
// inside one run share its end, which is found once.
class LinkWalker {
 public:
  explicit LinkWalker(std::string_view text) : text_(text) {}

  // The next occurrence of "http://" or "https://"; false when none is left.
  bool Next(LinkSpan& link) {
    size_t at = text_.find("http", next_);
    while (at != std::string_view::npos) {
      size_t after = 0;
      if (text_.compare(at + 4, 3, "://") == 0) after = at + 7;
      if (text_.compare(at + 4, 4, "s://") == 0) after = at + 8;
      if (after != 0) {
        next_ = at + 1;
        link = SpanAfter(after);
        return true;
      }
      at = text_.find("http", at + 1);
    }
    next_ = text_.size();
    return false;
  }

 private:
  LinkSpan SpanAfter(size_t after) {
    const size_t begin = SkipLeadingBlanks(text_, after);
    if (begin == std::string_view::npos) return {after, after};
    if (!(begin >= run_.begin && begin < run_.end)) run_ = {begin, RunEnd(text_, begin)};
    return {begin, run_.end};
  }

  std::string_view text_;
  size_t next_ = 0;
  LinkSpan run_;
};

}  // namespace

std::string ExtractUrlAfter(std::string_view text, std::string_view prefix) {
  const size_t at = prefix.empty() ? std::string_view::npos : text.find(prefix);
  if (at == std::string_view::npos) return {};
  const size_t begin = SkipLeadingBlanks(text, at + prefix.size());
  if (begin == std::string_view::npos) return {};
  return ReadAmpEntities(text.substr(begin, RunEnd(text, begin) - begin));
}

// The checks run on the raw link: "&amp;" can neither make nor break
// "VIEWITEM" or "item=", and begins with the "&" that ends a number.
MailItemScan ScanMailForItemIds(std::string_view text) {
  MailItemScan scan;
  LinkWalker links(text);
  ForwardFinder view_item(text, kViewItem, true), item_key(text, kItemKey, false), amp(text, "&", false);
  std::unordered_set<std::string> seen;
  size_t last_key = std::string_view::npos;
  LinkSpan link;
  while (links.Next(link)) {
    scan.any_link = true;
    if (link.Empty()) break;
    const size_t view = view_item.At(link.begin);
    if (view == std::string_view::npos || view + kViewItem.size() > link.end) continue;
    const size_t key = item_key.At(link.begin);
    if (key == std::string_view::npos || key + kItemKey.size() > link.end || key == last_key) continue;
    last_key = key;
    const size_t value = key + kItemKey.size();
    const size_t value_end = std::min(amp.At(value), link.end);
    std::optional<std::string> id = CanonicalItemId(text.substr(value, value_end - value));
    if (id && seen.insert(*id).second) scan.candidates.push_back(std::move(*id));
  }
  return scan;
}

}  // namespace hammerlook
