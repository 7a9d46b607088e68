// A table's content as the record operations' tests compare it: the
// record count, every live record's bytes (by physical number; the link
// bytes 1..4, which the cache uses for the record's own number, as 0),
// every memo's value, the key count of every index, and what the checks of
// its indexes find (the tree walker, VerifyIndexPage on every root and
// VerifyIndexKey for every record and index, VerifyTextIndexKeys for every
// record). Two states of sound tables that hold the same records are
// equal; Errors is empty for a sound table.
//
//   const testkit::TableState before = testkit::CaptureState(cursor);
//   ... an operation that fails ...
//   EXPECT_EQ(testkit::CaptureState(cursor), before);
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace nimbra {
class TDataCursor;
}

namespace testkit {

struct TableState {
  int32_t RecordCount = 0;
  std::map<int32_t, std::vector<uint8_t>> Records;
  std::map<std::pair<int32_t, uint16_t>, std::string> Memos;
  std::vector<int64_t> KeyCounts;  // indexes 0..IndexCount, then the full-text index
  std::vector<std::string> Errors;

  friend bool operator==(const TableState&, const TableState&) = default;
};

// Under the cursor's read lock; the cursor keeps its index and position.
TableState CaptureState(nimbra::TDataCursor& Cursor);

// For test output: counts, and the records and errors in short.
void PrintTo(const TableState& State, std::ostream* Out);

}  // namespace testkit
