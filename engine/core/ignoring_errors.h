// IgnoringErrors: runs a clean-up step whose own failure must not hide the
// error that made it necessary (a close after a failed open, an unlock
// after a failed flush). Engine errors and every other std::exception are
// dropped; nothing else is caught.
#pragma once

#include <exception>

namespace nimbra {

template <typename F>
void IgnoringErrors(F Step) {
  try {
    Step();
  } catch (const std::exception&) {
  }
}

}  // namespace nimbra
