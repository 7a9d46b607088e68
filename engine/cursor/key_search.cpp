/*
 * Finds records by key or by field values and sets the key range of a cursor. A search builds a
 * key, pads it behind the compared bytes and descends the index, then settles on a record and
 * checks that this one still matches. Locating by field values takes an index that leads with
 * those fields, switching to it and back, or else runs a temporary filter. A range is a low and a
 * high key stored in the cursor, followed by a refresh of range and filters. Position, flags and
 * key settings all belong to the cursor.
 */
#include "engine/cursor/key_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

// A hit is confirmed against the record the cursor settled on. A hit on the
// whole key placed the cursor on the one entry holding that key: while it
// still stands on that entry's record, the record's key is the key searched
// (the index holds each record's key), so it is not built again to be
// compared. Placed: the record the search placed the cursor on.
bool ConfirmHit(TDataCursor& C, const uint8_t* Key, uint32_t CompareLength, int32_t Placed) {
  const bool on_hit = !C.IsBOF() && !C.IsEOF() && C.PhysicalRecordNumber() == Placed;
  if (CompareLength == C.KeySize() && on_hit) return true;
  // After a hit on part of the key, or when settling moved the cursor on, the record it now stands
  // on decides: one with the same leading bytes is still a hit, a neighbour with others is a miss.
  return C.CompareCurrentRecordToKey(Key, CompareLength);
}

}  // namespace

TKeySearch::TKeySearch(TDataCursor& Cursor) : C(Cursor) {}

void TKeySearch::CopyCurrentRecord(uint8_t* NewRecordBuffer) const {
  if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, C.CurrentRecordBuffer(), C.FRecordSize);
}

// ---- Find -------------------------------------------------------------------------------------

bool TKeySearch::Search(uint8_t* Key, int32_t SearchFieldCount, bool IsSoftSeek, uint16_t PartialLength,
                        uint32_t& CompareLength, bool& Soft) {
  const int32_t field_count = C.FKeyFieldCount;
  // Only a unique index with all its fields wanted is searched for one whole key. With three key
  // fields, a count of 2 is partial, while 0 or 3 without a prefix is whole; a search on a
  // non-unique index is partial whatever the count.
  const bool partial = (SearchFieldCount >= 1 && SearchFieldCount < field_count) || !C.FKeyUnique ||
                       (SearchFieldCount == 0 && PartialLength != 0);
  Soft = IsSoftSeek;
  if (!partial) {
    CompareLength = C.FKeySize;
    return C.FSearch->GotoKey(Key, IsSoftSeek, false);
  }
  int32_t fields = SearchFieldCount;
  if (!C.FKeyUnique && SearchFieldCount == 0 && PartialLength == 0) fields = field_count;
  fields = std::clamp(fields, 0, field_count);
  CompareLength = C.KeyFieldsLength(static_cast<uint32_t>(fields));
  // A prefix adds its characters and the flag byte of the field it belongs to: behind 5 bytes of
  // leading fields a prefix of 3 compares 5 + 1 + 3 = 9 bytes. The next line keeps this within the
  // key.
  if (PartialLength != 0) CompareLength += PartialLength + 1u;
  CompareLength = std::min<uint32_t>(CompareLength, C.FKeySize);
  // The lowest values behind the compared bytes bring the seek to the first entry that shares
  // them. The seek is soft whatever the caller asked, as no entry need equal the padded key; the
  // comparison at the end decides the hit.
  C.PadKeyLow(Key, CompareLength);
  C.FSearch->GotoKey(Key, true, false);
  const uint8_t* at = C.CurrentKey();
  return C.RecordCount() > 0 && at != nullptr && C.CompareKeys(at, Key, CompareLength) == 0;
}

// Verifies the record the search reached and, when that ends at EOF, tries again from the last
// record. The cursor can thus end on another record than the search placed it on.
void TKeySearch::SettleOnRecord() {
  TCursorNavigation& nav = *C.FNavigation;
  C.RefreshCurrentRecord(1);
  nav.VerifyCurrentRecord(1);
  if (!C.FEOF) return;
  nav.GotoLast();
  C.RefreshCurrentRecord(2);
  nav.VerifyCurrentRecord(2);
}

bool TKeySearch::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                      uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr || C.FKeySize == 0) return false;
  return C.UnderReadLock([&] {
    // A search reads the key's FKeySize bytes alone: the rest stays as it is.
    std::array<uint8_t, kMaxKeySize> key;
    if (KeyProvided)
      std::memcpy(key.data(), Buffer, C.FKeySize);
    else
      C.GetKeyValues(Buffer, key.data());
    uint32_t length = 0;
    bool soft = false;
    bool found = Search(key.data(), SearchFieldCount, IsSoftSeek, PartialLength, length, soft);
    // Read before settling, which can move the cursor away from the entry hit.
    const int32_t placed = C.PhysicalRecordNumber();
    SettleOnRecord();
    // A soft seek keeps the answer of the search itself, without a look at the record settled on.
    if (found && !soft) found = ConfirmHit(C, key.data(), length, placed);
    // Copied on a miss too: the caller gets the record the cursor came to rest on.
    CopyCurrentRecord(NewRecordBuffer);
    return found;
  });
}

