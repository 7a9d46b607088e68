/*
 * Decides full-text conditions for one cursor, either against a value handed in or through the
 * text index. SearchWords gives each search word a low and a high 68-byte key. The record path
 * keys the value's words with ValueWords and tests them with Matches, while the index path builds
 * the bounds again with the real field number and scans or counts that range. FSearch, FValues and
 * FOrder are reused between calls, so a returned word list holds only until the next call, and
 * FOrder must be set before Matches reads it.
 */
#include "engine/cursor/text_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "engine/core/data_engine.h"
#include "engine/core/engine_hooks.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_ranges.h"
#include "engine/cursor/text_index_keys.h"
#include "engine/storage/index_keys.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

namespace {

// A key is a leading byte 1, two bytes of field number, the word in bytes 3 to 63 and four record
// bytes, 64 to 67.
constexpr uint32_t kWordStart = 3;
constexpr uint32_t kWordEnd = 64;
constexpr uint32_t kTextKeySize = 68;

}  // namespace

void PadTextIndexKey(uint8_t* Key, uint32_t Length, uint32_t KeySize, bool High, uint8_t LowChar, uint8_t HighChar) {
  // Length is one more than the prefix, so for "AB" it is 3 and padding starts at byte 5, just
  // behind the A at 3 and the B at 4. At Length 64 no word byte is touched and only bytes 64 to 67
  // are written.
  const uint32_t from = Length == 0 ? kWordStart : Length + 2;
  if (from < kWordEnd) std::memset(Key + from, High ? HighChar : LowChar, kWordEnd - from);
  const uint32_t rest = std::max(Length, kWordEnd);
  if (rest < KeySize) std::memset(Key + rest, High ? 0xFF : 0x00, KeySize - rest);
}

TTextSearch::TTextSearch(TDataCursor& Cursor) : C(Cursor) {}

const std::string& TTextSearch::TableName() const { return C.TableName(); }

int32_t TTextSearch::GetLastAutoIncID() { return C.LastAutoIncID(); }

int32_t TTextSearch::RecordCount() { return C.RecordCount(); }

bool TTextSearch::IsStopWord(const std::string& Word) { return C.TextStopWords().IndexOf(Word) >= 0; }

const std::vector<TTextSearch::TSearchWord>& TTextSearch::SearchWords(std::string_view FieldName,
                                                                      std::string_view Words) {
  plat::TStringList list;
  list.SetDuplicates(plat::TDuplicates::dupAccept);
  C.TextIndexKeys().BuildWordList(FieldName, true, false, list, Words);
  FSearch.clear();
  const LCID locale = static_cast<LCID>(C.LocaleID());
  for (int i = 0; i < list.Count(); ++i) {
    std::string word = list.Strings(i);
    TSearchWord search;
    search.Prefix = !word.empty() && word.back() == '*';
    if (search.Prefix) word.pop_back();
    if (word.empty()) continue;  // a lone "*"
    // The stop list is asked with the word as split, before upper-casing. A prefix stays even if
    // its letters spell a stop word, since it can still match longer words.
    if (!search.Prefix && IsStopWord(word)) continue;
    std::array<char, kMaxTextIndexWordLength + 1> upper{};
    std::memcpy(upper.data(), word.data(), std::min(word.size(), kMaxTextIndexWordLength));
    UpperCaseLocale(locale, upper.data());
    search.Word = upper.data();
    // Field number 0 is used because ValueWords leaves those key bytes zero; the index path
    // computes its own range with the real number.
    WordRange(0, search, search.Low.data(), search.High.data());
    FSearch.push_back(std::move(search));
  }
  return FSearch;
}

const std::vector<TTextSearch::TValueWord>& TTextSearch::ValueWords(std::string_view FieldName,
                                                                    std::string_view Value, bool CountMode) {
  const std::optional<std::string> filtered =
      C.DataEngine().TextIndexFilter(C.TableName(), FieldName, Value.data(), Value.size());
  plat::TStringList list;
  list.SetDuplicates(plat::TDuplicates::dupAccept);
  C.TextIndexKeys().BuildWordList(FieldName, false, CountMode, list, filtered ? std::string_view(*filtered) : Value);
  const LCID locale = static_cast<LCID>(C.LocaleID());
  FValues.resize(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    TValueWord& value = FValues[static_cast<size_t>(i)];
    value.Text = list.Strings(i);
    // resize keeps entries from the previous value, so every field is set anew; the tail of a
    // longer old word would spoil the comparison.
    value.Key.fill(0);
    value.Key[0] = 1;
    const std::string& word = value.Text;
    char* upper = reinterpret_cast<char*>(value.Key.data() + kWordStart);
    // At most 61 bytes from offset 3 end at byte 63, so byte 64 stays zero and terminates the text
    // for the in-place upper-casing.
    std::memcpy(upper, word.data(), std::min(word.size(), kMaxTextIndexWordLength));
    UpperCaseLocale(locale, upper);
    value.Stop = -1;
    value.Count = CountMode ? static_cast<int32_t>(ListObjectToInt(list.Objects(i))) : 1;
  }
  return FValues;
}

bool TTextSearch::IsStopWord(TValueWord& Value) {
  if (Value.Stop < 0) Value.Stop = IsStopWord(Value.Text) ? 1 : 0;
  return Value.Stop != 0;
}

