/*
 * Keeps a text index in step with its records by splitting field text into words and turning each
 * word into a key of field number, word and record ID. The record-level methods walk the indexed
 * string and memo fields, take text from the record buffer, from the cursor's blob buffers or from
 * storage, and pass it to the word-level methods that insert, remove, replace or check keys.
 * KeyFields runs first in these walks because it switches the cursor to the text index before the
 * key calls, which name no index themselves. Word splitting, stop words and upper-casing depend on
 * settings held by the cursor.
 */
#include "engine/cursor/text_index_keys.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/index_keys.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_string_list.h"

namespace nimbra {

namespace {

// The word follows one leading byte and the two-byte field number, hence 3. The record ID has a
// fixed place at 64, so the length of a word never shifts it.
constexpr size_t kWordOffset = 3;
constexpr size_t kRecordIDOffset = 64;
// Upper bound on the key field entries looked at, whatever KeyFieldCount says; a zero entry ends
// the scan sooner.
constexpr size_t kMaxKeyFieldScan = 128;

// Pointer and size must come from the same side, old or current. The result borrows the buffer's
// memory, so it has to be used before the buffer changes or goes away.
std::string_view BufferText(const TBlobBuffer& Buffer, bool Old) {
  const auto* data = reinterpret_cast<const char*>(Old ? Buffer.OldBuffer() : Buffer.Buffer());
  return {data, Old ? Buffer.OldSize() : Buffer.Size()};
}

}  // namespace

TTextIndexKeys::TTextIndexKeys(TDataCursor& Cursor) : C(Cursor) {}

// ---- Words and keys -----------------------------------------------------------------------

void TTextIndexKeys::BuildWordList(std::string_view FieldName, bool Wildcards, bool CountMode, plat::TStrings& List,
                                   std::string_view Text) {
  // Has to stay ahead of the engine call, which reads FTextSpaceChars and FTextIncludeChars;
  // IndexedWords likewise reads FTextStopWords only after this method has run.
  C.GetTextIndexParams();
  C.DataEngine().BuildWordList(C.TableName(), FieldName, Text.data(), static_cast<int64_t>(Text.size()), List,
                               C.FTextSpaceChars, C.FTextIncludeChars, CountMode, Wildcards);
}

// Returns the words in the order the splitter gives them, repeats included, because the list is
// unsorted and accepts duplicates. ReplaceTextKeys counts on those repeats when it pairs old words
// with new ones.
std::vector<std::string> TTextIndexKeys::IndexedWords(std::string_view FieldName, std::string_view Text) {
  TLocaleStringList list;
  list.SetSorted(false);
  list.SetDuplicates(plat::TDuplicates::dupAccept);
  list.SetLocaleID(static_cast<LCID>(C.FLocaleID));
  // An empty filter result still replaces the text, since the test is for presence and not for
  // content. The string must outlive BuildWordList, which gets only a view of it.
  const std::optional<std::string> filtered =
      C.DataEngine().TextIndexFilter(C.TableName(), FieldName, Text.data(), Text.size());
  BuildWordList(FieldName, false, false, list, filtered ? std::string_view(*filtered) : Text);
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& word = list.Strings(i);
    // The stop word lookup uses the whole word as split, before TextKey cuts and upper-cases it.
    if (C.FTextStopWords.IndexOf(word) < 0) words.push_back(word);
  }
  return words;
}

// Field 5, word "cat" and record 7 give 1 in byte 0, the field number in bytes 1 and 2, "CAT" from
// byte 3 with zeros behind it, and the ID from byte 64. Keys for one word in one field thus differ
// only in the ID part. Words that agree in their first kMaxTextIndexWordLength bytes, ignoring
// case, share the same word part.
std::vector<uint8_t> TTextIndexKeys::TextKey(uint16_t FieldNum, std::string_view Word, int32_t RecordID) const {
  std::vector<uint8_t> key(kMaxKeySize, 0);
  key[0] = 1;
  WordToKey(FieldNum, key.data() + 1);
  // The extra zero byte keeps the word terminated for UpperCaseLocale even when it is cut at full
  // length.
  char word[kMaxTextIndexWordLength + 1] = {};
  std::memcpy(word, Word.data(), std::min(Word.size(), kMaxTextIndexWordLength));
  UpperCaseLocale(static_cast<LCID>(C.FLocaleID), word);
  std::memcpy(key.data() + kWordOffset, word, kMaxTextIndexWordLength);
  IntegerToKey(RecordID, key.data() + kRecordIDOffset);
  return key;
}

