#include "engine/components/nimbra_engine.h"

#include <mutex>

#include "engine/components/global_components.h"

namespace nimbra {
namespace {

std::mutex g_instance_mutex;
TNIMBRAEngineInstance* g_instance = nullptr;  // guarded by g_instance_mutex
int g_engine_count = 0;                       // guarded by g_instance_mutex

}  // namespace

TNIMBRAEngine::TNIMBRAEngine(plat::TComponent* AOwner) : plat::TComponent(AOwner) {
  StartComponentLayer();
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (g_instance == nullptr) g_instance = new TNIMBRAEngineInstance();
  ++g_engine_count;
}

TNIMBRAEngine::~TNIMBRAEngine() {
  TNIMBRAEngineInstance* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (--g_engine_count == 0) last = g_instance;
  }
  if (last == nullptr) return;
  // Freed outside the count's lock and while still published: the sessions
  // it frees unregister themselves through GlobalEngineInstance().
  delete last;
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_instance = nullptr;
}

TNIMBRAEngineInstance& TNIMBRAEngine::Instance() const { return GlobalEngineInstance(); }

void TNIMBRAEngine::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    Instance().SetActive(false);
    return;
  }
  Instance().SetActive(Value);
}

void TNIMBRAEngine::Loaded() {
  plat::TComponent::Loaded();
  const bool value = FStreamedActive;
  FStreamedActive = false;
  Instance().SetActive(value);
}

int TNIMBRAEngine::ComponentCount() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_engine_count;
}

TNIMBRAEngineInstance& GlobalEngineInstance() {
  StartComponentLayer();
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return *g_instance;
}

}  // namespace nimbra