void TTextSearch::WordRange(uint16_t FieldNum, const TSearchWord& Word, uint8_t* Low, uint8_t* High) const {
  std::memset(Low, 0, kTextKeySize);
  Low[0] = 1;
  WordToKey(FieldNum, Low + 1);
  std::memcpy(Low + kWordStart, Word.Word.data(), std::min<size_t>(Word.Word.size(), kMaxTextIndexWordLength));
  std::memcpy(High, Low, kTextKeySize);
  const uint8_t* map = LocaleCharMap(static_cast<LCID>(C.LocaleID()));
  // A whole word passes 64, so its unused bytes stay zero and only the record part spans 00 to FF;
  // a prefix passes its size plus one, which opens everything behind it.
  const uint32_t length = Word.Prefix ? static_cast<uint32_t>(Word.Word.size()) + 1u : kWordEnd;
  PadTextIndexKey(Low, length, kTextKeySize, false, map[0], map[255]);
  PadTextIndexKey(High, length, kTextKeySize, true, map[0], map[255]);
}

bool TTextSearch::Matches(const TSearchWord& Word, const TValueWord& Value) const {
  return CompareKeyBytes(FOrder, Value.Key.data(), Word.Low.data(), kTextKeySize) >= 0 &&
         CompareKeyBytes(FOrder, Value.Key.data(), Word.High.data(), kTextKeySize) <= 0;
}

bool TTextSearch::TextSearch(uint16_t, std::string_view FieldName, std::string_view Words, std::string_view Value) {
  FOrder.LocaleID = static_cast<LCID>(C.LocaleID());
  FOrder.TextIndex = true;
  const std::vector<TSearchWord>& search = SearchWords(FieldName, Words);
  if (search.empty()) return false;
  ValueWords(FieldName, Value, false);
  for (const TSearchWord& word : search) {
    const bool found = std::any_of(FValues.begin(), FValues.end(), [&](TValueWord& value) {
      // Matches comes first, so the stop list is looked up only for value words inside a prefix's
      // range.
      return Matches(word, value) && !(word.Prefix && IsStopWord(value));
    });
    if (!found) return false;
  }
  return true;
}

int32_t TTextSearch::TextOccurs(uint16_t, std::string_view FieldName, std::string_view Words, std::string_view Value) {
  FOrder.LocaleID = static_cast<LCID>(C.LocaleID());
  FOrder.TextIndex = true;
  const std::vector<TSearchWord>& search = SearchWords(FieldName, Words);
  ValueWords(FieldName, Value, true);
  // Each search word adds its own hits, so one value word can count more than once: with "cat"
  // present twice and no stop word, searching "cat ca*" gives 4. The 64-bit sum is capped at
  // INT32_MAX on return instead of wrapping.
  int64_t total = 0;
  for (const TSearchWord& word : search)
    for (const TValueWord& value : FValues)
      if (Matches(word, value)) total += value.Count;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void TTextSearch::BuildTextSearchBitmap(TDataBitmap& Bitmap, uint16_t FieldNum, std::string_view Words,
                                        std::string_view FieldName) {
  // A copy: a scan that meets another writer's change rebuilds the filters.
  const std::vector<TSearchWord> search = SearchWords(FieldName, Words);
  // Cleared before the loop so that a search without words leaves no record set, just as
  // TextSearch returns false for it.
  Bitmap.ClearBits();
  TKeyRanges& ranges = C.Filters().KeyRanges();
  TKeyRange range;
  TDataBitmap word_bitmap;
  bool first = true;
  for (const TSearchWord& word : search) {
    WordRange(FieldNum, word, range.Low.data(), range.High.data());
    if (first) {
      ranges.ScanKeyRangeToBitmap(range.Low.data(), range.High.data(), Bitmap);
      first = false;
      continue;
    }
    word_bitmap.SetBitCount(Bitmap.BitCount());
    ranges.ScanKeyRangeToBitmap(range.Low.data(), range.High.data(), word_bitmap);
    Bitmap.AndBits(word_bitmap);
  }
}

int32_t TTextSearch::GetTextSearchOptimizationCount(uint16_t FieldNum, std::string_view FieldName,
                                                    std::string_view Words) {
  const std::vector<TSearchWord> search = SearchWords(FieldName, Words);
  TKeyRanges& ranges = C.Filters().KeyRanges();
  TKeyRange range;
  // A record must hold every word, so the rarest word bounds the result: counts of 40, 7 and 300
  // give 7. The -1 means no word has been counted yet and becomes 0 on return.
  int32_t smallest = -1;
  for (const TSearchWord& word : search) {
    WordRange(FieldNum, word, range.Low.data(), range.High.data());
    int32_t count = 0;
    if (C.NoKeyStatistics()) {
      // The full-text index keeps no key counts: its records are counted.
      TDataBitmap records;
      records.SetBitCount(C.PhysicalRecordsUsed());
      ranges.ScanKeyRangeToBitmap(range.Low.data(), range.High.data(), records);
      count = records.TotalBitsSet();
    } else {
      count = ranges.CountKeysInRange(range.Low.data(), range.High.data());
    }
    if (smallest < 0 || count < smallest) smallest = count;
  }
  return std::max(smallest, 0);
}

}  // namespace nimbra
