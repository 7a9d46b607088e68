// Fuzz target: any bytes as the values of a reply that holds a parameter
// set (a procedure's output). Reading either raises 15002 or gives a set
// whose slots lie inside its record and whose BLOB slots name values of
// their lengths: it packs again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/core/packed_params.h"
#include "engine/wire/wire_format.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

// A plain reply whose area is Area.
std::vector<uint8_t> PlainReply(const uint8_t* Area, size_t Size) {
  std::vector<uint8_t> frame(nimbra::kWireHeaderSize, 0);
  frame.insert(frame.end(), Area, Area + Size);
  frame.resize((frame.size() + 7) / 8 * 8, 0);
  nimbra::TWireHeader header;
  header.Signature = nimbra::DefaultSignatureDigest();
  header.TotalSize = static_cast<int32_t>(frame.size());
  header.AreaSize = static_cast<int32_t>(Size);
  nimbra::PutWireHeader(frame.data(), header);
  return frame;
}

// The set read from Frame; false when it was refused with 15002.
bool Read(std::vector<uint8_t> Frame, nimbra::TPackedParams& Set) {
  nimbra::TWireReader reader;
  if (!reader.BeginUnpack(nimbra::GetEngine(), Frame, nullptr)) std::abort();
  try {
    Set = nimbra::UnpackParameterSet(reader);
  } catch (const nimbra::ENIMBRAEngineError& e) {
    if (e.ErrorCode() != nimbra::NIMBRA_UNCOMPRESS) std::abort();
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace nimbra;
  if (Size > kMaxInput) return 0;
  TPackedParams set;
  if (!Read(PlainReply(Data, Size), set)) return 0;
  TWireWriter writer;
  writer.BeginPack();
  PackParameterSet(writer, set);  // raises when a slot lies outside: a fault
  TPackedParams again;
  if (!Read(writer.EndPack({.Hooks = &GetEngine()}), again)) std::abort();
  if (again.RecordBuffer != set.RecordBuffer || again.LongValues != set.LongValues) std::abort();
  return 0;
}
