// The process-wide engine instance, owner of the process's engine object.
//
// GlobalEngineInstance() creates it on first use (a function-local static, so
// no start-up order between translation units matters) and it lives until
// the process ends, when its destructor resets the engine.
#pragma once

#include <memory>

namespace nimbra {

class TDataEngine;

class TNIMBRAEngineInstance {
 public:
  TNIMBRAEngineInstance();
  TNIMBRAEngineInstance(const TNIMBRAEngineInstance&) = delete;
  TNIMBRAEngineInstance& operator=(const TNIMBRAEngineInstance&) = delete;
  ~TNIMBRAEngineInstance();

  // The engine object.
  TDataEngine& Handle() { return *FHandle; }

 private:
  std::unique_ptr<TDataEngine> FHandle;
};

TNIMBRAEngineInstance& GlobalEngineInstance();

}  // namespace nimbra
