/*
 * Builds the results of the string functions in buffers the caller owns. Sources pass through one
 * view helper that reads a null pointer as empty text, and failures pass through one helper that
 * empties the destination. Repeat and replace run in two steps: a length routine computes the
 * exact size first, and only when that size plus a terminator fits does the copying start, so the
 * copy loops carry no bounds checks of their own. Those two copy with memcpy, so their destination
 * must not overlap a source.
 */
#include "engine/util/buffer_strings.h"

#include <cstring>
#include <string_view>

namespace nimbra {
namespace {

bool Fail(char* dest, size_t dest_size) {
  if (dest_size > 0) dest[0] = 0;
  return false;
}

// Copies n bytes of src and a terminator when they fit.
bool CopyOut(const char* src, size_t n, char* dest, size_t dest_size) {
  // A length equal to the capacity already fails because the terminator needs a byte too: "abc"
  // needs a capacity of 4.
  if (n >= dest_size) return Fail(dest, dest_size);
  // memmove keeps the copy correct even when the destination overlaps the source.
  std::memmove(dest, src, n);
  dest[n] = 0;
  return true;
}

std::string_view View(const char* s) { return std::string_view(s ? s : ""); }

}  // namespace

void TrimLeadingChar(char* S, char Ch) {
  if (S == nullptr || Ch == 0) return;
  size_t skip = 0;
  while (S[skip] == Ch) ++skip;
  // The extra byte carries the terminator along with the moved text.
  if (skip > 0) std::memmove(S, S + skip, std::strlen(S + skip) + 1);
}

void StrTrimTrailing(char* S, char Ch) {
  if (S == nullptr || Ch == 0) return;
  size_t n = std::strlen(S);
  while (n > 0 && S[n - 1] == Ch) --n;
  S[n] = 0;
}

void TrimBothChar(char* S, char Ch) {
  TrimLeadingChar(S, Ch);
  StrTrimTrailing(S, Ch);
}

bool StrLeftChars(const char* Source, int64_t Count, char* Dest, size_t DestSize) {
  const std::string_view s = View(Source);
  // Non-positive counts are settled before the cast to unsigned, where -1 would turn into a huge
  // count and select the whole text.
  const size_t n = Count <= 0 ? 0 : std::min<uint64_t>(s.size(), static_cast<uint64_t>(Count));
  return CopyOut(s.data(), n, Dest, DestSize);
}

bool StrRightChars(const char* Source, int64_t Count, char* Dest, size_t DestSize) {
  const std::string_view s = View(Source);
  const size_t n = Count <= 0 ? 0 : std::min<uint64_t>(s.size(), static_cast<uint64_t>(Count));
  return CopyOut(s.data() + s.size() - n, n, Dest, DestSize);
}

bool StrRepeatedLength(const char* Source, int64_t Count, uint64_t& Length) {
  const uint64_t len = View(Source).size();
  const uint64_t times = Count <= 1 ? 1 : static_cast<uint64_t>(Count);
  // On overflow Length holds the wrapped product, so callers must test the return value before
  // using it.
  return !__builtin_mul_overflow(len, times, &Length);
}

bool StrRepeatInto(const char* Source, int64_t Count, char* Dest, size_t DestSize) {
  uint64_t total;
  if (!StrRepeatedLength(Source, Count, total) || total >= DestSize) return Fail(Dest, DestSize);
  const std::string_view s = View(Source);
  // An empty text repeated is empty however large the count: looping over
  // the count would hang on REPEAT('', 10000000000).
  const int64_t times = Count <= 1 || s.empty() ? 1 : Count;
  char* out = Dest;
  // The size check above covers every round, so out can advance unchecked and ends exactly on the
  // terminator's place.
  for (int64_t i = 0; i < times; ++i, out += s.size()) std::memcpy(out, s.data(), s.size());
  *out = 0;
  return true;
}

int64_t StrPosition(const char* SubStr, const char* S) {
  const std::string_view sub = View(SubStr), s = View(S);
  if (sub.empty() || s.empty()) return 0;
  const size_t at = s.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

int64_t StrOccurrences(const char* SubStr, const char* S) {
  const std::string_view sub = View(SubStr), s = View(S);
  if (sub.empty()) return 0;
  int64_t count = 0;
  // Resuming behind the whole match keeps matches apart: "aa" in "aaaaa" is found at 0 and 2, then
  // the search from 4 fails, giving 2.
  for (size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size()))
    ++count;
  return count;
}

bool StrReplacedLength(const char* Old, const char* New, const char* S, uint64_t& Length) {
  const std::string_view old_text = View(Old), new_text = View(New), s = View(S);
  if (old_text.empty() || old_text == new_text) {
    Length = s.size();
    return true;
  }
  const auto occurrences = static_cast<uint64_t>(StrOccurrences(Old, S));
  // Matches never overlap, so their total length cannot exceed s.size() and the subtraction cannot
  // wrap. For "a" to "xyz" in "banana", 3 bytes are kept and 9 added, giving 12.
  const uint64_t kept = s.size() - occurrences * old_text.size();
  uint64_t added;
  if (__builtin_mul_overflow(occurrences, static_cast<uint64_t>(new_text.size()), &added)) return false;
  return !__builtin_add_overflow(kept, added, &Length);
}

bool StrReplaceAll(const char* Old, const char* New, const char* S, char* Dest, size_t DestSize) {
  uint64_t total;
  if (!StrReplacedLength(Old, New, S, total) || total >= DestSize) return Fail(Dest, DestSize);
  const std::string_view old_text = View(Old), new_text = View(New), s = View(S);
  // This must be the same condition as in StrReplacedLength, or total would describe a different
  // result than the one written.
  if (old_text.empty() || old_text == new_text) return CopyOut(s.data(), s.size(), Dest, DestSize);
  char* out = Dest;
  size_t from = 0;
  for (size_t at = s.find(old_text); at != std::string_view::npos;
       from = at + old_text.size(), at = s.find(old_text, from)) {
    std::memcpy(out, s.data() + from, at - from);
    out += at - from;
    std::memcpy(out, new_text.data(), new_text.size());
    out += new_text.size();
  }
  // Copies what follows the last match, or the whole text when there was none, since from is then
  // still 0.
  std::memcpy(out, s.data() + from, s.size() - from);
  out[s.size() - from] = 0;
  return true;
}

}  // namespace nimbra
