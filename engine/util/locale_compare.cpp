/*
 * Compares and case-maps cp1252 text for a numbered locale. Locale 0 works byte by byte through
 * compile-time tables; other identifiers lead through FindLocale to an object that opens two ICU
 * collators and derives four byte tables on first use. Strings are decoded to UTF-16 and collated,
 * while single bytes and case mapping go through the tables. If a locale is unknown or its
 * collators do not open, string comparisons return -2, single-byte calls fall back to byte order
 * or locale 0's tables, and in-place mapping leaves the text alone.
 */
#include "engine/util/locale_compare.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "engine/util/locale_catalog.h"
#include "platform/rtl/cp1252.h"

namespace nimbra {
namespace {

using ByteTable = std::array<uint8_t, 256>;

// Locale 0: ASCII letters, the Latin-1 letters 0xE0-0xFE (not 0xF7, the
// division sign) and the four cp1252 pairs Š/š, Œ/œ, Ž/ž, Ÿ/ÿ. ß, µ and ƒ have
// no single-byte capital and stay.
constexpr ByteTable MakeLocale0Upper() {
  ByteTable t{};
  for (int c = 0; c < 256; ++c) {
    int u = c;
    // The capital lies 0x20 lower: 0xE9 becomes 0xC9. 0xFF stays out of the range because its
    // capital is 0x9F, not 0xDF.
    if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) u = c - 0x20;
    if (c == 0x9A) u = 0x8A;
    if (c == 0x9C) u = 0x8C;
    if (c == 0x9E) u = 0x8E;
    if (c == 0xFF) u = 0x9F;
    t[c] = static_cast<uint8_t>(u);
  }
  return t;
}

// Starts from the identity and points each capital back at its small letter: upper[0x61] is 0x41,
// so t[0x41] becomes 0x61. This needs at most one small letter per capital, since a later one
// would overwrite the earlier.
constexpr ByteTable InvertCase(const ByteTable& upper) {
  ByteTable t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 256; ++c)
    if (upper[c] != c) t[upper[c]] = static_cast<uint8_t>(c);
  return t;
}

constexpr ByteTable kLocale0Upper = MakeLocale0Upper();
constexpr ByteTable kLocale0Lower = InvertCase(kLocale0Upper);

constexpr ByteTable MakeIdentity() {
  ByteTable t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
  return t;
}
constexpr ByteTable kIdentity = MakeIdentity();

int Sign(int v) { return (v > 0) - (v < 0); }

// Decodes cp1252 bytes into UTF-16; every cp1252 character is one BMP unit.
class Utf16Text {
 public:
  Utf16Text(const char* s, size_t n) : size_(n) {
    // Up to 256 characters need no allocation. data_ may then point into the object itself, so the
    // object must stay where it was built.
    UChar* out = n <= kInline ? inline_ : (heap_ = std::make_unique<UChar[]>(n)).get();
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<UChar>(plat::Cp1252ToCodePoint(static_cast<unsigned char>(s[i])));
    data_ = out;
  }
  const UChar* data() const { return data_; }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  static constexpr size_t kInline = 256;
  UChar inline_[kInline];
  std::unique_ptr<UChar[]> heap_;
  const UChar* data_ = nullptr;
  size_t size_;
};

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