void TTextIndexKeys::InsertTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordNumber,
                                    int32_t RecordID, std::string_view Text) {
  // The key is a temporary that lives only until InsertKey returns. A word that occurs twice in
  // the text leads to two calls with the same key.
  for (const std::string& word : IndexedWords(FieldName, Text))
    C.InsertKey(TextKey(FieldNum, word, RecordID).data(), RecordNumber);
}

// Stop words included: a key made before a word became a stop word goes
// too.
void TTextIndexKeys::RemoveTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordID,
                                    std::string_view Text) {
  TLocaleStringList list;
  list.SetSorted(false);
  list.SetDuplicates(plat::TDuplicates::dupAccept);
  const std::optional<std::string> filtered =
      C.DataEngine().TextIndexFilter(C.TableName(), FieldName, Text.data(), Text.size());
  BuildWordList(FieldName, false, false, list, filtered ? std::string_view(*filtered) : Text);
  for (int i = 0; i < list.Count(); ++i) {
    const std::vector<uint8_t> key = TextKey(FieldNum, list.Strings(i), RecordID);
    // The list still holds stop words, which may never have been given a key, so existence is
    // checked before deleting.
    if (C.KeyExists(key.data())) C.DeleteKey(key.data());
  }
}

// Pairs are found by the key's word (upper-cased, cut): one pass over each
// list.
bool TTextIndexKeys::ReplaceTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordNumber,
                                     int32_t OldRecordID, int32_t RecordID, std::string_view OldText,
                                     std::string_view NewText) {
  std::vector<std::string> new_words = IndexedWords(FieldName, NewText);
  std::vector<std::string> old_words = IndexedWords(FieldName, OldText);
  auto word_of = [&](const std::string& Word) {
    const std::vector<uint8_t> key = TextKey(FieldNum, Word, 0);
    return std::string(reinterpret_cast<const char*>(key.data() + kWordOffset), kMaxTextIndexWordLength);
  };
  // Both flags start as true, meaning the word still needs a key operation; pairing clears them.
  // With differing record IDs nothing is paired, and all old keys are deleted and all new ones
  // inserted.
  std::vector<bool> new_kept(new_words.size(), true);
  std::vector<bool> old_kept(old_words.size(), true);
  if (OldRecordID == RecordID) {
    std::unordered_map<std::string, int> unpaired_old;
    // Counts instead of a plain set keep repeats balanced. Old words "red blue" against new words
    // "Red red green" count RED 1 and BLUE 1; the last new "red" uses up RED, the earlier "Red"
    // finds 0 left. So the BLUE key is deleted, and RED and GREEN are inserted.
    for (const std::string& word : old_words) ++unpaired_old[word_of(word)];
    std::unordered_map<std::string, int> paired;
    for (size_t i = new_words.size(); i-- > 0;) {
      const std::string word = word_of(new_words[i]);
      auto found = unpaired_old.find(word);
      if (found == unpaired_old.end() || found->second == 0) continue;
      --found->second;
      ++paired[word];
      new_kept[i] = false;
    }
    // Walks the old words against the pairs just made, so exactly as many old occurrences are
    // spared as new ones were.
    for (size_t i = old_words.size(); i-- > 0;) {
      auto found = paired.find(word_of(old_words[i]));
      if (found == paired.end() || found->second == 0) continue;
      --found->second;
      old_kept[i] = false;
    }
  }
  bool changed = false;
  // Deletions come before insertions, and each uses its own record ID: the old one here, the new
  // one below.
  for (size_t i = 0; i < old_words.size(); ++i) {
    if (!old_kept[i]) continue;
    C.DeleteKey(TextKey(FieldNum, old_words[i], OldRecordID).data());
    changed = true;
  }
  for (size_t i = 0; i < new_words.size(); ++i) {
    if (!new_kept[i]) continue;
    C.InsertKey(TextKey(FieldNum, new_words[i], RecordID).data(), RecordNumber);
    changed = true;
  }
  return changed;
}

// Shows that each expected key is present under this record number, stopping at the first that is
// not. Text without indexable words passes.
bool TTextIndexKeys::VerifyTextKeys(uint16_t FieldNum, std::string_view FieldName, int32_t RecordNumber,
                                    int32_t RecordID, std::string_view Text) {
  for (const std::string& word : IndexedWords(FieldName, Text))
    if (!C.VerifyIndexKey(TextKey(FieldNum, word, RecordID).data(), RecordNumber)) return false;
  return true;
}

// ---- Record level ------------------------------------------------------------------------

