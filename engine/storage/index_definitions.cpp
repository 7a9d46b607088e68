/*
 * Keeps the index definitions of a table in fixed slots: the primary index in slot 0, the
 * secondary ones without gaps from 1 to Header.IndexCount, and the full-text index in a slot of
 * its own. The header's root page arrays run parallel to the slots, so whatever moves or clears a
 * slot has to treat them alike. Adding and deleting change slots and header in memory and mark the
 * header dirty. CheckHeader stops at the first broken rule, while RepairHeader walks on, reports
 * what it finds and, unless it only verifies, corrects it. Key sizes are always derived from the
 * field list by ComputeKeySize and compared with the stored ones.
 */
#include "engine/storage/index_definitions.h"

#include <algorithm>

#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"
#include "engine/util/plan_words.h"
#include "engine/util/sql_text.h"

namespace nimbra {

namespace {

constexpr size_t kMaxIndexName = 60;
constexpr char kTextIndexName[] = "Sys Text";
constexpr uint16_t kTextIndexKeySize = 68;

std::string UpperTrimmed(const std::string& Name) {
  std::string s = TrimBlanks(Name);
  // The cast to unsigned char keeps bytes above 127 from turning negative.
  for (char& c : s) c = static_cast<char>(UpperCaseByte(0, static_cast<unsigned char>(c)));
  return s;
}

// The first character is judged after trimming, but the length counts the name as stored, blanks
// included.
bool ValidIndexName(const std::string& Name) {
  const std::string s = UpperTrimmed(Name);
  return !s.empty() && IsIdentStartChar(s[0]) && Name.size() <= kMaxIndexName;
}

// A key list ends at its first 0. So 3, 5, 0 is well formed, while 3, 0, 5 has a field behind the
// end.
bool HasKeyAfterEnd(const TIndexDefinition& D) {
  const auto end = std::find(D.KeyFields.begin(), D.KeyFields.end(), 0);
  return std::any_of(end, D.KeyFields.end(), [](uint16_t f) { return f != 0; });
}

// Both arrays shift together, since a field and its descending flag share a position. Removing
// position 1 from 3, 0, 5, 0 gives 3, 5, 0, 0. KeyFieldCount is left to the caller; RepairHeader
// counts again afterwards.
void RemoveKeyField(TIndexDefinition& D, size_t At) {
  std::copy(D.KeyFields.begin() + static_cast<ptrdiff_t>(At) + 1, D.KeyFields.end(),
            D.KeyFields.begin() + static_cast<ptrdiff_t>(At));
  std::copy(D.KeyDescendingFields.begin() + static_cast<ptrdiff_t>(At) + 1, D.KeyDescendingFields.end(),
            D.KeyDescendingFields.begin() + static_cast<ptrdiff_t>(At));
  D.KeyFields.back() = 0;
  D.KeyDescendingFields.back() = false;
}

// With no 0 in the list the search ends at the end of the array, so a full list gives its whole
// length.
uint8_t CountKeyFields(const TIndexDefinition& D) {
  return static_cast<uint8_t>(std::find(D.KeyFields.begin(), D.KeyFields.end(), 0) - D.KeyFields.begin());
}

}  // namespace

TIndexDefinitions::TIndexDefinitions(const std::vector<TFieldDefinition>& Fields, int32_t IndexPageSize)
    : FFields(Fields), FIndexPageSize(IndexPageSize) {}

TIndexDefinition TIndexDefinitions::AutomaticPrimaryIndex() {
  TIndexDefinition d;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = kRecordIDFieldNum;
  // The same size that ComputeKeySize gives for a lone record ID; a unique key gets no 4 bytes on
  // top.
  d.KeySize = 5;
  return d;
}

// Fills in just the fixed properties that CheckHeader demands of the full-text slot; the fields to
// index are left to the caller.
TIndexDefinition TIndexDefinitions::TextIndex() {
  TIndexDefinition d;
  d.IndexName = kTextIndexName;
  d.KeySize = kTextIndexKeySize;
  d.KeyCompressionType = icFull;
  d.NoKeyStatistics = true;
  return d;
}

// The pointer leads into FFields and is good only while that list is unchanged. Null means an
// unknown field number.
const TFieldDefinition* TIndexDefinitions::FindField(uint16_t FieldNum) const {
  for (const TFieldDefinition& f : FFields)
    if (f.FieldNum == FieldNum) return &f;
  return nullptr;
}

// Adds up the fields to the first 0. A record ID and a field with a key size of 4 give 5 + (4 + 1)
// = 10. The 4 extra bytes of an index that isn't unique are added by the callers, which would
// store 14 here.
uint32_t TIndexDefinitions::ComputeKeySize(const TIndexDefinition& D) const {
  uint32_t size = 0;
  for (uint16_t num : D.KeyFields) {
    if (num == 0) break;
    if (num == kRecordIDFieldNum) {
      size += 5;
    } else if (num == kRecordHashFieldNum) {
      size += 17;
    } else {
      const TFieldDefinition* f = FindField(num);
      // One unknown field makes the whole size 0, which IsValidKeySize refuses.
      if (f == nullptr) return 0;
      size += GetFieldKeySize(f->DataType, f->DataSize) + 1u;
    }
  }
  return size;
}

bool TIndexDefinitions::IsValidKeySize(uint32_t KeySize) const {
  if (KeySize == 0 || KeySize > kMaxKeySize) return false;
  // A page size the engine serves no pages with (a damaged data header)
  // cannot judge a key: by it, repair would remove every index.
  if (CheckIndexPageSize(FIndexPageSize) != 0) return true;
  // Three keys must fit into a page after 13 bytes are taken off: a page size of 4096 would allow
  // (4096 - 13) / 3 = 1361. Callers pass the size without the 4 bytes of an index that isn't
  // unique.
  return KeySize <= static_cast<uint32_t>(FIndexPageSize - 13) / 3;
}

// Page 0 means that there is no page. NextEndingPage lies one past the last page, so a value of 8
// admits pages 1 to 7, and a value of 1 admits none.
bool TIndexDefinitions::IsValidPageNumber(int32_t Page) const {
  return Page == 0 || (Header.NextEndingPage != 1 && Page >= 1 && Page <= Header.NextEndingPage - 1);
}

// Judges one slot by itself, without names, page numbers or page size, which CheckHeader covers
// for the whole header.
bool TIndexDefinitions::SlotUsable(uint8_t IndexPos) const {
  if (IndexPos >= kIndexDefinitionCount) return false;
  const TIndexDefinition& d = Slots[IndexPos];
  // The field count is bounded first, because the loop below uses it to index KeyFields.
  if (d.KeySize == 0 || d.KeySize > kMaxKeySize || d.KeyFieldCount > kMaxKeyFields) return false;
  // Full-text keys have a fixed layout whatever fields the index words, and
  // its slot may list none (its type 4 parameter pages are read through it).
  if (d.KeyFieldCount == 0 && IndexPos != kTextIndexPos) return false;
  for (uint8_t i = 0; i < d.KeyFieldCount; ++i) {
    const uint16_t num = d.KeyFields[i];
    if (num == 0 || (num != kRecordIDFieldNum && num != kRecordHashFieldNum && FindField(num) == nullptr))
      return false;
  }
  // The stored size must cover the fields it keys, so keys stay in their buffer.
  const uint32_t size = ComputeKeySize(d) + (d.KeyUnique || IndexPos == kTextIndexPos ? 0u : 4u);
  // For the full-text slot the computed size plays no part; only the fixed one counts.
  return IndexPos == kTextIndexPos ? d.KeySize == kTextIndexKeySize : size == d.KeySize;
}

// IndexPos is the slot to leave out, so that an index doesn't clash with itself. Passing 0
// compares with all secondary indexes, as slot 0 isn't walked.
bool TIndexDefinitions::SecondaryNameTaken(uint8_t IndexPos, const std::string& Name) const {
  const std::string trimmed = TrimBlanks(Name);
  // The count comes from the header and may be damaged; the limit keeps the walk inside the
  // secondary slots.
  for (uint8_t i = 1; i <= std::min<uint8_t>(Header.IndexCount, kMaxSecondaryIndexes); ++i)
    if (i != IndexPos && SameTextIgnoreCase(TrimBlanks(Slots[i].IndexName), trimmed)) return true;
  return false;
}

// Replaces the whole slot and sets its root page to 0, as the new definition has no pages yet. The
// data root page is cleared by the callers.
void TIndexDefinitions::StoreDefinition(uint8_t IndexPos, const TIndexDefinition& D) {
  TIndexDefinition& s = Slots[IndexPos];
  s = D;
  s.IndexName = D.IndexName.substr(0, kMaxIndexName);
  s.IndexChanged = false;
  s.RemoveIndex = false;
  Header.RootPages[IndexPos] = 0;
  Header.IsDirty = true;
}

// Changes the name and the key lists alone. Unlike StoreDefinition it leaves the root page as it
// is, so the index keeps its pages.
void TIndexDefinitions::UpdateDefinition(uint8_t IndexPos, const TIndexDefinition& D) {
  TIndexDefinition& s = Slots[IndexPos];
  s.IndexName = D.IndexName.substr(0, kMaxIndexName);
  s.KeyFields = D.KeyFields;
  s.KeyDescendingFields = D.KeyDescendingFields;
}

uint16_t TIndexDefinitions::AddPrimaryIndex(const TIndexDefinition& D) {
  // The primary index can be defined only while the slot is empty or holds the automatic one; any
  // other has to be deleted first.
  if (Slots[0].KeySize != 0 && !AutoPrimaryIndex()) return NIMBRA_PRIMARYKEYREDEFINE;
  if (D.KeyFieldCount > kMaxKeyFields) return NIMBRA_INDEXLIMIT;
  for (uint16_t num : D.KeyFields) {
    const TFieldDefinition* f = num == 0 ? nullptr : FindField(num);
    if (f != nullptr && f->DataType == kTypeBlob) return NIMBRA_SEARCHCOLREQD;
  }
  // Works on a copy, as slot 0 must be nameless and unique whatever the caller passed; CheckHeader
  // refuses it otherwise.
  TIndexDefinition d = D;
  d.IndexName.clear();
  d.KeyUnique = true;
  StoreDefinition(0, d);
  Header.DataRootPages[0] = 0;
  return 0;
}

uint16_t TIndexDefinitions::AddSecondaryIndex(const TIndexDefinition& D) {
  if (Header.IndexCount >= kMaxSecondaryIndexes || D.KeyFieldCount > kMaxKeyFields) return NIMBRA_INDEXLIMIT;
  if (D.IndexName.empty()) return NIMBRA_INDEXNAMEREQUIRED;
  if (!IsIdentStartChar(D.IndexName[0])) return NIMBRA_INVALIDINDEXNAME;
  if (SecondaryNameTaken(0, D.IndexName)) return NIMBRA_INDEXEXISTS;
  for (uint16_t num : D.KeyFields) {
    const TFieldDefinition* f = num == 0 ? nullptr : FindField(num);
    if (f != nullptr && f->DataType == kTypeBlob) return NIMBRA_SEARCHCOLREQD;
  }
  // The count rises only after all checks, so a refusal leaves the header untouched. With two
  // secondary indexes the new one takes slot 3, right behind the last.
  const uint8_t pos = ++Header.IndexCount;
  StoreDefinition(pos, D);
  Header.DataRootPages[pos] = 0;
  return 0;
}

// With adjustment a secondary index vanishes and the later ones move down, so positions kept by a
// caller are no longer right. In the other cases the definition stays and only the root page is
// cleared, except that a primary index falls back to the automatic one. If that is already in
// place, its root page is kept.
void TIndexDefinitions::DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions) {
  if (AdjustIndexDefinitions && IndexPos >= 1 && IndexPos <= kMaxSecondaryIndexes) {
    // Deleting slot 2 of 4 moves 3 to 2 and 4 to 3, each with both root pages; the count then
    // drops to 3.
    for (uint8_t i = IndexPos; i < kMaxSecondaryIndexes; ++i) {
      Slots[i] = Slots[i + 1];
      Header.RootPages[i] = Header.RootPages[i + 1];
      Header.DataRootPages[i] = Header.DataRootPages[i + 1];
    }
    Slots[kMaxSecondaryIndexes] = TIndexDefinition{};
    Header.RootPages[kMaxSecondaryIndexes] = 0;
    Header.DataRootPages[kMaxSecondaryIndexes] = 0;
    if (Header.IndexCount > 0) --Header.IndexCount;
  } else if (IndexPos != 0 || !AutoPrimaryIndex()) {
    if (IndexPos < kIndexDefinitionCount) Header.RootPages[IndexPos] = 0;
    if (IndexPos == 0) Slots[0] = AutomaticPrimaryIndex();
  }
  Header.IsDirty = true;
}

