/*
 * Creates and destroys the engine object here, where TDataEngine is a complete type, as deleting
 * through the unique_ptr requires.
 */
#include "engine/core/engine_instance.h"

#include "engine/core/data_engine.h"

namespace nimbra {

TNIMBRAEngineInstance::TNIMBRAEngineInstance() : FHandle(std::make_unique<TDataEngine>()) {}

TNIMBRAEngineInstance::~TNIMBRAEngineInstance() = default;

TNIMBRAEngineInstance& GlobalEngineInstance() {
  static TNIMBRAEngineInstance instance;
  return instance;
}

}  // namespace nimbra
