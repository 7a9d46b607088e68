// WireRequests: the database port's request layouts as data, for tests that
// speak the protocol byte for byte. A layout lists each value's kind in
// order; Build turns values into the request's raw wire values, Params into
// the WireClient's parameter writer, and the mutators make malformed
// variants of a valid request (the malformed-parameter table and the fuzz
// target's seeds). Reply decoders read the shared reply blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/wire/wire_format.h"
#include "testkit/wire_client.h"

namespace testkit {

enum class WireKind : uint8_t {
  Handle,    // 4-byte handle
  U8,        // 1-byte number or flag
  U16,
  I32,
  Count,     // 4-byte count that must not be negative
  I64,
  Double,    // 8-byte date-time or float
  String,
  Record,    // the cursor's record size
  Bookmark,  // the cursor's bookmark size
  Key,       // the cursor's key size
  FieldArray,  // 256 bytes: 128 16-bit field numbers (Bytes, or Names as numbers)
  NameList,  // count 4 and that many strings
  Blobs,     // modified BLOBs: count 4, then per BLOB handle, flag, size, bytes
  Params,    // parameter block: count 2, definitions, values (built empty)
  Definition,   // one 768-byte field or index definition (Bytes; zeros when empty)
  Definitions,  // count 2 and that many field definitions (Items; empty: none)
  Settings,     // the table settings block (Items; empty: the defaults, no stop-word list)
  Structure,    // the structure block (Items; empty: no fields, no secondary index)
  Stream,       // stream size 4 and the stream's bytes (Bytes)
  Records,      // N records of the cursor's record size, one value (Bytes)
  Bookmarks,    // N bookmarks of the cursor's bookmark size, one value (Bytes)
  ParamValues,  // a parameter record: one value per field, a BLOB's data after
                // its slot (RawList); always the last kind of a layout
  Tree,         // a packed expression tree (Bytes)
};

struct WireRequestLayout {
  uint16_t Code;
  const char* Name;
  std::vector<WireKind> Kinds;
};

// Every request the database port's handlers serve, ascending by code.
std::span<const WireRequestLayout> RequestLayouts();
const WireRequestLayout* FindLayout(uint16_t Code);

// One value given to Build: a number, a text, bytes or a list of names, as
// the kind needs. Blobs and Params values are built empty (count 0); the
// maintenance blocks come from testkit/maintenance_blocks.h.
struct WireValue {
  int64_t Number = 0;
  std::string Text{};
  std::vector<uint8_t> Bytes{};
  std::vector<std::string> Names{};
  std::vector<std::vector<uint8_t>> Items{};  // a block's raw values, counts included
};
inline WireValue Num(int64_t N) { return {.Number = N}; }
inline WireValue Text(std::string S) { return {.Text = std::move(S)}; }
inline WireValue Raw(std::vector<uint8_t> B) { return {.Bytes = std::move(B)}; }
inline WireValue Names(std::vector<std::string> N) { return {.Names = std::move(N)}; }
inline WireValue RawList(std::vector<std::vector<uint8_t>> L) { return {.Items = std::move(L)}; }

// A request's raw values, each written as one length-prefixed wire value.
using WireValues = std::vector<std::vector<uint8_t>>;
WireValues Build(const WireRequestLayout& Layout, const std::vector<WireValue>& Values);
WireParams Params(const WireValues& Values);
// Sends request Code with Values laid out by its layout; the reply.
WireReply Request(WireClient& Client, uint16_t Code, const std::vector<WireValue>& Values);

enum class WireMutation : uint8_t {
  CutShort,       // the last value loses its last byte
  DropLast,       // the last value is missing
  WrongWidth,     // the first fixed-width value after the first gets a byte more
  NegativeCount,  // the first count becomes -1
  HugeCount,      // the first count becomes 2^31 - 1
};
inline constexpr WireMutation kAllMutations[] = {WireMutation::CutShort, WireMutation::DropLast,
                                                 WireMutation::WrongWidth, WireMutation::NegativeCount,
                                                 WireMutation::HugeCount};
const char* MutationName(WireMutation Mutation);
// False when the mutation does not apply to this layout (no count, ...).
bool Mutate(const WireRequestLayout& Layout, WireValues& Values, WireMutation Mutation);

// The cursor information block.
struct WireCursorInfo {
  int32_t RecordNumber = 0;
  int32_t PhysicalRecordNumber = 0;
  int32_t RecordCount = 0;
  int32_t PhysicalRecordsUsed = 0;
  int32_t LastAutoIncID = 0;
  double LastUpdated = 0;
  int32_t TotalRecordCount = 0;
  std::vector<uint8_t> Bookmark{};
  bool BOF = false;
  bool EOF_ = false;
};
WireCursorInfo ReadCursorInfo(nimbra::TWireReader& Reader);
// The whole static table information as raw values (for golden bytes),
// with the password for a client of 4.16 or later.
WireValues ReadStaticTableInfo(nimbra::TWireReader& Reader, bool WithPassword);
// The reply of a record-block read (1270 to 1320): result, cursor
// information, M, M records and M bookmarks.
struct WireRecordBlock {
  uint16_t Result = 0;
  WireCursorInfo Info{};
  int32_t Count = 0;
  std::vector<uint8_t> Records{};
  std::vector<uint8_t> Bookmarks{};
};
WireRecordBlock ReadRecordBlock(nimbra::TWireReader& Reader);
// The client's position from a cursor information block.
std::vector<WireValue> Position(const WireCursorInfo& Info);
// The values of a request that carries a position: Cursor, the position
// from Info, then Tail.
std::vector<WireValue> AtPosition(int32_t Cursor, const WireCursorInfo& Info, std::vector<WireValue> Tail);

}  // namespace testkit
