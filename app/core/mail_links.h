// The article links of an e-mail copied to the clipboard: every "http://"
// or "https://" link whose text holds "VIEWITEM" (any case) and "item="
// names the article after "item=" up to the next "&".
//
// A link is what follows the prefix on its line: leading blanks skipped,
// then the longest run of the characters "&", ".", "/", "0"-"9", ":", ";",
// "=", "?", "A"-"Z", "\", "a"-"z" (so "-", "_", "%", "#", blanks and line
// ends end it), with every "&amp;" (any case) read as "&". A link on the
// last line runs to the end of the text. The scan walks the occurrences of
// both prefixes once, in text order, and stops at the first one that gives
// an empty link; its cost is linear in the text, however many links it
// holds or how long they are. Bytes are bytes: invalid UTF-8 and control
// characters only end a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hammerlook {

// The link after the first occurrence of `prefix` (rules above); "" when
// the prefix does not occur or the link is empty.
std::string ExtractUrlAfter(std::string_view text, std::string_view prefix);

struct MailItemScan {
  bool any_link = false;  // the text holds "http://" or "https://"
  // Valid item numbers (CanonicalItemId) in the order they first occur,
  // each once; "item=" values that are no item number are skipped.
  std::vector<std::string> candidates;
};
MailItemScan ScanMailForItemIds(std::string_view text);

}  // namespace hammerlook
