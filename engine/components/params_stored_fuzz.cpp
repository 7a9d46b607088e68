// Fuzz target: any bytes as a query's stored properties ("ParamData" or the
// older "Data"). Reading either succeeds or raises one of the run-time
// library's exceptions; what was read, stored again, reads back and stores
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/components/nimbra_query.h"
#include "platform/rtl/component_stream.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

bool Load(nimbra::TNIMBRAQuery& Query, const void* Data, size_t Size) {
  if (Size == 0) return false;
  plat::TMemoryStream stream;
  stream.WriteBuffer(Data, Size);
  stream.SetPosition(0);
  try {
    plat::TReader(stream).ReadProperties(Query);
  } catch (const plat::Exception&) {
    return false;
  }
  return true;
}

std::string Store(nimbra::TNIMBRAQuery& Query) {
  plat::TMemoryStream stored;
  plat::TWriter(stored).WriteProperties(Query);
  return std::string(stored.View());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  nimbra::TNIMBRAQuery query;
  if (!Load(query, Data, Size)) return 0;
  const std::string bytes = Store(query);
  nimbra::TNIMBRAQuery again;
  if (!Load(again, bytes.data(), bytes.size())) std::abort();
  if (Store(again) != bytes) std::abort();
  return 0;
}
