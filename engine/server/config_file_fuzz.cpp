// Any bytes as a server configuration file, read under the default password.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"
#include "engine/server/config_file_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nimbra;
  uint8_t key[16];
  MD5DigestToBytes(MD5String("quimbyfrost"), key);
  TCryptoState cipher = GetEngine().CryptoInit(key, 16);
  try {
    (void)DecodeConfigFile(std::vector<uint8_t>(Data, Data + Size), GetEngine(), cipher);
  } catch (const std::exception&) {
  }
  return 0;
}
