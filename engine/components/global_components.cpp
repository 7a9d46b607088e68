#include "engine/components/global_components.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/components/engine_instance.h"
#include "engine/components/nimbra_engine.h"
#include "engine/components/nimbra_session.h"
#include "engine/core/cache_budget.h"
#include "engine/core/get_engine.h"

namespace nimbra {
namespace {

constexpr const char kDefaultSessionName[] = "Default";

// Destroyed at process end: the global engine component goes, and with it,
// as the last engine component, the instance and every session.
struct TComponentLayer {
  std::unique_ptr<TNIMBRAEngine> Engine;
  TNIMBRASession* Session = nullptr;
};

std::atomic<bool> g_started{false};
std::recursive_mutex g_start_mutex;
bool g_starting = false;  // guarded by g_start_mutex

TComponentLayer& Layer() {
  static TComponentLayer layer;
  return layer;
}

}  // namespace

void StartComponentLayer() {
  if (g_started.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lock(g_start_mutex);
  if (g_started.load(std::memory_order_relaxed) || g_starting) return;
  g_starting = true;
  // The engine object first: statics go in the reverse order, so it
  // outlives the layer that resets it at process end.
  GetEngine();
  TComponentLayer& layer = Layer();
  layer.Engine = std::make_unique<TNIMBRAEngine>(nullptr);
  layer.Session = new TNIMBRASession(nullptr);  // freed with the instance
  layer.Session->SetSessionName(kDefaultSessionName);
  g_starting = false;
  g_started.store(true, std::memory_order_release);
}

TNIMBRAEngine& GlobalEngine() {
  StartComponentLayer();
  return *Layer().Engine;
}

TNIMBRASession& GlobalSession() {
  StartComponentLayer();
  return *Layer().Session;
}

void UseProgramCacheBudget() {
  TNIMBRAEngineInstance& instance = GlobalEngine().Instance();
  if (!instance.Active()) instance.SetTableCacheBudget(kProgramCacheBudget);
}

}  // namespace nimbra
