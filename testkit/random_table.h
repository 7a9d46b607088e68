// A seeded random table for filter and query tests ("Artikel"): small value
// domains so that conditions hit many records, NULLs in every column,
// strings over upper and lower case, blanks, high cp1252 letters and the
// wildcard characters, a memo in the full-text index, deleted records and
// slots reused by later appends.
//
//   Id     INTEGER   unique primary index
//   Cat    INTEGER   "ByCat"
//   Qty    INTEGER   no index
//   Title  VARCHAR(12) "ByTitle" (case-sensitive) and "ByTitleNC" (NOCASE)
//   Seller VARCHAR(8)  "BySeller" (descending)
//   Descr  MEMO      the full-text index
//   Price  FLOAT     "ByPrice"
//   Sold   BOOLEAN   no index
//   Born   DATE      "ByBorn"
//   Start  TIME      "ByStart"
//   Ends   TIMESTAMP "ByEnds" (descending)
//   Small  SMALLINT  "BySmall" (its extremes included)
//   Serial LARGEINT  "BySerial" unique, never NULL (SerialOf the Id)
//   Amount BCD(2)    "ByAmount"
//   Code   BYTES(4)  "ByCode"
// and "ByCatTitle" (Cat, Title) composite, "ByQty" (Qty) without key
// statistics. The columns from Born on draw their values from a generator
// of their own, so the older columns hold the same values as before they
// came.
//
// The same seed gives the same table. The cursor is shared (not exclusive)
// and stays the caller's to use. A copied table (RandomTableOptions::Copied)
// is the same table; it is only made faster.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "testkit/record_table.h"

namespace testkit {

struct RandomTableOptions {
  uint32_t Seed = 1;
  int Rows = 300;
  int32_t LocaleID = 0;
  int32_t IndexPageSize = 1024;
  // The first table of these options in this process is built once in a
  // folder of its own; this one and every later one are copies of its
  // files, with the random state it had when it was built (for suites whose
  // every case starts from the same table).
  bool Copied = false;
};

TableSpec RandomArtikelSpec(int32_t LocaleID, int32_t IndexPageSize);
// The Serial of a record with that Id (64-bit, negative for small Ids).
int64_t SerialOf(int32_t Id);
// The value texts the newer columns draw from, for filter generators.
extern const char* const kRandomDates[5];
extern const char* const kRandomTimes[4];
extern const char* const kRandomStamps[4];
extern const char* const kRandomAmounts[5];
extern const int32_t kRandomSmalls[6];

class RandomTable {
 public:
  // Creates the table in Directory and fills it.
  RandomTable(nimbra::TDataDirectory& Directory, const RandomTableOptions& Options);

  nimbra::TDataCursor& Cursor() { return *cursor_; }
  uint32_t Pick(uint32_t N) { return rng_() % N; }
  // A random record with that Id.
  void Append(int32_t Id);
  // False when no record has that Id.
  bool DeleteId(int32_t Id);
  // New random values for every column but Id and Serial in Record (a
  // record buffer of the cursor), then ModifyRecord on the current record.
  void ModifyCurrent(uint8_t* Record);
  // ModifyCurrent on the record with that Id; false when there is none.
  bool ModifyId(int32_t Id);

 private:
  void Build(nimbra::TDataDirectory& Directory, const RandomTableOptions& Options);
  void CopyBuilt(nimbra::TDataDirectory& Directory, const RandomTableOptions& Options);
  bool WithId(int32_t Id, const std::function<void(uint8_t*)>& Change);
  void Randomise(Row& R);
  void RandomiseNewer(Row& R);
  std::unique_ptr<nimbra::TDataCursor> cursor_;
  std::mt19937 rng_;
  std::mt19937 newer_;  // the columns from Born on
};

}  // namespace testkit
