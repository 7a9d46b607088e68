#include "engine/util/bulk_memory.h"

#include <cstring>

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Every size is usable to its last byte; a mapped one starts on a 2 MiB
// boundary (so each 2 MiB of it can be one huge page).
TEST(BulkMemory, EverySizeIsUsableAndMappedOnesAreAligned) {
  for (const size_t bytes : {size_t{1}, size_t{4096}, kBulkMapBytes - 1, kBulkMapBytes, kBulkMapBytes + 1,
                             5 * kBulkMapBytes + 12345}) {
    SCOPED_TRACE(bytes);
    auto* memory = static_cast<uint8_t*>(AllocateBulk(bytes));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0xA5, bytes);
    EXPECT_EQ(memory[bytes - 1], 0xA5);
    if (bytes >= kBulkMapBytes) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % kBulkMapBytes, 0u);
    }
    FreeBulk(memory, bytes);
  }
}

// A vector of bulk bytes keeps its content while it grows from the heap
// into a mapping and from one mapping into a larger one.
TEST(BulkMemory, AGrowingVectorKeepsItsBytesAcrossTheMappingSize) {
  TBulkBytes bytes;
  for (size_t i = 0; i < 3 * kBulkMapBytes; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  for (size_t i = 0; i < bytes.size(); i += 4099) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7)) << i;
  TBulkBytes().swap(bytes);
  EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(BulkMemory, AMappingLargerThanTheAddressSpaceRaisesBadAlloc) {
  EXPECT_THROW(AllocateBulk(~size_t{0} / 2), std::bad_alloc);
}

}  // namespace
}  // namespace nimbra
