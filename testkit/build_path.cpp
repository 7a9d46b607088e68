/*
 * Reads a path from the environment and throws, naming the variable, without one.
 */
#include "testkit/build_path.h"

#include <cstdlib>
#include <stdexcept>

namespace testkit {

std::string BuildPath(const char* Name) {
  const char* value = std::getenv(Name);
  // getenv returns null for an unset name, so that test must precede *value.
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string("the environment variable ") + Name +
                             " is not set: ctest sets it (ctest --test-dir build/dev -R <suite>); "
                             "a test binary started by hand needs it set to the path");
  }
  return value;
}

}  // namespace testkit
