// TTextIndexKeys: the keys of a table's full-text index (index slot 31):
// one key per word of each indexed string or memo field of each record,
// leading to the record's physical number.
//
// Key (68 bytes at the start of a zeroed 4,106-byte key buffer):
//   0   1   1
//   1   2   the field number, big-endian (WordToKey)
//   3   61  the word, upper-cased with the cursor's locale, zero-padded
//   64  4   the record ID, big-endian with the top bit flipped (IntegerToKey)
// Identical keys (a word repeated in one value) are all kept by the tree.
//
// Words: the text goes through the engine's TextIndexFilter, then the
// engine's BuildWordList with the cursor's space and include characters
// splits it in the order found, every word at most 61 characters; stop
// words (the cursor's list, case ignored) get no key. A string field
// contributes its stored value (a NULL value nothing); a memo field the
// dirty open BLOB buffers of the cursor for it: their value for an append,
// their value as opened (OldBuffer) and their value for a modify, their
// value as opened for a delete; a modify that changes the record ID reads
// an unopened memo's stored value, so that its keys move to the new ID.
// AddStoredTextIndexKeys and VerifyTextIndexKeys open the stored record's
// BLOB instead.
//
// ReplaceTextKeys pairs the old and the new words that give the same key
// (same upper-cased word, same record ID) and leaves them alone; it deletes
// the keys of the remaining old words, built with the OLD record ID, and
// inserts those of the remaining new words: a change of one word in a long
// text changes one key each way, and a change of the record ID replaces
// every key. Deleting a key the index does not hold raises 8965.
//
// The record-level operations switch the cursor to slot 31 without
// repositioning; the caller restores its index. Without key fields in slot
// 31 they do nothing. The caller holds the write lock and the savepoint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataCursor;
struct TFieldDefinition;

class TTextIndexKeys {
 public:
  explicit TTextIndexKeys(TDataCursor& Cursor);

  // ---- Word level ----------------------------------------------------------------------
  // The words of Text for the field, in the order found (the cursor's
  // text-index parameters, read first when needed).
  void BuildWordList(std::string_view FieldName, bool Wildcards, bool CountMode, plat::TStrings& List,
                     std::string_view Text);
  void InsertTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordNumber, int32_t RecordID,
                      std::string_view Text);
  void RemoveTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordID, std::string_view Text);
  // True when a key was deleted or inserted.
  bool ReplaceTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordNumber, int32_t OldRecordID,
                       int32_t RecordID, std::string_view OldText, std::string_view NewText);
  bool VerifyTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordNumber, int32_t RecordID,
                      std::string_view Text);

  // ---- Record level ----------------------------------------------------------------------
  void AddTextIndexKeys(const uint8_t* RecordBuffer, int32_t RecordNumber);
  // True when a key changed.
  bool UpdateTextIndexKeys(const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer, int32_t RecordNumber);
  void DeleteTextIndexKeys(const uint8_t* RecordBuffer);
  void AddStoredTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber);
  bool VerifyTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber);
  bool IsTextIndexField(uint16_t FieldNum);

  // The key of one word (Word as found; it is cut and upper-cased here).
  std::vector<uint8_t> TextKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID) const;

 private:
  // The words that get keys: stop words left out.
  std::vector<std::string> IndexedWords(std::string_view FieldName, std::string_view Text);
  // The key fields of slot 31 (none: empty), after switching to it.
  std::vector<const TFieldDefinition*> KeyFields();
  bool IsMemo(const TFieldDefinition& Field) const;
  // A string field's value up to its first zero; false when NULL.
  bool StringText(const TFieldDefinition& Field, const uint8_t* RecordBuffer, std::string& Text) const;
  // The stored record's memo, opened and freed again.
  std::string StoredMemo(const TFieldDefinition& Field, uint8_t* RecordBuffer);
  uint16_t KeyFieldNum(const TFieldDefinition& Field) const;
  bool BufferOfField(const TFieldDefinition& Field, uint16_t BufferFieldNum) const;

  TDataCursor& C;
};

}  // namespace nimbra
