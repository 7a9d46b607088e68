// Helpers shared by the marketplace client's tests.
#pragma once

#include <exception>
#include <string>

namespace market {

// The message of the exception f throws, or "(no exception)".
template <class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace market
