// TIndexInspector: the read-only tools on one index of a cursor's table: a
// text dump of its pages, two space statistics, and the two checks the
// table repair uses to decide whether an index matches the records.
//
// Every walk visits each page at most once and goes at most 64 levels
// deep. A page met twice or a child outside the pages in use ends that
// page's text in the dump, raises 8965 in the statistics and makes the
// checks answer false; the checks never raise.
//
// Dump format (every line break CR LF), per page, an internal page followed
// by its children's texts in entry order:
//   two line breaks, "Root Page # ", "Internal Page # ", "External Page # "
//   or "Root/External Page # " (types 0..3) and the page number;
//   a line of 30 "="; "Key Count: " n; "Total Page Size: " CompressedSize;
//   a line of 30 "=" and a line break;
//   per entry the key's bytes up to its first zero byte, two line breaks,
//   "Row/Page Pointer: " and the record or child number, two line breaks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nimbra {

class TDataCursor;
class TPageEntries;

// A leaf entry of a checked tree, in key order: false fails the check.
using TLeafEntryCheck = std::function<bool(const uint8_t* Key, int32_t RecordNumber)>;

class TIndexInspector {
 public:
  explicit TIndexInspector(TDataCursor& Cursor);

  std::string DumpIndex(int32_t IndexPosToDump);
  void GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                          int32_t& ExternalCount, int32_t& ExternalSpace, int32_t& KeyCount);
  void GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                              int32_t& ExternalCount, int32_t& ExternalSpace);
  bool VerifyIndexKey(const uint8_t* Key, int32_t RecordNumber);
  // The tree from PageNumber: pages and children sound, each child's first
  // key its entry's, every leaf entry naming a record in use, and the keys
  // below it ExpectedCount (unless the index keeps no statistics, or the
  // count is negative). EachEntry, when given, sees every leaf entry in
  // key order.
  bool VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey, int32_t ExpectedCount,
                       const TLeafEntryCheck* EachEntry = nullptr);

 private:
  // Runs Step with the cursor on IndexPos, back on its own index after.
  void OnIndex(uint8_t IndexPos, const std::function<void()>& Step);
  // Every page of the current index's tree once, each passed to Visit.
  void VisitTree(const std::function<void(const TPageEntries&)>& Visit);
  void DumpPage(int32_t Number, uint8_t Level, std::vector<bool>& Seen, std::string& Out);
  bool VerifyPage(int32_t Number, const uint8_t* FirstKey, int32_t ExpectedCount, uint8_t Level,
                  std::vector<bool>& Seen);

  TDataCursor& C;
  const TLeafEntryCheck* FEachEntry = nullptr;  // the running VerifyIndexPage's
};

}  // namespace nimbra
