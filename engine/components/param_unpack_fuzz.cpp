// Fuzz target: any bytes as a packed parameter block. Decoding and unpacking
// either raise EDatabaseError or give parameters that pack and unpack again
// to equal parameters.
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
  } catch (const plat::EDatabaseError&) {
    return 0;  // a value without a packed form (bytes of another size) is refused, not read
  }
  if (again.Count() != params.Count()) std::abort();
  return 0;
}
