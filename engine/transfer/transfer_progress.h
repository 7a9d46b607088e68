// TTransferProgress: the progress reports of import, export, save and load.
// A percentage is reported when it has grown by at least the session's
// progress step since the last report; Finish reports 100 unless that was
// the last report, so 100 comes exactly once. Nothing is reported unless
// the caller asked for progress.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/cursor/data_cursor.h"

namespace nimbra {

class TTransferProgress {
 public:
  TTransferProgress(TDataCursor& Cursor, bool Send)
      : FCursor(Cursor), FSend(Send), FStep(Send ? Cursor.ProgressPercent() : 0) {}

  void Report(int64_t Done, int64_t Total) {
    if (!FSend || Total <= 0) return;
    const auto Percent = static_cast<int32_t>(std::lround(double(Done) / double(Total) * 100.0));
    if (Percent > 100 || Percent - FReported < FStep || Percent == FReported) return;
    FCursor.DoProgress(static_cast<uint16_t>(Percent));
    FReported = Percent;
  }
  void Finish() {
    if (!FSend || FReported == 100) return;
    FCursor.DoProgress(100);
    FReported = 100;
  }

 private:
  TDataCursor& FCursor;
  bool FSend;
  int32_t FStep;
  int32_t FReported = 0;
};

}  // namespace nimbra
