// The fuzz targets the replay program knows, by name: each one's entry point
// is its LLVMFuzzerTestOneInput under a name of its own (the build renames
// it when it compiles the target for the replay program, and generates the
// table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace testkit {

struct FuzzTarget {
  const char* name;
  int (*test_one_input)(const uint8_t* data, size_t size);
};

std::span<const FuzzTarget> FuzzTargets();

}  // namespace testkit
