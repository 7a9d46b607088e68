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
// and "ByCatTitle" (Cat, Title) composite, "ByQty" (Qty) without key
// statistics.
//
// The same seed gives the same table. The cursor is shared (not exclusive)
// and stays the caller's to use.
#pragma once

#include <cstdint>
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
};

TableSpec RandomArtikelSpec(int32_t LocaleID, int32_t IndexPageSize);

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

 private:
  std::unique_ptr<nimbra::TDataCursor> cursor_;
  std::mt19937 rng_;
};

}  // namespace testkit
