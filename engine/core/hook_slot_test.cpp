// Hooks changed while the engine runs: a thread compressing while another
// installs and removes an own codec always gets the output of one whole
// codec (the own one with its own client data, or zlib), never a mix.
#include "engine/core/hook_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"

namespace nimbra {
namespace {

struct MarkerCodec {
  uint8_t Marker;
};

void MarkerCompress(void* ClientData, const uint8_t* In, size_t InBytes, int, std::vector<uint8_t>& Out) {
  Out.assign(1, static_cast<MarkerCodec*>(ClientData)->Marker);
  Out.insert(Out.end(), In, In + InBytes);
}

TEST(HookSlot, ReadsTheLatestPairWhole) {
  THookSlot<pCompressCallback> slot;
  EXPECT_FALSE(slot.Get());
  MarkerCodec codec{'A'};
  slot.Set(&codec, MarkerCompress);
  EXPECT_EQ(slot.Get().ClientData, &codec);
  EXPECT_EQ(slot.Get().Function, &MarkerCompress);
  slot.Set(&codec, nullptr);
  EXPECT_FALSE(slot.Get());
}

TEST(HookSlot, CompressingWhileTheCodecChangesUsesOneWholeCodec) {
  TDataEngine engine;
  TDataEngine plain;  // zlib only
  MarkerCodec a{'A'}, b{'B'};
  const std::string text(2000, 'w');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread compressor([&] {
    while (!stop) {
      const std::vector<uint8_t> out = engine.Compress(bytes, text.size(), 6);
      if (!out.empty() && (out[0] == 'A' || out[0] == 'B')) {
        if (std::string(out.begin() + 1, out.end()) != text) ++bad;
        continue;
      }
      const std::vector<uint8_t> back = plain.Decompress(out.data(), out.size(), text.size());
      if (std::string(back.begin(), back.end()) != text) ++bad;
    }
  });
  for (int i = 0; i < 3000; ++i) {
    engine.SetCompressCallback(&a, MarkerCompress);
    engine.SetCompressCallback(&b, MarkerCompress);
    engine.SetCompressCallback(nullptr, nullptr);
  }
  stop = true;
  compressor.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace nimbra
