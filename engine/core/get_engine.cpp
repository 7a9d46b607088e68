#include "engine/core/get_engine.h"

#include "engine/core/engine_instance.h"

namespace nimbra {

TDataEngine& GetEngine() { return GlobalEngineInstance().Handle(); }

}  // namespace nimbra