bool TIndexDefinitions::IndexExists(const std::string& Name) const {
  // Starts at slot 0, unlike SecondaryNameTaken, so the primary index takes part with its empty
  // name.
  for (uint8_t i = 0; i <= std::min<uint8_t>(Header.IndexCount, kMaxSecondaryIndexes); ++i)
    if (SameTextIgnoreCase(Slots[i].IndexName, Name)) return true;
  return false;
}

uint16_t TIndexDefinitions::CheckHeader() const {
  // The index count must be checked before the loop below, which uses it as the last slot number.
  if (!IsValidPageNumber(Header.NextFreePage) || Header.IndexCount > kMaxSecondaryIndexes)
    return NIMBRA_HEADERCORRUPT;
  for (uint8_t i = 0; i <= Header.IndexCount; ++i) {
    const TIndexDefinition& d = Slots[i];
    // The primary index has no name, is unique and has at least one key field. A secondary one
    // needs a valid name that no other secondary index bears.
    if (i == 0 ? (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0)
               : (!ValidIndexName(d.IndexName) || SecondaryNameTaken(i, d.IndexName)))
      return NIMBRA_HEADERCORRUPT;
    if (d.KeyFieldCount < 1 || d.KeyFieldCount > kMaxKeyFields || HasKeyAfterEnd(d)) return NIMBRA_HEADERCORRUPT;
    for (uint16_t num : d.KeyFields) {
      if (num == 0 || num == kRecordIDFieldNum || num == kRecordHashFieldNum) continue;
      const TFieldDefinition* f = FindField(num);
      if (f == nullptr || f->DataType == kTypeBlob) return NIMBRA_HEADERCORRUPT;
    }
    // The stored size is checked too: keys are built and copied by it.
    const uint32_t size = ComputeKeySize(d);
    // An unknown field already fails as size 0. A lone record ID key must be stored as 5 when
    // unique and as 9 when not.
    if (!IsValidKeySize(size) || d.KeySize != size + (d.KeyUnique ? 0u : 4u) ||
        !IsValidPageNumber(Header.RootPages[i]) ||
        !IsValidPageNumber(Header.DataRootPages[i]))
      return NIMBRA_HEADERCORRUPT;
  }
  const TIndexDefinition& t = Slots[kTextIndexPos];
  if (t.IndexName.empty() && t.KeyFields[0] == 0) return 0;  // no full-text index
  if (!SameTextIgnoreCase(t.IndexName, kTextIndexName) || t.KeySize != kTextIndexKeySize ||
      t.KeyCompressionType != icFull || !t.NoKeyStatistics || HasKeyAfterEnd(t))
    return NIMBRA_HEADERCORRUPT;
  for (uint16_t num : t.KeyFields) {
    if (num == 0) break;
    const TFieldDefinition* f = FindField(num);
    // Only strings and memo blobs can be indexed as text, whereas the other indexes refuse blobs
    // altogether.
    if (f == nullptr || !(f->DataType == kTypeString || (f->DataType == kTypeBlob && f->SubType == kSubTypeMemo)))
      return NIMBRA_HEADERCORRUPT;
  }
  if (!IsValidPageNumber(Header.RootPages[kTextIndexPos]) || !IsValidPageNumber(Header.DataRootPages[kTextIndexPos]))
    return NIMBRA_HEADERCORRUPT;
  return 0;
}

