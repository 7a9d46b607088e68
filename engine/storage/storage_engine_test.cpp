// The storage engine on its own, without the engine object: its built-in
// compression of copies and how it refuses.
#include "engine/storage/storage_engine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "engine/storage/error_codes.h"
#include "testkit/engine_error_code.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;

std::vector<uint8_t> RepeatedWords(size_t Size) {
  std::vector<uint8_t> text(Size);
  for (size_t i = 0; i < Size; ++i) text[i] = static_cast<uint8_t>("Moebel Tisch Stuhl "[i % 19]);
  return text;
}

// The bytes equal zlib's one-call compress2 and inflate back through the
// same kept streams.
TEST(StorageEngineTest, CompressesAsZlibDoes) {
  TStorageEngine engine;
  const std::vector<uint8_t> input = RepeatedWords(200000);
  TZlibStreams streams;
  std::vector<uint8_t> packed, unpacked;
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> expected(compressBound(input.size()));
    uLongf expected_size = expected.size();
    ASSERT_EQ(compress2(expected.data(), &expected_size, input.data(), input.size(), level), Z_OK);
    expected.resize(expected_size);
    engine.Compress(input.data(), input.size(), level, streams, packed);
    EXPECT_EQ(packed, expected) << level;
    engine.Decompress(packed.data(), packed.size(), input.size(), streams, unpacked);
    EXPECT_EQ(unpacked, input) << level;
  }
}

// A refused stream raises the engine's code, records it as the last error
// and leaves no half-inflated output; the kept streams serve the next call.
TEST(StorageEngineTest, RefusesAsTheEngineObjectDoes) {
  TStorageEngine engine;
  const std::vector<uint8_t> input = RepeatedWords(1000);
  TZlibStreams streams;
  std::vector<uint8_t> packed, out;
  engine.Compress(input.data(), input.size(), 6, streams, packed);
  std::vector<uint8_t> corrupt = packed;
  corrupt[5] ^= 0xFF;
  struct Refused {
    const char* what;
    const std::vector<uint8_t>* in;
    size_t in_bytes;
    size_t cap;
  };
  for (const Refused& r : {Refused{"corrupt", &corrupt, corrupt.size(), 1000},
                           Refused{"cut short", &packed, packed.size() - 3, 1000},
                           Refused{"over the cap", &packed, packed.size(), input.size() - 1}}) {
    SCOPED_TRACE(r.what);
    out.assign(3, 0);
    EXPECT_EQ(EngineErrorCode([&] { engine.Decompress(r.in->data(), r.in_bytes, r.cap, streams, out); }),
              NIMBRA_UNCOMPRESS);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(engine.LastError().ErrorNumber, NIMBRA_UNCOMPRESS);
    engine.Decompress(packed.data(), packed.size(), input.size(), streams, out);
    EXPECT_EQ(out, input);
  }
  EXPECT_EQ(EngineErrorCode([&] { engine.Compress(input.data(), input.size(), 42, streams, out); }),
            NIMBRA_COMPRESS);
  EXPECT_EQ(engine.LastError().ErrorNumber, NIMBRA_COMPRESS);
}

}  // namespace
}  // namespace nimbra
