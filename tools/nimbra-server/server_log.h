// The program's log: every record becomes one line (local time, category,
// event type, text and the client fields that are set) on standard error or
// in a file, and the last 10,000 records stay in memory for the engine's
// log-count and log-record callbacks. Thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "engine/core/data_log_record.h"

namespace nimbra_server_tool {

class ServerLog {
 public:
  static constexpr size_t kKeptRecords = 10000;

  // Writes to Stream (not owned).
  explicit ServerLog(std::FILE* Stream) : stream_(Stream) {}

  void Add(const nimbra::TDataLogRecord& Record);
  int32_t Count() const;
  // Number 1 is the oldest record kept; a number out of range gives zeros.
  nimbra::TDataLogRecord Record(int32_t Number) const;
  // The most recent error record's text, empty when none.
  std::string LastError() const;

 private:
  std::FILE* stream_;
  mutable std::mutex section_;
  std::deque<nimbra::TDataLogRecord> records_;
  std::string last_error_;
};

std::string FormatLogLine(const nimbra::TDataLogRecord& Record);

}  // namespace nimbra_server_tool
