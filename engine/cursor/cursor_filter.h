// TCursorFilter: one filter of a cursor, the part every kind shares: its
// handle in the cursor's filter table, whether it is active, how far
// indexes serve it (OptimizeLevel), whether it may start from the bitmaps
// of the filters before it (UseExistingBitmaps), and its bitmap over the
// table's physical records (bit n = record n; set = the record passes).
//
// The meaning of a filter is its record-by-record test (EvaluateRecord);
// Update builds the bitmap, from index key ranges where the kind can, and
// must give exactly the records the test admits among the start set it is
// handed (UpperOperator eoAND: only those records can pass; none: every
// record can). The upkeep hooks keep one record's bit current after a
// change.
//
// Kinds: TCallbackFilter (here: a record callback decides, nothing is
// served by an index) and the expression filter of the filter library
// (engine/filter), which the cursor knows only through this interface.
// A filter belongs to its cursor's filter state (TCursorFilters), which
// frees it. One thread, the cursor's.
//
// Settled bits: a filter whose verdict on a record depends on nothing but
// the record (VerdictFollowsRecord) and whose bitmap was built from the
// whole table, with no change stamp of the table moving during the build,
// keeps those stamps (SettledAt). While the table's stamps stay the same, no
// record has changed since, and the record's bit is the verdict its test
// would give again: a walk takes the bit instead of testing the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/util/data_bitmap.h"
#include "engine/util/handle_objects.h"
#include "engine/util/plan_words.h"

namespace nimbra {

class TDataCursor;

// Whether an operation that changes a cursor's view (its filters, its index
// order) finds the current record again in the new view, or leaves that to
// the caller, who places the cursor itself (SetToBegin, a search) before it
// reads.
enum class TCursorPlacement : uint8_t { Reposition, CallerPlaces };

// A record callback: true when the record passes. RecordBuffer holds the
// record's stored bytes (RecordSize of them); RecordNum is its physical
// number. An engine error 8708 (NIMBRA_KEYORRECDELETED) leaves the record
// out; any other error ends the operation that evaluates.
using pFilterFunction = bool (*)(void* ClientData, TDataCursor& Cursor, uint16_t RecordSize,
                                 const uint8_t* RecordBuffer, int32_t RecordNum);

// The change stamps of a table's data, index and BLOB files: every change
// of the table, by any cursor or process, moves one of them.
struct TTableStamps {
  int32_t Data = 0;
  int32_t Index = 0;
  int32_t Blob = 0;
  bool operator==(const TTableStamps&) const = default;
};

class TCursorFilter : public THandleObject {
 public:
  TCursorFilter(TDataCursor& Cursor, bool UseExisting, bool Costs);
  ~TCursorFilter() override = default;

  TDataCursor& DataCursor() const { return FDataCursor; }
  bool IsActive() const { return FIsActive; }
  void SetActive(bool Value) { FIsActive = Value; }
  virtual bool IsCallbackFilter() const = 0;
  TOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
  bool UseExistingBitmaps() const { return FUseExistingBitmaps; }
  bool Costs() const { return FCosts; }
  int32_t RemoteID() const { return FRemoteID; }
  // A remote cursor's filter: the server's handle and rating of it.
  void SetRemote(int32_t RemoteID, TOptimizeLevel Level) {
    FRemoteID = RemoteID;
    FOptimizeLevel = Level;
  }
  TDataBitmap& FilterBitmap() { return FFilterBitmap; }
  const TDataBitmap& FilterBitmap() const { return FFilterBitmap; }

  // Rates the filter under the caller's read lock.
  virtual void SetOptimizeLevel() = 0;
  // FilterBitmap holds the start set (bit count = the records used);
  // UpperOperator is eoAND when the start set narrows the result, else 0.
  virtual void Update(uint8_t UpperOperator) = 0;
  // The record-by-record meaning. RecordBuffer is a private copy of the
  // stored record (BLOB reads may use it).
  virtual bool EvaluateRecord(uint8_t* RecordBuffer, int32_t RecordNum) = 0;
  // Whether the verdict on a record follows from the record alone (no
  // callback, clock, chance or other table's state), and the bitmap the
  // last Update built holds exactly those verdicts.
  virtual bool VerdictFollowsRecord() const { return false; }

  // Settled bits (above): the stamps the bitmap was settled at, or none.
  void SetSettledAt(std::optional<TTableStamps> Stamps) { FSettledAt = Stamps; }
  bool SettledAt(const TTableStamps& Now) const { return FSettledAt == Now; }
  // The record-by-record upkeep below expects the bitmap's bit count fitted
  // to the records used (TCursorFilters fits every active filter's before
  // it verifies a record); a record outside the bit count has no bit.
  //
  // The record's bit as its verdict (false for a record outside the bit
  // count). A walk asks record after record: the search starts where the
  // last one ended.
  bool BitVerdict(int32_t Record) { return HasBit(Record) && FFilterBitmap.BitSetNear(Record, FVerdictHint); }

  // The record's bit set, then cleared when the record fails; VerifyRecord
  // answers the test. RecordBuffer as for EvaluateRecord.
  bool VerifyRecord(int32_t RecordToVerify, uint8_t* RecordBuffer);
  // The record's bit as Passes says, where that verdict is already known
  // (the cursor's range answers this filter exactly); Passes when the
  // record has a bit.
  bool TakeVerdict(int32_t RecordToVerify, bool Passes);
  void UpdateRecord(int32_t RecordToUpdate, uint8_t* RecordBuffer) { VerifyRecord(RecordToUpdate, RecordBuffer); }
  void DeleteRecord(int32_t RecordDeleted);

 protected:
  void SetLevel(TOptimizeLevel Value) { FOptimizeLevel = Value; }

 private:
  bool HasBit(int32_t Record) const { return Record >= 1 && Record <= FFilterBitmap.BitCount(); }

  TDataCursor& FDataCursor;
  bool FIsActive = false;
  TOptimizeLevel FOptimizeLevel = olNone;
  bool FUseExistingBitmaps = false;
  bool FCosts = false;
  int32_t FRemoteID = 0;
  TDataBitmap FFilterBitmap;
  std::size_t FVerdictHint = 0;
  std::optional<TTableStamps> FSettledAt;
};

// A filter whose callback decides for each record.
class TCallbackFilter : public TCursorFilter {
 public:
  TCallbackFilter(TDataCursor& Cursor, void* ClientData, pFilterFunction Callback, bool UseExisting);

  bool IsCallbackFilter() const override { return true; }
  void* ClientData() const { return FClientData; }
  void SetClientData(void* Value) { FClientData = Value; }
  pFilterFunction CallbackFunction() const { return FCallbackFunction; }

  void SetOptimizeLevel() override { SetLevel(olNone); }
  void Update(uint8_t UpperOperator) override;
  bool EvaluateRecord(uint8_t* RecordBuffer, int32_t RecordNum) override;

 private:
  void* FClientData;
  pFilterFunction FCallbackFunction;
};

}  // namespace nimbra
