// TTextSearch: the full-text conditions of filters, for one cursor: the
// record-by-record TEXTSEARCH and TEXTOCCURS the evaluator calls (the
// cursor as expressions see it, ExprCursor), and the index path of
// TEXTSEARCH (the records whose full-text keys hold every search word, and
// the estimate of their number).
//
// Words are split with the table's text-index parameters (stop words,
// space and include characters) exactly as the full-text keys are made: the
// value text passes the engine's TextIndexFilter, both texts the same word
// splitter, every word at most 61 characters. A search word ending in "*"
// is a prefix; a lone "*" is no word, and so are plain stop words.
//
// Both paths decide alike. A plain search word matches a value word when
// their full-text key words (upper-cased in the locale, 61 characters,
// compared as the index compares them) are equal; a prefix matches a value
// word whose key lies in the prefix's key range (the prefix padded low and
// high). Stop words have no keys, so a prefix never matches a value word
// that is a stop word in TextSearch; TextOccurs (no index path) counts
// them. A search without words matches no record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expr_interfaces.h"
#include "engine/storage/index_keys.h"
#include "engine/util/data_bitmap.h"

namespace nimbra {

class TDataCursor;

// The full-text key's word bytes from Length on (Length 0: the whole word)
// padded with the locale's lowest (highest) character, the record part with
// 00 (FF): the bounds of the keys that begin with the first Length - 1 word
// characters (Length = prefix length + 1). Key holds 68 bytes.
void PadTextIndexKey(uint8_t* Key, uint32_t Length, uint32_t KeySize, bool High, uint8_t LowChar, uint8_t HighChar);

class TTextSearch : public ExprCursor {
 public:
  explicit TTextSearch(TDataCursor& Cursor);

  const std::string& TableName() const override;
  bool TextSearch(uint16_t FieldNum, std::string_view FieldName, std::string_view Words,
                  std::string_view Value) override;
  int32_t TextOccurs(uint16_t FieldNum, std::string_view FieldName, std::string_view Words,
                     std::string_view Value) override;
  int32_t GetLastAutoIncID() override;
  int32_t RecordCount() override;

  // The index path; the cursor stands on the text index (position 31).
  // Bitmap keeps its bit count.
  void BuildTextSearchBitmap(TDataBitmap& Bitmap, uint16_t FieldNum, std::string_view Words,
                             std::string_view FieldName);
  // The smallest per-word count (0 without words): keys from the key
  // statistics, or, for an index without them (the full-text index is
  // always stored without), the records a scan of the word's range finds.
  int32_t GetTextSearchOptimizationCount(uint16_t FieldNum, std::string_view FieldName, std::string_view Words);

 private:
  static constexpr uint32_t kKeySize = 68;
  using TKey = std::array<uint8_t, kKeySize>;
  struct TSearchWord {
    std::string Word;  // upper-cased, at most 61 characters, "*" removed
    bool Prefix = false;
    TKey Low{}, High{};  // its key bounds without a field number
  };
  // A value word: as split, its key without a field number, whether it is
  // a stop word (asked only for prefixes), its occurrences (count mode).
  struct TValueWord {
    std::string Text;
    TKey Key{};
    int8_t Stop = -1;  // -1: not asked yet
    int32_t Count = 1;
  };
  // The search words of Words, each with its bounds (into FSearch).
  const std::vector<TSearchWord>& SearchWords(std::string_view FieldName, std::string_view Words);
  // The value's words (stop words included), filtered and split, each
  // keyed once (into FValues).
  const std::vector<TValueWord>& ValueWords(std::string_view FieldName, std::string_view Value, bool CountMode);
  bool IsStopWord(const std::string& Word);
  bool IsStopWord(TValueWord& Value);
  // The key bounds of a search word (68 bytes each).
  void WordRange(uint16_t FieldNum, const TSearchWord& Word, uint8_t* Low, uint8_t* High) const;
  bool Matches(const TSearchWord& Word, const TValueWord& Value) const;

  TDataCursor& C;
  TKeyOrder FOrder;
  std::vector<TSearchWord> FSearch;
  std::vector<TValueWord> FValues;
};

}  // namespace nimbra
