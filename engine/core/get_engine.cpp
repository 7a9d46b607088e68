/*
 * Hands out one engine object, registered as the process error source before any caller can
 * receive it.
 */
#include "engine/core/get_engine.h"

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"

namespace nimbra {

TDataEngine& GetEngine() {
  static TDataEngine& engine = []() -> TDataEngine& {
    static TDataEngine instance;
    SetProcessErrorSource(&instance);
    return instance;
  }();
  return engine;
}

}  // namespace nimbra