CollatorPtr OpenCollator(const std::string& name, bool case_level) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr c(ucol_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  // Primary strength ignores accents; the case level adds back case alone. Non-ignorable handling
  // makes spaces and punctuation count as characters. ICU calls do nothing once status holds a
  // failure, so one check after the three is enough.
  ucol_setAttribute(c.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(c.get(), UCOL_CASE_LEVEL, case_level ? UCOL_ON : UCOL_OFF, &status);
  ucol_setAttribute(c.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

int Collate(const UCollator* collator, const char* a, size_t an, const char* b, size_t bn) {
  Utf16Text ua(a, an), ub(b, bn);
  return Sign(ucol_strcoll(collator, ua.data(), ua.size(), ub.data(), ub.size()));
}

// One byte through ICU's full case mapping; kept when the result is not a
// single cp1252 character.
uint8_t MapByte(const std::string& locale, uint8_t c, bool upper) {
  UChar in = static_cast<UChar>(plat::Cp1252ToCodePoint(c));
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = upper ? u_strToUpper(out, 8, &in, 1, locale.c_str(), &status)
                          : u_strToLower(out, 8, &in, 1, locale.c_str(), &status);
  // A longer result keeps the byte: ß has the capital form "SS", two units, so it maps to itself.
  if (U_FAILURE(status) || n != 1) return c;
  auto byte = plat::CodePointToCp1252(out[0]);
  return byte ? *byte : c;
}

// Everything one ICU locale needs, built once on first use.
class IcuLocale {
 public:
  const UCollator* Collator(bool ignore_case) {
    Build();
    return ignore_case ? nocase_.get() : case_.get();
  }
  const ByteTable& Rank() { return Build(), rank_; }
  const ByteTable& CharMap() { return Build(), char_map_; }
  const ByteTable& Upper() { return Build(), upper_; }
  const ByteTable& Lower() { return Build(), lower_; }
  bool Usable() { return Build(), case_ != nullptr && nocase_ != nullptr; }

  // Must run before any accessor, because the build reads the entry.
  void SetEntry(const TIcuLocaleEntry* entry) { entry_ = entry; }

 private:
  void Build() {
    // Threads that arrive during the first build wait for it, so none sees half-filled tables.
    std::call_once(once_, [this] { BuildNow(); });
  }

  void BuildNow() {
    // Identity tables come first, so they hold defined values even if a collator fails to open and
    // the build stops early.
    upper_ = kIdentity;
    lower_ = kIdentity;
    rank_ = kIdentity;
    char_map_ = kIdentity;
    case_ = OpenCollator(entry_->IcuName, true);
    nocase_ = OpenCollator(entry_->IcuName, false);
    if (!case_ || !nocase_) return;
    BuildRanks();
    for (int c = 0; c < 256; ++c) {
      upper_[c] = MapByte(entry_->IcuName, static_cast<uint8_t>(c), true);
      lower_[c] = MapByte(entry_->IcuName, static_cast<uint8_t>(c), false);
    }
  }

  // Sorts the 256 bytes with the case-sensitive collator and derives two tables: a rank per byte,
  // for comparing without ICU, and the bytes listed in collation order.
  void BuildRanks() {
    auto compare = [this](int a, int b) {
      const char ca = static_cast<char>(a), cb = static_cast<char>(b);
      return Collate(case_.get(), &ca, 1, &cb, 1);
    };
    std::array<int, 256> order;
    for (int c = 0; c < 256; ++c) order[c] = c;
    // Stable: equal characters keep byte order, which the map wants.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(a, b) < 0; });
    int rank = 0;
    for (int i = 0; i < 256; ++i) {
      // Only neighbours that differ raise the rank. If the order starts x, y, z and x equals y,
      // the ranks are 0, 0, 1. At most 256 distinct ranks exist, so the highest is 255 and fits a
      // byte.
      if (i > 0 && compare(order[i - 1], order[i]) != 0) ++rank;
      rank_[order[i]] = static_cast<uint8_t>(rank);
    }
    // The 224 bytes from 32 up fill positions 32 to 255 exactly; positions below 32 keep their
    // identity values.
    int pos = 32;
    for (int c : order)
      if (c >= 32) char_map_[pos++] = static_cast<uint8_t>(c);
  }

  const TIcuLocaleEntry* entry_ = nullptr;
  std::once_flag once_;
  CollatorPtr case_, nocase_;
  ByteTable rank_, char_map_, upper_, lower_;
};

// One IcuLocale per catalog entry, in catalog order; never freed.
IcuLocale* FindLocale(LCID id) {
  static IcuLocale* const locales = [] {
    const auto& catalog = IcuLocaleCatalog();
    // A plain array, because a once_flag can be neither copied nor moved. The entry pointers stay
    // valid since the catalog is static and unchanging.
    auto* all = new IcuLocale[catalog.size()];
    for (size_t i = 0; i < catalog.size(); ++i) all[i].SetEntry(&catalog[i]);
    return all;
  }();
  const TIcuLocaleEntry* entry = FindIcuLocale(id);
  if (entry == nullptr) return nullptr;
  // The entry's offset in the catalog is also its index here, which holds only while both keep the
  // same order.
  IcuLocale* locale = &locales[entry - IcuLocaleCatalog().data()];
  // This check triggers the build, so the first lookup of a locale bears its whole cost.
  return locale->Usable() ? locale : nullptr;
}

size_t CutLength(const char* s, uint16_t max_length) {
  if (s == nullptr) return 0;
  // A limit of 0 means no limit, so the text must then be terminated.
  return max_length == 0 ? std::strlen(s) : strnlen(s, max_length);
}

int CompareLocale0(const char* left, const char* right, uint16_t max_length, bool ignore_case) {
  // A null left side gives 1 even when the right side is null too. The ICU path instead treats
  // null as empty text.
  if (left == nullptr) return 1;
  if (right == nullptr) right = "";
  const auto* l = reinterpret_cast<const unsigned char*>(left);
  const auto* r = reinterpret_cast<const unsigned char*>(right);
  const ByteTable& fold = ignore_case ? kLocale0Upper : kIdentity;
  for (size_t i = 0; max_length == 0 || i < max_length; ++i) {
    const int a = fold[l[i]], b = fold[r[i]];
    if (a != b) return a > b ? 1 : -1;
    if (l[i] == 0) return 0;  // both terminators (a zero folds only to zero)
  }
  return 0;
}

// Makes a view end at its first zero byte, as a C string would.
std::string_view UpToZero(std::string_view s) {
  const size_t zero = s.find('\0');
  return zero == std::string_view::npos ? s : s.substr(0, zero);
}

// Locale 0 over texts whose end counts as their terminator.
int CompareLocale0Text(std::string_view left, std::string_view right, uint16_t max_length,
                       bool ignore_case) {
  const ByteTable& fold = ignore_case ? kLocale0Upper : kIdentity;
  const size_t limit = max_length == 0 ? SIZE_MAX : max_length;
  for (size_t i = 0; i < limit; ++i) {
    // Past its end a text reads as zero, so a prefix sorts first: "ab" against "abc" compares 0
    // with 'c' at index 2 and gives -1.
    const int l = i < left.size() ? static_cast<unsigned char>(left[i]) : 0;
    const int r = i < right.size() ? static_cast<unsigned char>(right[i]) : 0;
    const int a = fold[l], b = fold[r];
    if (a != b) return a > b ? 1 : -1;
    if (l == 0) return 0;
  }
  return 0;
}

// Maps one byte to one byte, so the text keeps its length and needs no extra room.
void MapInPlace(char* s, const ByteTable& table) {
  if (s == nullptr) return;
  for (; *s != 0; ++s) *s = static_cast<char>(table[static_cast<unsigned char>(*s)]);
}

}  // namespace

bool IsValidLocaleID(LCID LocaleID) { return LocaleID == 0 || FindIcuLocale(LocaleID) != nullptr; }

int CompareBytes(const void* Left, const void* Right, uint16_t Count, bool Descending) {
  // Descending does not flip this result. Right is not checked, so it must point to Count readable
  // bytes unless Count is 0.
  if (Left == nullptr) return 1;
  const int c = Count == 0 ? 0 : Sign(std::memcmp(Left, Right, Count));
  return Descending ? -c : c;
}

int CompareLocaleChars(LCID LocaleID, char C1, char C2) {
  const auto a = static_cast<unsigned char>(C1), b = static_cast<unsigned char>(C2);
  if (LocaleID != 0) {
    if (IcuLocale* locale = FindLocale(LocaleID)) {
      // Ranks come from the case-sensitive collator, so characters it treats as equal give 0
      // although their bytes differ.
      const ByteTable& rank = locale->Rank();
      return Sign(rank[a] - rank[b]);
    }
  }
  return Sign(a - b);
}

int LocaleCharCompare(LCID LocaleID, char C1, char C2) {
  return CompareLocaleChars(LocaleID, C1, C2);
}

int CompareLocaleStrings(LCID LocaleID, const char* Left, const char* Right, uint16_t MaxLength,
                         bool IgnoreCase) {
  if (LocaleID == 0) return CompareLocale0(Left, Right, MaxLength, IgnoreCase);
  IcuLocale* locale = FindLocale(LocaleID);
  // -2 lies outside the normal results -1, 0 and 1, so callers can tell an unusable locale from an
  // order.
  if (locale == nullptr) return -2;
  return Collate(locale->Collator(IgnoreCase), Left ? Left : "", CutLength(Left, MaxLength),
                 Right ? Right : "", CutLength(Right, MaxLength));
}

int CompareLocaleText(LCID LocaleID, std::string_view Left, std::string_view Right,
                      uint16_t MaxLength, bool IgnoreCase) {
  Left = UpToZero(Left);
  Right = UpToZero(Right);
  if (LocaleID == 0) return CompareLocale0Text(Left, Right, MaxLength, IgnoreCase);
  IcuLocale* locale = FindLocale(LocaleID);
  if (locale == nullptr) return -2;
  // The limit counts bytes, which are whole characters in cp1252, and applies after the cut at the
  // first zero.
  if (MaxLength != 0) {
    Left = Left.substr(0, MaxLength);
    Right = Right.substr(0, MaxLength);
  }
  return Collate(locale->Collator(IgnoreCase), Left.data(), Left.size(), Right.data(), Right.size());
}

int CompareLocaleWideText(LCID LocaleID, std::u16string_view Left, std::u16string_view Right) {
  // Without a zero, find returns npos, which min turns into the full length.
  const auto up_to_zero = [](std::u16string_view s) { return s.substr(0, std::min(s.find(u'\0'), s.size())); };
  Left = up_to_zero(Left);
  Right = up_to_zero(Right);
  // Locale 0 compares plain UTF-16 code units here, without a table.
  if (LocaleID == 0) return Sign(Left.compare(Right));
  IcuLocale* locale = FindLocale(LocaleID);
  if (locale == nullptr) return -2;
  // The text is UTF-16 already, so it goes straight to the case-sensitive collator without
  // decoding.
  return Sign(ucol_strcoll(locale->Collator(false), Left.data(), static_cast<int32_t>(Left.size()), Right.data(),
                           static_cast<int32_t>(Right.size())));
}

// Folds by locale 0's capitals, and on a common prefix the shorter text sorts first: "AB" against
// "abc" gives -1. A zero byte is an ordinary character here and does not end the text.
int CompareTextIgnoreCase(std::string_view A, std::string_view B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const int a = kLocale0Upper[static_cast<unsigned char>(A[i])];
    const int b = kLocale0Upper[static_cast<unsigned char>(B[i])];
    if (a != b) return a > b ? 1 : -1;
  }
  return Sign(static_cast<int>(A.size() > B.size()) - static_cast<int>(A.size() < B.size()));
}

unsigned char UpperCaseByte(LCID LocaleID, unsigned char C) {
  // An unusable locale falls through to locale 0's table, whereas UpperCaseLocale leaves the text
  // unchanged in that case.
  if (LocaleID != 0)
    if (IcuLocale* locale = FindLocale(LocaleID)) return locale->Upper()[C];
  return kLocale0Upper[C];
}

unsigned char LowerCaseByte(LCID LocaleID, unsigned char C) {
  if (LocaleID != 0)
    if (IcuLocale* locale = FindLocale(LocaleID)) return locale->Lower()[C];
  return kLocale0Lower[C];
}

void UpperCaseLocale(LCID LocaleID, char* S) {
  if (LocaleID == 0) return MapInPlace(S, kLocale0Upper);
  if (IcuLocale* locale = FindLocale(LocaleID)) MapInPlace(S, locale->Upper());
}

void LowerCaseLocale(LCID LocaleID, char* S) {
  if (LocaleID == 0) return MapInPlace(S, kLocale0Lower);
  if (IcuLocale* locale = FindLocale(LocaleID)) MapInPlace(S, locale->Lower());
}

// The pointer leads to a static table or to one in a locale object that is never freed, so it
// stays valid and the caller must not free it. Locale 0 and unusable locales get the identity map.
const uint8_t* LocaleCharMap(LCID LocaleID) {
  if (LocaleID != 0)
    if (IcuLocale* locale = FindLocale(LocaleID)) return locale->CharMap().data();
  return kIdentity.data();
}

}  // namespace nimbra