std::vector<const TFieldDefinition*> TTextIndexKeys::KeyFields() {
  std::vector<const TFieldDefinition*> fields;
  const TIndexDefinition* index = C.GetIndexDefinition(kTextIndexPos);
  if (index == nullptr || index->KeyFieldCount == 0 || index->KeySize == 0) return fields;
  C.InternalSetIndexPos(kTextIndexPos);
  for (size_t i = 0; i < std::min<size_t>(index->KeyFieldCount, kMaxKeyFieldScan); ++i) {
    if (index->KeyFields[i] == 0) break;
    fields.push_back(&C.GetPhysicalFieldDefinition(index->KeyFields[i]));
  }
  return fields;
}

// Unlike KeyFields, this leaves the cursor's index position untouched.
bool TTextIndexKeys::IsTextIndexField(uint16_t FieldNum) {
  const TIndexDefinition* index = C.GetIndexDefinition(kTextIndexPos);
  if (index == nullptr) return false;
  for (size_t i = 0; i < std::min<size_t>(index->KeyFieldCount, kMaxKeyFieldScan); ++i) {
    if (index->KeyFields[i] == 0) break;
    if (index->KeyFields[i] == FieldNum) return true;
  }
  return false;
}

// Key fields that are neither strings nor memos, other blob subtypes among them, are passed over
// by the record-level methods.
bool TTextIndexKeys::IsMemo(const TFieldDefinition& Field) const {
  return Field.DataType == kTypeBlob && Field.SubType == kSubTypeMemo;
}

bool TTextIndexKeys::StringText(const TFieldDefinition& Field, const uint8_t* RecordBuffer, std::string& Text) const {
  Text.clear();
  // The byte at the field's offset is a null flag, 0 for null, and the characters start one byte
  // later. Text is already cleared here, so a null field leaves it empty, which
  // UpdateTextIndexKeys relies on.
  if (RecordBuffer[Field.Offset] == 0) return false;
  const auto* value = reinterpret_cast<const char*>(RecordBuffer + Field.Offset + 1);
  // A value that fills the field may have no terminator, so the length is capped at DataSize.
  Text.assign(value, strnlen(value, Field.DataSize));
  return true;
}

// This number becomes part of the key, so removal has to use the same one as insertion or the key
// will not be found.
uint16_t TTextIndexKeys::KeyFieldNum(const TFieldDefinition& Field) const { return Field.FieldNum; }

bool TTextIndexKeys::BufferOfField(const TFieldDefinition& Field, uint16_t BufferFieldNum) const {
  return BufferFieldNum == Field.FieldNum;
}

void TTextIndexKeys::AddTextIndexKeys(const uint8_t* RecordBuffer, int32_t RecordNumber) {
  const int32_t id = TDataCursor::GetRecordID(RecordBuffer);
  std::string text;
  for (const TFieldDefinition* field : KeyFields()) {
    // While the structure is being altered, the field's position goes into the key in place of its
    // number.
    const uint16_t number = C.FAlteringStructure ? field->FieldPos : KeyFieldNum(*field);
    if (field->DataType == kTypeString) {
      if (StringText(*field, RecordBuffer, text)) InsertTextKeys(number, field->FieldName, RecordNumber, id, text);
    } else if (IsMemo(*field)) {
      // Memo text comes from the current side of the cursor's blob buffers; a memo without a
      // buffer there adds no keys.
      for (TBlobBuffer* buffer : C.FBlobs->Buffers(true))
        if (BufferOfField(*field, C.FResultSet ? buffer->FieldDefinition()->OriginFieldNum
                                               : buffer->FieldDefinition()->FieldNum))
          InsertTextKeys(number, field->FieldName, RecordNumber, id, BufferText(*buffer, false));
    }
  }
}