// Takes the hit as it is, without settling on a neighbour. A miss returns before the refresh and
// leaves NewRecordBuffer as it was.
bool TKeySearch::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr || C.FKeySize == 0) return false;
  std::vector<uint8_t> key(kMaxKeySize, 0);
  C.GetKeyValues(Buffer, key.data());
  if (!C.FSearch->FindExactKey(key.data())) return false;
  C.RefreshCurrentRecord(0);
  CopyCurrentRecord(NewRecordBuffer);
  return true;
}

bool TKeySearch::CompareFind(const uint8_t* Key, int32_t SearchFieldCount) {
  if (Key == nullptr || C.FKeySize == 0) return false;
  std::vector<uint8_t> key(kMaxKeySize, 0);
  std::memcpy(key.data(), Key, C.FKeySize);
  bool result = false;
  if (SearchFieldCount >= 1 && SearchFieldCount < C.FKeyFieldCount) {
    const uint32_t length = C.KeyFieldsLength(static_cast<uint32_t>(SearchFieldCount));
    C.PadKeyLow(key.data(), length);
    C.FSearch->GotoKey(key.data(), true, false);
    const uint8_t* at = C.CurrentKey();
    result = C.RecordCount() > 0 && at != nullptr && C.CompareKeys(at, key.data(), length) <= 0;
  } else {
    result = C.FSearch->GotoKey(key.data(), true, false);
  }
  if (C.FEOF) C.FNavigation->GotoLast();
  C.RefreshCurrentRecord(0);
  return result;
}

// ---- Locate -----------------------------------------------------------------------------------

bool TKeySearch::CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                                         bool PartialFieldsMatch, bool DescendingFieldsMatch) const {
  // First is the wanted order, Second the index on offer, and the test is not symmetric: with
  // PartialFieldsMatch, fields A, B fit an index on A, B, C, but not one on A or on B, A.
  if (!PartialFieldsMatch && First.KeyFieldCount != Second.KeyFieldCount) return false;
  if (First.KeyFieldCount > Second.KeyFieldCount) return false;
  if (DescendingFieldsMatch && First.KeyDescending != Second.KeyDescending) return false;
  bool strings = false;
  for (size_t i = 0; i < std::min<size_t>(First.KeyFieldCount, kMaxKeyFields); ++i) {
    if (First.KeyFields[i] != Second.KeyFields[i]) return false;
    if (DescendingFieldsMatch && First.KeyDescendingFields[i] != Second.KeyDescendingFields[i]) return false;
    const TFieldDefinition* field = C.FDataTable->GetFieldDefinitionByNumber(First.KeyFields[i]);
    strings = strings || (field != nullptr && field->DataType == kTypeString);
  }
  return !(strings && First.KeyCaseInsensitive != Second.KeyCaseInsensitive);
}

bool TKeySearch::IndexAvailableForFields(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                                         bool IsCaseInsensitive, bool MatchDescending, uint8_t& AvailableIndexPos) {
  TIndexDefinition wanted;
  wanted.KeyFieldCount = static_cast<uint8_t>(std::min<uint16_t>(NumberOfFields, kMaxKeyFields));
  wanted.KeyFields = Fields;
  wanted.KeyCaseInsensitive = IsCaseInsensitive;
  // The first position that fits wins, counted from 0 up to and including IndexCount.
  // AvailableIndexPos is written only on success.
  for (uint8_t pos = 0; pos <= C.IndexCount(); ++pos) {
    const TIndexDefinition* definition = C.GetIndexDefinition(pos);
    if (definition == nullptr || definition->KeySize == 0) continue;
    if (CompareIndexDefinitions(wanted, *definition, true, MatchDescending)) {
      AvailableIndexPos = pos;
      return true;
    }
  }
  return false;
}

namespace {

// Switches the index without repositioning: settings, filters, numbers.
void SwitchIndex(TDataCursor& C, uint8_t IndexPos) {
  C.InternalSetIndexPos(IndexPos);
  C.Filters().CheckFiltersInEffect();
  C.RefreshRangeAndFilters();
}

}  // namespace

