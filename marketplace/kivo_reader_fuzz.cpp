// Fuzz target: arbitrary bytes read into a Finding reply, two Trading
// replies and a recursive test record, then written back. Nothing may crash
// or leak; bad input ends in the pinned exceptions only.
#include <cstddef>
#include <cstdint>

#include "marketplace/finding/finding_all.h"
#include "marketplace/market_error.h"
#include "marketplace/minitest/minitest_all.h"
#include "marketplace/trading/trading_all.h"
#include "platform/xml/xml_error.h"

namespace {

template <class T>
void ReadAndWrite(const uint8_t* data, size_t size) {
  T object;
  plat::TMemoryStream in;
  in.WriteBuffer(data, size);
  in.SetPosition(0);
  try {
    object.LoadFromStream(in);
  } catch (const market::EXWSDLError&) {
  }
  try {
    plat::TMemoryStream out;
    object.SaveToStream(out, "r", "UTF-8", false);
  } catch (const market::EXWSDLError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  market::finding::registerAll();
  market::minitest::registerAll();
  market::trading::registerAll();
  ReadAndWrite<market::finding::TeBayF_FindItemsAdvancedResponse>(data, size);
  ReadAndWrite<market::trading::TeBayT_GetItemResponse>(data, size);
  ReadAndWrite<market::trading::TeBayT_GetCategoriesResponse>(data, size);
  ReadAndWrite<market::minitest::TMini_Node>(data, size);
  return 0;
}
