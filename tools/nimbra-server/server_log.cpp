/*
 * Formats engine log records as single lines, writes them to a stream and keeps the recent ones in
 * memory. Add builds the line before it takes the mutex, then writes, flushes and stores under it,
 * so lines from several threads do not mix. The reading methods take the same mutex and return
 * copies, which stay valid when old records are dropped.
 */
#include "tools/nimbra-server/server_log.h"

#include "platform/rtl/datetime.h"

namespace nimbra_server_tool {
namespace {

const char* CategoryName(uint8_t Category) {
  static const char* const names[] = {"information", "warning", "error"};
  return Category < 3 ? names[Category] : "unknown";
}

const char* EventName(uint8_t EventType) {
  static const char* const names[] = {"none",          "server-start",  "server-stop",   "connect",
                                      "reconnect",     "disconnect",    "login",         "logout",
                                      "dead-session",  "no-session",    "address-block", "max-connect",
                                      "invalid-login", "login-denied",  "configuration", "scheduled-event",
                                      "encryption-mismatch", "version-mismatch"};
  // The bound is the number of names above, so it has to change with the table: 17 gives
  // "version-mismatch", 18 gives "unknown".
  return EventType < 18 ? names[EventType] : "unknown";
}

std::string TimeText(double DateTime) {
  plat::DateTimeParts parts;
  // A time that cannot be decoded becomes zeros of the same width, so the columns of the line stay
  // in place.
  if (!plat::TryDecodeDateTime(DateTime, parts)) return "0000-00-00 00:00:00";
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.Date.Year, parts.Date.Month,
                parts.Date.Day, parts.Time.Hour, parts.Time.Minute, parts.Time.Second);
  return text;
}

}  // namespace

std::string FormatLogLine(const nimbra::TDataLogRecord& Record) {
  std::string line = TimeText(Record.DateTime) + " " + CategoryName(Record.Category) + " " +
                     EventName(Record.EventType) + " " + Record.Text;
  if (!Record.ClientAddress.empty()) line += " address=" + Record.ClientAddress;
  if (!Record.ClientUser.empty()) line += " user=" + Record.ClientUser;
  if (Record.ClientSession != 0) line += " session=" + std::to_string(Record.ClientSession);
  if (!Record.ClientAddress.empty() && !Record.ClientRequestName.empty()) {
    line += " request=" + Record.ClientRequestName;
  }
  return line;
}

void ServerLog::Add(const nimbra::TDataLogRecord& Record) {
  const std::string line = FormatLogLine(Record) + "\n";
  std::lock_guard<std::mutex> lock(section_);
  std::fputs(line.c_str(), stream_);
  std::fflush(stream_);
  records_.push_back(Record);
  // One record comes in and at most one goes out, so the deque holds no more than kKeptRecords.
  // After record 10,001 the former second record is number 1.
  if (records_.size() > kKeptRecords) records_.pop_front();
  if (Record.Category == nimbra::lcError) last_error_ = Record.Text;
}

int32_t ServerLog::Count() const {
  std::lock_guard<std::mutex> lock(section_);
  return static_cast<int32_t>(records_.size());
}

nimbra::TDataLogRecord ServerLog::Record(int32_t Number) const {
  std::lock_guard<std::mutex> lock(section_);
  // The test for less than 1 comes first, so a negative number is rejected before the cast to an
  // unsigned type could turn it into a huge one.
  if (Number < 1 || static_cast<size_t>(Number) > records_.size()) return {};
  return records_[static_cast<size_t>(Number) - 1];
}

std::string ServerLog::LastError() const {
  std::lock_guard<std::mutex> lock(section_);
  return last_error_;
}

}  // namespace nimbra_server_tool
