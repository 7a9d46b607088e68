// The differential property test of filters: for a random table and random
// filters, the records the filtered cursor shows (walked forward and
// backward, on every index and in physical order, with the key list and
// without) equal, in the same order, the same filters built with every
// node rated olNone (the scan path) and a direct evaluation (every live
// record read by number, the prepared tree evaluated over it, sorted by
// the index key or the record number); RecordCount equals their number.
// Appends, modifies and deletes are made through the filtered cursor while
// the filters are active (in some cases) and between the comparisons.
//
// A failure names the seed, the table's configuration, the filter text and
// options, both record lists, and the command line that replays it
// (NIMBRA_FILTER_SEED).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"

namespace testkit {
class RandomTable;
}

namespace nimbra {

class TDataCursor;

// The records visible through the cursor, forward (or backward, returned in
// forward order).
std::vector<int32_t> WalkVisible(TDataCursor& Cursor, bool Forward);
// The live records for which Text (prepared with the options) is TRUE, in
// the cursor's order.
std::vector<int32_t> DirectEvaluation(TDataCursor& Cursor, const std::string& Text, bool CaseInsensitive,
                                      bool NoPartial);

// Six appends, modifies and deletes (the mix and the records picked follow
// Seed) through the cursor of Table, on records visible through its filters:
// the filters follow them record by record (their upkeep), not by a
// rebuild. A modify can take a record out of the view or put one in.
void ChangeWhileFiltered(testkit::RandomTable& Table, uint32_t Seed);

struct TDifferentialRun {
  uint32_t FirstSeed = 0;  // NIMBRA_FILTER_SEED overrides it
  uint32_t Seeds = 4;
  int Rows = 300;
  int Filters = 50;
  const char* TestName = "";  // for the replay line
};

// Runs the seeds, each on a fresh table in a fresh folder; ends at the
// first failure (a fatal gtest failure).
void RunFilterDifferential(TDataEngine& Engine, const TDifferentialRun& Run);

}  // namespace nimbra
