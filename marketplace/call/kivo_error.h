// TKIVOError, the outcome record of a marketplace call, and the fixed
// 14-row table every layer reports through.
//
// EType: 0 success, 1 marketplace warning, 2 marketplace error, 3 HTTP,
// 4 XML, 5 aborted, 6 client-side error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace market {

struct TKIVOError {
  uint16_t EType = 0;
  std::string ECode = "0";
  std::string EStr;
  friend bool operator==(const TKIVOError&, const TKIVOError&) = default;
};

// The rows of the table, by index.
enum KIVOErrorRow : int {
  kErrNone = 0,
  kErrAborted = 1,
  kErrNoRequest = 2,
  kErrNoResponse = 3,
  kErrXMLParse = 4,
  kErrEbayError = 5,
  kErrHTTPLayer = 6,
  kErrHTTP = 7,
  kErrEbayWarning = 8,
  kErrSessionInvalid = 9,
  kErrEPS = 10,
  kErrFileNotFound = 11,
  kErrNotSupported = 12,
  kErrXMLBuild = 13,
};
inline constexpr int kKIVOErrorRows = 14;

struct KIVOErrorTableRow {
  uint16_t EType;
  const char* ECode;
  const char* EStr;
};
const KIVOErrorTableRow& KIVOErrorTable(int row);

// EType from the row; ECode := code when not empty, else the row's; EStr :=
// the row's text, plus " : " + text when text, trimmed, is not empty.
// True exactly for row 0.
bool SetError(TKIVOError& err, int row, std::string_view text = {}, std::string_view code = {});

// The first error entry of a service reply: its message and code, each ""
// when the reply leaves it out.
struct ReplyErrorEntry {
  std::string message;
  std::string code;
};

// The record of a reply whose ack is not "Success": row 8 when it still
// counts as success (a warning), row 5 otherwise, with the entry's message as
// the detail and its code as the code when present. A failure without an
// entry still gets row 5, so that a failed call never looks like success in
// the record; a warning without one leaves the record cleared.
void SetReplyError(TKIVOError& err, bool success, const std::optional<ReplyErrorEntry>& entry);

}  // namespace market
