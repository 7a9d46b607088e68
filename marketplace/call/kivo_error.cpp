/*
 * Turns a row number plus optional detail into a filled TKIVOError; SetReplyError picks the row
 * for a service reply and passes through SetError, which reads the table.
 */
#include "marketplace/call/kivo_error.h"

#include "marketplace/w3c_text.h"
#include "platform/rtl/exceptions.h"

namespace market {
namespace {

// Positions must match KIVOErrorRow, and the index is not the EType: row 8 has EType 1. A row left
// out at the end would hold null pointers.
constexpr KIVOErrorTableRow kTable[kKIVOErrorRows] = {
    {0, "0", ""},
    {5, "1", "Operation Aborted"},
    {6, "1", "eBay.SRequest is NIL"},
    {6, "2", "eBay.Response is NIL"},
    {4, "2", "XML Parsing Error"},
    {2, "1", "EBAY Error"},
    {3, "2", "HTTP Layer Error"},
    {3, "1", "HTTP Error"},
    {1, "1", "EBAY Warning"},
    {6, "3", "EBAY Session is NOT valid"},
    {6, "5", "EPS Error"},
    {6, "6", "File not found"},
    {2, "2", "Call not supported by server"},
    {4, "1", "XML Parsing Error"},
};

}  // namespace

const KIVOErrorTableRow& KIVOErrorTable(int row) {
  if (row < 0 || row >= kKIVOErrorRows) throw plat::Exception("Invalid error row " + std::to_string(row));
  return kTable[row];
}

bool SetError(TKIVOError& err, int row, std::string_view text, std::string_view code) {
  const KIVOErrorTableRow& r = KIVOErrorTable(row);
  err.EType = r.EType;
  err.ECode = code.empty() ? std::string(r.ECode) : std::string(code);
  err.EStr = r.EStr;
  // Trimming just decides whether there is detail; the text is appended untrimmed. Row 7 with
  // "404" gives "HTTP Error : 404".
  if (!market::TrimControls(text).empty()) err.EStr += " : " + std::string(text);
  return row == kErrNone;
}

void SetReplyError(TKIVOError& err, bool success, const std::optional<ReplyErrorEntry>& entry) {
  const int row = success ? kErrEbayWarning : kErrEbayError;
  if (entry) {
    SetError(err, row, entry->message, entry->code);
  } else if (!success) {
    SetError(err, row);
  }
}

}  // namespace market