bool TKeySearch::LocateByIndex(uint8_t IndexPos, uint16_t NumberOfFields, const uint8_t* RecordBuffer,
                               uint16_t LastPartialLength) {
  const uint8_t own = C.FIndexPos;
  const bool switched = IndexPos != own;
  if (switched) SwitchIndex(C, IndexPos);
  std::vector<uint8_t> key(kMaxKeySize, 0);
  C.GetKeyValues(RecordBuffer, key.data());
  // A prefix applies to the last field, so only the fields before it are compared whole: three
  // fields with a prefix of 2 search two fields plus 2 characters. A single field gives 0 whole
  // fields, which Search still treats as partial because of the prefix.
  const int32_t fields = LastPartialLength != 0 ? NumberOfFields - 1 : NumberOfFields;
  uint32_t length = 0;
  bool soft = false;
  bool found = Search(key.data(), fields, false, LastPartialLength, length, soft);
  const int32_t placed = C.PhysicalRecordNumber();
  SettleOnRecord();
  if (found) found = ConfirmHit(C, key.data(), length, placed);
  if (!switched) return found;
  TCursorNavigation& nav = *C.FNavigation;
  const int32_t record = C.FCurRecordNumber;
  SwitchIndex(C, own);
  if (C.IsPhysicalNavigation()) {
    C.FCurRecordNumber = record;
    nav.RepositionPhysical();
    C.RefreshCurrentRecord(0);
    return found;
  }
  if (!found) {
    nav.RepositionCurrentRecord();
    return false;
  }
  // The buffer still holds the key of the other index. The record found is in the current record
  // buffer, so its key under the cursor's own index is built and sought, to stand on the same
  // record there.
  std::fill(key.begin(), key.end(), 0);
  C.GetKeyValues(C.CurrentRecordBuffer(), key.data());
  found = C.FSearch->GotoKey(key.data(), true, false);
  C.RefreshCurrentRecord(0);
  return found;
}

bool TKeySearch::Locate(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                        const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength,
                        uint8_t* NewRecordBuffer) {
  if (RecordBuffer == nullptr || NumberOfFields == 0) return false;
  uint8_t pos = 0;
  // Direction does not matter for a search by equality, so descending fields are not compared. A
  // range holds keys of the current index; while one is in effect, a fitting index elsewhere is
  // passed over for the filter.
  if (!IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, pos) ||
      (C.FRangeInEffect && pos != C.FIndexPos)) {
    const bool found = LocateByFilter(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength);
    if (found) CopyCurrentRecord(NewRecordBuffer);
    return found;
  }
  return C.UnderReadLock([&] {
    const bool found = LocateByIndex(pos, NumberOfFields, RecordBuffer, LastPartialLength);
    if (found) CopyCurrentRecord(NewRecordBuffer);
    return found;
  });
}