bool TTextIndexKeys::UpdateTextIndexKeys(const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer,
                                         int32_t RecordNumber) {
  const int32_t old_id = TDataCursor::GetRecordID(OldRecordBuffer);
  const int32_t new_id = TDataCursor::GetRecordID(NewRecordBuffer);
  bool changed = false;
  std::string old_text;
  std::string new_text;
  for (const TFieldDefinition* field : KeyFields()) {
    const uint16_t number = KeyFieldNum(*field);
    if (field->DataType == kTypeString) {
      const bool had = StringText(*field, OldRecordBuffer, old_text);
      const bool has = StringText(*field, NewRecordBuffer, new_text);
      // If only one side is null, its text is empty, so the other side's words are all inserted or
      // all deleted.
      if (!had && !has) continue;
      // The call stands left of the || on purpose: with changed first, short-circuiting would skip
      // the key work of later fields.
      changed = ReplaceTextKeys(number, field->FieldName, RecordNumber, old_id, new_id, old_text, new_text) || changed;
    } else if (IsMemo(*field)) {
      bool open = false;
      for (TBlobBuffer* buffer : C.FBlobs->Buffers(true)) {
        if (!BufferOfField(*field, C.FResultSet ? buffer->FieldDefinition()->OriginFieldNum
                                                : buffer->FieldDefinition()->FieldNum))
          continue;
        open = true;
        changed = ReplaceTextKeys(number, field->FieldName, RecordNumber, old_id, new_id, BufferText(*buffer, true),
                                  BufferText(*buffer, false)) ||
                  changed;
      }
      // An untouched memo of a record whose ID changed: its keys move to
      // the new ID.
      if (!open && old_id != new_id) {
        // StoredMemo needs a writable record, while the old record is const, so it works on a
        // copy.
        std::vector<uint8_t> old_record(OldRecordBuffer, OldRecordBuffer + C.FDataTable->RecordSize());
        const std::string stored = StoredMemo(*field, old_record.data());
        // The same text is passed as old and new; since the IDs differ, each key is deleted under
        // the old ID and inserted under the new one.
        changed = ReplaceTextKeys(number, field->FieldName, RecordNumber, old_id, new_id, stored, stored) || changed;
      }
    }
  }
  return changed;
}

void TTextIndexKeys::DeleteTextIndexKeys(const uint8_t* RecordBuffer) {
  const int32_t id = TDataCursor::GetRecordID(RecordBuffer);
  std::string text;
  for (const TFieldDefinition* field : KeyFields()) {
    const uint16_t number = KeyFieldNum(*field);
    if (field->DataType == kTypeString) {
      if (StringText(*field, RecordBuffer, text)) RemoveTextKeys(number, field->FieldName, id, text);
    } else if (IsMemo(*field)) {
      // Takes the old side of the buffers, the text from before any pending edit, as that is what
      // the existing keys were built from.
      for (TBlobBuffer* buffer : C.FBlobs->Buffers(true))
        if (BufferOfField(*field, buffer->FieldDefinition()->FieldNum))
          RemoveTextKeys(number, field->FieldName, id, BufferText(*buffer, true));
    }
  }
}

// Reads a memo through an open, read and free cycle on the given record. The blob is freed on the
// error path too, before the exception goes on to the caller.
std::string TTextIndexKeys::StoredMemo(const TFieldDefinition& Field, uint8_t* RecordBuffer) {
  const uint16_t pos = Field.FieldNum;
  int32_t size = 0;
  C.OpenBlob(pos, RecordBuffer, kBlobReadWrite, true, true, size);
  std::string text(static_cast<size_t>(size), '\0');
  int32_t got = 0;
  try {
    C.GetBlob(pos, RecordBuffer, 0, reinterpret_cast<uint8_t*>(text.data()), size, got, true);
  } catch (...) {
    C.FreeBlob(pos, RecordBuffer, true, true);
    throw;
  }
  C.FreeBlob(pos, RecordBuffer, true, true);
  // Drops the tail if fewer bytes arrived than OpenBlob announced, so padding zeros never reach
  // the word splitter.
  text.resize(static_cast<size_t>(got));
  return text;
}

// Counterpart of AddTextIndexKeys that reads memos through StoredMemo, so it does not depend on
// the memo already having a blob buffer.
void TTextIndexKeys::AddStoredTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber) {
  const int32_t id = TDataCursor::GetRecordID(RecordBuffer);
  std::string text;
  for (const TFieldDefinition* field : KeyFields()) {
    const uint16_t number = KeyFieldNum(*field);
    if (field->DataType == kTypeString) {
      if (StringText(*field, RecordBuffer, text)) InsertTextKeys(number, field->FieldName, RecordNumber, id, text);
    } else if (IsMemo(*field)) {
      InsertTextKeys(number, field->FieldName, RecordNumber, id, StoredMemo(*field, RecordBuffer));
    }
  }
}

// Null strings are skipped, as they are when keys are added. The first missing key ends the check
// with false; a table without a text index gives true.
bool TTextIndexKeys::VerifyTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber) {
  const int32_t id = TDataCursor::GetRecordID(RecordBuffer);
  std::string text;
  for (const TFieldDefinition* field : KeyFields()) {
    const uint16_t number = KeyFieldNum(*field);
    if (field->DataType == kTypeString) {
      if (StringText(*field, RecordBuffer, text) && !VerifyTextKeys(number, field->FieldName, RecordNumber, id, text))
        return false;
    } else if (IsMemo(*field)) {
      if (!VerifyTextKeys(number, field->FieldName, RecordNumber, id, StoredMemo(*field, RecordBuffer))) return false;
    }
  }
  return true;
}

}  // namespace nimbra
