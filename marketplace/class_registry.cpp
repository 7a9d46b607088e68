/*
 * Keeps one process-wide registry, a name map for lookup and a vector for registration order, both
 * changed under the same mutex so that they stay in step.
 */
#include "marketplace/class_registry.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "marketplace/market_error.h"

namespace market {
namespace {

struct Registry {
  std::mutex mutex;
  // The keys view each ClassInfo's own name and the values point at it, so a registered
  // description must outlive the registry.
  std::unordered_map<std::string_view, const ClassInfo*> byName;
  std::vector<const ClassInfo*> order;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until exit, never destroyed
  return *registry;
}

}  // namespace

void RegisterClass(const ClassInfo& info) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // emplace leaves an existing entry alone, so repeating the same description falls through both
  // branches.
  const auto [it, inserted] = r.byName.emplace(info.name, &info);
  if (inserted) {
    r.order.push_back(&info);
  } else if (it->second != &info) {
    throw EXWSDLError(std::string("Another class named ") + info.name + " is registered");
  }
}

const ClassInfo* FindRegisteredClass(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

std::vector<const ClassInfo*> RegisteredClasses() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.order;
}

}  // namespace market
