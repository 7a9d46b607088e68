// Fuzz target: any bytes as a packed parameter block. Decoding and unpacking
// either raise EDatabaseError, leaving the collection empty, or give
// parameters that pack again (or are refused) and unpack to as many.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/components/nimbra_params.h"
#include "engine/components/param_packing.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nimbra;
  TNIMBRAParams params(nullptr);
  try {
    UnpackParams(DecodePackedParams(std::string_view(reinterpret_cast<const char*>(Data), Size)), params);
  } catch (const plat::EDatabaseError&) {
    if (params.Count() != 0) std::abort();  // a refusal leaves the collection unchanged
    return 0;
  }
  TNIMBRAParams again(nullptr);
  try {
    UnpackParams(PackParams(params), again);
  } catch (const plat::Exception&) {
    return 0;  // a value without a packed form (a date beyond the calendar) is refused, not written
  }
  if (again.Count() != params.Count()) std::abort();
  return 0;
}
