// DoublingProcedure: a host's server procedure for tests, installed on a
// server's engine. It doubles every integer parameter, repeats every BLOB
// once, reports "Halbzeit" at 50 % through the session's procedure-progress
// callback (the client's callback type 7), and records the names it ran
// under and whether the client asked it to abort.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/packed_params.h"

namespace testkit {

// One memo parameter "Notiz" of Size bytes 'm', an input the procedure
// gives back twice as long.
nimbra::TPackedParams MemoParameter(size_t Size);

class DoublingProcedure {
 public:
  // Installs itself on Engine; removed again by the destructor.
  explicit DoublingProcedure(nimbra::TDataEngine& Engine);
  ~DoublingProcedure();
  DoublingProcedure(const DoublingProcedure&) = delete;
  DoublingProcedure& operator=(const DoublingProcedure&) = delete;

  std::vector<std::string> Names();
  // True when the client answered the progress report with Abort.
  bool Aborted();

 private:
  static void Run(void* Self, nimbra::TDataSession* Session, std::string_view Name, std::string_view InParams,
                  int32_t& OutParamCount, std::string& OutParams);

  nimbra::TDataEngine& engine_;
  std::mutex section_;
  std::vector<std::string> names_;
  bool aborted_ = true;
};

}  // namespace testkit