// Returns true only if nothing was reported; a header that was found broken and then fixed still
// gives false. With VerifyOnly the definitions' contents stay as they are and the messages lack
// the note about the fix.
bool TIndexDefinitions::RepairHeader(bool VerifyOnly, const std::function<void(const std::string&)>& Log) {
  bool sound = true;
  // Returns whether to fix. The callers write it after the test with &&, so it logs only on a
  // fault, and the assignment behind it runs only in repair.
  const auto report = [&](const std::string& Text, const std::string& Suffix) {
    sound = false;
    Log(VerifyOnly ? Text : Text + Suffix);
    return !VerifyOnly;
  };
  const std::string fixed = ", error fixed";
  const std::string removed = ", error fixed and field removed from index";
  for (TIndexDefinition& d : Slots) d.RemoveIndex = false;
  if (!IsValidPageNumber(Header.NextFreePage) && report("Invalid free index page pointer", fixed))
    Header.NextFreePage = 0;
  // The open refuses more than 30 secondary indexes; a walk never passes the slots.
  const uint8_t lastSlot = std::min<uint8_t>(Header.IndexCount, kMaxSecondaryIndexes);

  // The key fields of one slot: gaps and unknown fields (and, for the
  // full-text index, fields of other types) are reported and removed.
  const auto walkKeyFields = [&](uint8_t Pos, bool TextIndex) {
    TIndexDefinition& d = Slots[Pos];
    for (size_t i = 0; i < kMaxKeyFields;) {
      const uint16_t num = d.KeyFields[i];
      const TFieldDefinition* f = num == 0 || num == kRecordIDFieldNum || num == kRecordHashFieldNum
                                      ? nullptr : FindField(num);
      bool bad = false;
      std::string text;
      if (num == 0) {
        if (!std::any_of(d.KeyFields.begin() + static_cast<ptrdiff_t>(i), d.KeyFields.end(),
                         [](uint16_t n) { return n != 0; }))
          break;
        bad = true;
      } else if (TextIndex ? f == nullptr : (f == nullptr && num != kRecordIDFieldNum && num != kRecordHashFieldNum)) {
        bad = true;
      } else if (TextIndex && !(f->DataType == kTypeString || (f->DataType == kTypeBlob && f->SubType == kSubTypeMemo))) {
        text = "Invalid field type " + FieldTypeToSQLStr(f->DataType, f->SubType, f->Length, f->Decimals) +
               " in index " + d.IndexName;
      }
      if (bad) text = "Invalid field number " + std::to_string(num) + " in index " + d.IndexName;
      if (text.empty()) {
        ++i;
      } else if (report(text, removed)) {
        // The position stays, because the next field has slid into it. From 3, 0, 5 the 0 is
        // removed, then 5 is checked at the same place, and the zeros that remain end the loop.
        RemoveKeyField(d, i);
      } else if (num == 0) {
        break;  // verify: the list ends at its first 0
      } else {
        ++i;
      }
    }
  };

  for (uint8_t pos = 0; pos <= lastSlot; ++pos) {
    TIndexDefinition& d = Slots[pos];
    if (pos == 0) {
      if ((!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) &&
          report("Invalid primary index definition", fixed)) {
        d.IndexName.clear();
        d.KeyUnique = true;
        // With no key field there is nothing to keep, so the automatic index replaces the whole
        // definition.
        if (d.KeyFields[0] == 0) d = AutomaticPrimaryIndex();
      }
    } else {
      const std::string upper = UpperTrimmed(d.IndexName);
      if ((upper.empty() || !IsIdentStartChar(upper[0])) && report("Invalid index name for index " + d.IndexName, fixed))
        d.IndexName = ("_" + d.IndexName).substr(0, kMaxIndexName);
      if (d.IndexName.size() > kMaxIndexName && report("Invalid index name (too long) for index " + d.IndexName, fixed))
        d.IndexName.resize(kMaxIndexName);
      // The earlier slot is the one renamed: if slots 1 and 2 are both called Name, slot 1 becomes
      // _Name and slot 2 then passes. A name of full length loses its last character.
      if (SecondaryNameTaken(pos, d.IndexName) && report("Duplicate index name for index " + d.IndexName, fixed))
        d.IndexName = ("_" + d.IndexName).substr(0, kMaxIndexName);
    }
    walkKeyFields(pos, false);
    // Measured after the walk, so a repaired list counts without its bad fields. In verify mode an
    // unknown field is still there, and the index is reported for its key size of 0 as well.
    const uint32_t size = ComputeKeySize(d);
    if (!IsValidKeySize(size)) {
      if (report("Invalid key size of " + std::to_string(size) + " for index " + d.IndexName,
                 ", error fixed and index removed"))
        d.RemoveIndex = true;
    } else {
      const uint32_t stored = size + (d.KeyUnique ? 0u : 4u);
      if (d.KeySize != stored &&
          report("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.IndexName, fixed))
        d.KeySize = static_cast<uint16_t>(stored);
    }
    // Counted after the walk, since removed fields shorten the list.
    const uint8_t found = CountKeyFields(d);
    if (d.KeyFieldCount != found &&
        report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.IndexName, fixed))
      d.KeyFieldCount = found;
    if (!IsValidPageNumber(Header.RootPages[pos]) &&
        report("Invalid root page pointer for index " + d.IndexName, fixed))
      Header.RootPages[pos] = 0;
    if (!IsValidPageNumber(Header.DataRootPages[pos]) &&
        report("Invalid data root page pointer for index " + d.IndexName, fixed))
      Header.DataRootPages[pos] = 0;
  }

  TIndexDefinition& t = Slots[kTextIndexPos];
  // An empty slot is no fault: a table need not have a full-text index.
  if (!t.IndexName.empty() || t.KeyFields[0] != 0) {
    if ((!SameTextIgnoreCase(t.IndexName, kTextIndexName) || t.KeySize != kTextIndexKeySize ||
         t.KeyCompressionType != icFull || !t.NoKeyStatistics) &&
        report("Invalid index definition for index " + t.IndexName, fixed)) {
      t.IndexName = kTextIndexName;
      t.KeySize = kTextIndexKeySize;
      t.KeyCompressionType = icFull;
      t.NoKeyStatistics = true;
    }
    walkKeyFields(kTextIndexPos, true);
    const uint8_t found = CountKeyFields(t);
    if (t.KeyFieldCount != found &&
        report("Invalid key field count of " + std::to_string(t.KeyFieldCount) + " for index " + t.IndexName, fixed))
      t.KeyFieldCount = found;
    if (!IsValidPageNumber(Header.RootPages[kTextIndexPos]) &&
        report("Invalid root page pointer for index " + t.IndexName, fixed))
      Header.RootPages[kTextIndexPos] = 0;
    if (!IsValidPageNumber(Header.DataRootPages[kTextIndexPos]) &&
        report("Invalid data root page pointer for index " + t.IndexName, fixed))
      Header.DataRootPages[kTextIndexPos] = 0;
  }

  if (!VerifyOnly) {
    // Goes from the highest slot down, because DeleteIndex moves later slots. Going up, with 2 and
    // 3 both marked, 3 would slide into 2 and be passed over. A marked primary index becomes the
    // automatic one.
    for (int pos = lastSlot; pos >= 0; --pos)
      if (Slots[static_cast<size_t>(pos)].RemoveIndex) DeleteIndex(static_cast<uint8_t>(pos), true);
    // Set in every repair run, even when nothing was found to be wrong.
    Header.VersionNum = 6;
    Header.IsDirty = true;
  }
  return sound;
}

}  // namespace nimbra
