// TNIMBRAEngine: the engine component. Every engine component of the process
// shares the one engine instance (GlobalEngineInstance()).
//
// Lifecycle: the first engine component creates the instance; a process-wide
// count of engine components decides when it goes: the component that brings
// the count to zero frees the instance (which deactivates the engine and
// frees every session component still registered) and clears it, also when
// freeing raises. The global engine component of the component layer
// (GlobalEngine()) is that last one at process end.
#pragma once

#include <string>

#include "engine/components/engine_instance.h"
#include "platform/rtl/component.h"

namespace nimbra {

class TNIMBRAEngine : public plat::TComponent {
 public:
  explicit TNIMBRAEngine(plat::TComponent* AOwner = nullptr);
  ~TNIMBRAEngine() override;

  TNIMBRAEngineInstance& Instance() const;

  // While a description is being read, only remembered (and the instance
  // set inactive); Loaded applies it.
  bool Active() const { return Instance().Active(); }
  void SetActive(bool Value);
  void Loaded() override;
  std::string EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  // The engine components alive in the process.
  static int ComponentCount();

 private:
  bool FStreamedActive = false;
};

}  // namespace nimbra
