#include "engine/core/get_engine.h"

#include "engine/core/data_engine.h"

namespace nimbra {

TDataEngine& GetEngine() {
  static TDataEngine engine;
  return engine;
}

}  // namespace nimbra
