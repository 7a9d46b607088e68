// Fuzz target: arbitrary bytes as a gzip reply body. Nothing may crash or
// run past the cap; bad input ends in plat::Exception only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/gzip_inflate.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out;
  try {
    plat::InflateGzip(std::string_view(reinterpret_cast<const char*>(data), size), out, 1 << 20);
  } catch (const plat::Exception&) {
  }
  if (out.size() > (1u << 20)) __builtin_trap();
  return 0;
}
