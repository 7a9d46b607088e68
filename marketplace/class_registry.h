// The registry of schema classes by name. Generated schemas register their
// classes through an explicit call at start-up (never a static initialiser);
// lists create their elements through it. Thread-safe; registering a class
// twice changes nothing.
#pragma once

#include <string_view>
#include <vector>

#include "marketplace/class_info.h"

namespace market {

// Raises EXWSDLError when another class of the same name is registered.
void RegisterClass(const ClassInfo& info);
// The registered class of that name, or null.
const ClassInfo* FindRegisteredClass(std::string_view name);
// Every registered class, in registration order.
std::vector<const ClassInfo*> RegisteredClasses();

}  // namespace market
