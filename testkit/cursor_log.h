// CursorLog: captures the lines a cursor logs (verify, repair) so a test
// compares them verbatim.
#pragma once

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace testkit {

class CursorLog {
 public:
  explicit CursorLog(nimbra::TDataCursor& Cursor) : cursor_(Cursor) { cursor_.SetLogCallback(this, &Append); }
  ~CursorLog() { cursor_.SetLogCallback(nullptr, nullptr); }
  CursorLog(const CursorLog&) = delete;
  CursorLog& operator=(const CursorLog&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  static void Append(void* ClientData, const std::string& Line) {
    static_cast<CursorLog*>(ClientData)->lines_.push_back(Line);
  }

  nimbra::TDataCursor& cursor_;
  std::vector<std::string> lines_;
};

}  // namespace testkit
