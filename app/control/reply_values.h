// Reading the marketplace client's typed reply values: a value is present
// when its object exists and is not null, and it counts as absent when it
// does not read as its type.
#pragma once

#include <optional>

#include "marketplace/xwsdl_class.h"

namespace hammerlook {

inline bool Present(const market::TXWSDLClass* value) { return value != nullptr && !value->IsNull(); }

// The value when present and readable as its type, else nullopt.
template <class T>
auto Read(const T* value) -> std::optional<decltype(value->Value())> {
  if (!Present(value)) return std::nullopt;
  try {
    return value->Value();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace hammerlook
