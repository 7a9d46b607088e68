// The B-tree model test: one index of an IndexTable changed by random
// batches (random inserts, ascending and descending runs, random deletes,
// deletes of whole key runs down to an empty index, replaces) and compared
// after every batch with a model that orders keys by the test's own
// comparison of field values, never through the engine's key comparison:
//   - unique keys: a map (values -> record),
//   - non-unique keys: a multimap keyed by the field values, then the
//     RecordID,
//   - identical keys (the full-text index): a multiset.
// After every batch the tree walker passes; VerifyIndexPage on the root
// holds for the model's count (and not for one more, with statistics);
// VerifyIndexKey holds for every key; the forward and backward walks, the
// record numbers, SetToRecordNumber, Find (exact, soft, partial, absent),
// CompareFind, a random range (empty, reversed, between two leaves) and
// ScanKeysToBitmap match the model; and a twin table that takes the same
// key changes one by one, by key (a replaced key by DeleteKey, then
// InsertKey), holds the same pages in both indexes, numbers and bytes
// (half of the replaces move a key only a little, so that many stay in
// their leaf). Every tenth batch the table is closed and reopened. A
// duplicate in a unique index raises 9729 and changes no page.
//
// Seeds are fixed per configuration, printed with every failure and
// replaced by NIMBRA_BTREE_SEED when it is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/btree_counters.h"

namespace nimbra {
class TDataDirectory;
}

namespace testkit {

enum class ModelKind {
  Integer,          // I, unique
  Wide,             // S (CHAR(300), 1 to 300 characters), unique
  Text,             // T (CHAR(20)), many equal values, not unique
  TwoField,         // T descending, I ascending, unique
  CaseInsensitive,  // T case-insensitive, not unique
  FullText,         // identical full-text keys (field, word, record)
};

struct ModelConfig {
  const char* Name;
  ModelKind Kind;
  int32_t IndexPageSize;
  uint8_t Compression;
  bool NoKeyStatistics;
};

// The configurations every run covers: page sizes 1,024, 4,096 and 16,384,
// each kind above, an index without statistics and the four compression
// types.
std::vector<ModelConfig> ModelConfigs();

struct ModelRun {
  int Batches = 20;
  int OpsPerBatch = 120;
  // The model is cut back by a run delete when it grows past this.
  size_t MaxKeys = 3000;
  // Ranks checked with SetToRecordNumber per batch (all when 0).
  int RankSamples = 0;
};

// Runs one configuration on a new table in Directory; the table's B-tree
// counters are added to Counters.
void RunModel(nimbra::TDataDirectory& Directory, const ModelConfig& Config, const ModelRun& Run,
              nimbra::TBTreeCounters& Counters);

// Every counter but Restarts (restarts need another process) is above 0.
std::vector<std::string> UnusedPaths(const nimbra::TBTreeCounters& Counters);
void AddCounters(nimbra::TBTreeCounters& Sum, const nimbra::TBTreeCounters& Add);

}  // namespace testkit