namespace {

// The probe of a temporary locate filter: the wanted values of the fields.
struct TLocateProbe {
  TDataCursor* Cursor = nullptr;
  std::vector<uint16_t> Fields{};
  std::vector<std::vector<uint8_t>> Values{};
  std::vector<bool> Blank{};
  bool CaseInsensitive = false;
  uint16_t LastPartialLength = 0;
};

bool MatchesProbe(void* ClientData, TDataCursor& Cursor, uint16_t, const uint8_t* RecordBuffer, int32_t) {
  const auto& probe = *static_cast<const TLocateProbe*>(ClientData);
  std::vector<uint8_t> value;
  for (size_t i = 0; i < probe.Fields.size(); ++i) {
    const TFieldDefinition& field = Cursor.GetFieldDefinition(probe.Fields[i]);
    value.assign(std::max<size_t>(field.DataSize, 8), 0);
    bool blank = true;
    Cursor.GetField(probe.Fields[i], RecordBuffer, value.data(), blank);
    // Two blanks match and a blank does not match a value, so bytes are compared only when both
    // values are present.
    if (blank || probe.Blank[i]) {
      if (blank != probe.Blank[i]) return false;
      continue;
    }
    if (field.DataType == kTypeString) {
      const bool last = i + 1 == probe.Fields.size();
      // A length of 0 compares the whole text; only the last field can take a prefix.
      const uint16_t length = last ? probe.LastPartialLength : 0;
      const auto text = [&](const std::vector<uint8_t>& Bytes) {
        return std::string_view(reinterpret_cast<const char*>(Bytes.data()), field.DataSize);
      };
      if (CompareLocaleText(static_cast<LCID>(Cursor.LocaleID()), text(value), text(probe.Values[i]), length,
                            probe.CaseInsensitive) != 0)
        return false;
    } else if (std::memcmp(value.data(), probe.Values[i].data(), field.DataSize) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TKeySearch::LocateByFilter(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                                const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength) {
  TLocateProbe probe;
  probe.Cursor = &C;
  probe.CaseInsensitive = IsCaseInsensitive;
  probe.LastPartialLength = LastPartialLength;
  for (uint16_t i = 0; i < std::min<uint16_t>(NumberOfFields, kMaxKeyFields); ++i) {
    const TFieldDefinition& field = C.GetFieldDefinition(Fields[i]);
    std::vector<uint8_t> value(std::max<size_t>(field.DataSize, 8), 0);
    bool blank = true;
    C.GetField(Fields[i], RecordBuffer, value.data(), blank);
    probe.Fields.push_back(Fields[i]);
    probe.Values.push_back(std::move(value));
    probe.Blank.push_back(blank);
  }
  std::vector<uint8_t> bookmark(C.BookmarkSize());
  C.GetBookmark(bookmark.data());
  TCursorFilters& filters = C.Filters();
  // The filter holds a pointer to probe on this stack frame, so it has to be dropped on every way
  // out, the exception path included.
  const int32_t handle = filters.InsertFilter(std::make_unique<TCallbackFilter>(C, &probe, MatchesProbe, false));
  bool found = false;
  try {
    filters.ActivateFilter(handle);
    found = C.UnderReadLock([&] {
      if (C.RecordCount() == 0) return false;
      C.FNavigation->GotoFirst();
      // Cleared so that FEOF afterwards tells the outcome of the verification: still false, with
      // records in the count, means that the cursor stands on a match.
      C.FBOF = false;
      C.FEOF = false;
      C.RefreshCurrentRecord(0);
      C.VerifyCurrentRecord(0);
      return C.RecordCount() > 0 && !C.FEOF;
    });
  } catch (...) {
    filters.DropFilter(handle);
    throw;
  }
  filters.DropFilter(handle);
  // Only after the filter is gone, as the record of the bookmark need not match the probe.
  if (!found) C.SetToBookmark(bookmark.data(), true, false);
  return found;
}

// ---- Ranges ---------------------------------------------------------------------------------------

void TKeySearch::SetRangeBeginKey(const uint8_t* Key) { C.PutRangeKey(false, Key, C.FKeySize); }

void TKeySearch::SetRangeEndKey(const uint8_t* Key) { C.PutRangeKey(true, Key, C.FKeySize); }

void TKeySearch::ClearRange() {
  C.PutRangeKey(false, nullptr, 0);
  C.PutRangeKey(true, nullptr, 0);
  // The whole sequence: 1 to 50 for a table of 50 records, and 1 to 0, an empty span, without a
  // table.
  C.FBeginSequenceNumber = 1;
  C.FEndSequenceNumber = C.HasDataTable() ? C.TotalRecordCount() : 0;
  C.FRangeInEffect = false;
  C.FFilters->ForgetRangeServedFilter();
}

void TKeySearch::RangeKey(bool KeysProvided, const uint8_t* Buffer, int32_t FieldCount, bool High, uint8_t* Key) {
  std::fill(Key, Key + kMaxKeySize, 0);
  auto pad = [&](uint32_t Length) {
    if (High)
      C.PadKeyHigh(Key, Length);
    else
      C.PadKeyLow(Key, Length);
  };
  // No buffer leaves this end open: the whole key becomes the lowest or highest one.
  if (Buffer == nullptr) return pad(0);
  if (KeysProvided)
    std::memcpy(Key, Buffer, C.FKeySize);
  else
    C.GetKeyValues(Buffer, Key);
  const int32_t field_count = C.FKeyFieldCount;
  const bool some_fields = FieldCount >= 1 && FieldCount < field_count;
  // A count of 0, or of all fields or more, means the whole key. Only a unique index needs no
  // padding then; otherwise the bytes behind the last field are padded too, so that the range
  // takes in the entries with equal fields.
  if (some_fields || !C.FKeyUnique) pad(C.KeyFieldsLength(static_cast<uint32_t>(some_fields ? FieldCount : field_count)));
}

void TKeySearch::SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                          const uint8_t* EndBuffer, int32_t EndFieldCount, TCursorPlacement Placement) {
  if (C.FKeySize == 0) return;
  C.UnderReadLock([&] {
    C.FFilters->ForgetRangeServedFilter();
    std::vector<uint8_t> key(kMaxKeySize, 0);
    RangeKey(KeysProvided, BeginBuffer, BeginFieldCount, false, key.data());
    SetRangeBeginKey(key.data());
    RangeKey(KeysProvided, EndBuffer, EndFieldCount, true, key.data());
    SetRangeEndKey(key.data());
    C.FRangeInEffect = true;
    C.RefreshRangeAndFilters();
    if (Placement == TCursorPlacement::Reposition) C.RepositionCurrentRecord();
  });
}

void TKeySearch::ResetRange(TCursorPlacement Placement) {
  C.UnderReadLock([&] {
    ClearRange();
    C.RefreshRangeAndFilters();
    if (Placement == TCursorPlacement::Reposition) C.RepositionCurrentRecord();
  });
}

}  // namespace nimbra
