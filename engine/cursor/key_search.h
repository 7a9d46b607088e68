// TKeySearch: the positioning operations a cursor offers the layers above
// it: Find, ExactFind, CompareFind, Locate through an index, and key
// ranges (SetRange, ResetRange) with their begin and end keys.
//
// Partial keys: a search on fewer key fields than the index has, on a
// non-unique index (whose keys end in the RecordID), or on the first
// characters of a string field compares only the first CompareLength bytes
// (the whole fields, plus the partial field's flag byte and characters)
// and fills the rest of the key with the lowest values (PadKeyLow), so it
// finds the first key it stands for. Range ends are padded the same way,
// the end key with the highest values.
//
// After positioning the current record is re-read and confirmed against
// range and filters (VerifyCurrentRecord). Find, Locate, SetRange and
// ResetRange take the table read lock (or check for changes) themselves;
// ExactFind and CompareFind run under their caller's.
#pragma once

#include <array>
#include <cstdint>

#include "engine/storage/index_records.h"

namespace nimbra {

class TDataCursor;
enum class TCursorPlacement : uint8_t;

class TKeySearch {
 public:
  explicit TKeySearch(TDataCursor& Cursor);

  bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
            uint16_t PartialLength, uint8_t* NewRecordBuffer);
  bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
  bool CompareFind(const uint8_t* Key, int32_t SearchFieldCount);
  bool Locate(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields, const uint8_t* RecordBuffer,
              bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
  bool IndexAvailableForFields(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                               bool IsCaseInsensitive, bool MatchDescending, uint8_t& AvailableIndexPos);
  bool CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch) const;
  void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount, const uint8_t* EndBuffer,
                int32_t EndFieldCount, TCursorPlacement Placement);
  void ResetRange(TCursorPlacement Placement);
  // Both keys zeroed, the whole index as the range's numbers, no range.
  void ClearRange();
  void SetRangeBeginKey(const uint8_t* Key);
  void SetRangeEndKey(const uint8_t* Key);

 private:
  // The search of Find under the lock: returns the result before the
  // record is re-read; CompareLength receives the length compared.
  bool Search(uint8_t* Key, int32_t SearchFieldCount, bool IsSoftSeek, uint16_t PartialLength,
              uint32_t& CompareLength, bool& Soft);
  bool LocateByIndex(uint8_t IndexPos, uint16_t NumberOfFields, const uint8_t* RecordBuffer,
                     uint16_t LastPartialLength);
  // A range end from a buffer (a key or a record), padded beyond its
  // field count; nil: the lowest (highest) key.
  void RangeKey(bool KeysProvided, const uint8_t* Buffer, int32_t FieldCount, bool High, uint8_t* Key);
  void CopyCurrentRecord(uint8_t* NewRecordBuffer) const;
  // Without an index for the fields: a temporary filter admitting the
  // records whose fields equal RecordBuffer's (strings compared through
  // the locale, ignoring case when asked, the last one over its first
  // LastPartialLength characters; NULL equals NULL). The cursor goes to the
  // first record it admits; without one it returns to where it was. The
  // filter is dropped in either case.
  bool LocateByFilter(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                      const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength);
  // The current record re-read and confirmed forward; past the end, the
  // last record, confirmed backward.
  void SettleOnRecord();

  TDataCursor& C;
};

}  // namespace nimbra
