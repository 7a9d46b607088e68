// An engine session: one user's view of the engine, owning its open
// databases. Sessions are created and freed only by the engine object
// (TDataEngine::StartDataSession, CloseDataSession, Reset).
#pragma once

#include "engine/core/inside_engine.h"

namespace nimbra {

class TDataSession : public TInsideEngineFlag {
 public:
  TDataSession() = default;
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;
  ~TDataSession() = default;
};

}  // namespace nimbra
