// Paths a test takes from the build: the folders of its data in the source
// tree and the programs the build made. ctest hands them over in the test's
// environment (add_module_tests ENV, add_module_test_env), so that no path
// is compiled into a test and a clone in another folder compiles the same
// text and meets the compiler cache.
#pragma once

#include <string>

namespace testkit {

// The value of the environment variable Name. Throws std::runtime_error,
// which the test reports as its failure, when the variable is unset or
// empty: the binary was started without ctest.
std::string BuildPath(const char* Name);

}  // namespace testkit
