// Several threads build, read and write trees while another flushes the type
// cache: entries in use survive, rebuilt entries are equal, nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "marketplace/finding/finding_all.h"
#include "marketplace/rtti_cache.h"

namespace market {
namespace {

using namespace market::finding;

TEST(TypeCacheThreads, WalksSurviveConcurrentFlushes) {
  registerAll();
  const std::string reply =
      "<r><ack>Success</ack><searchResult count=\"1\"><item><itemId>7</itemId><sellingStatus>"
      "<currentPrice currencyId=\"EUR\">2.5</currentPrice></sellingStatus></item></searchResult></r>";
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread flusher([&] {
    // A pause between flushes: a flusher that retakes the cache lock at once
    // starves the walkers on a slow (sanitized, two-core) machine.
    while (!done.load()) {
      RTTICache().flush(false);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        TeBayF_FindItemsAdvancedResponse response;
        plat::TMemoryStream in;
        in.WriteBuffer(reply.data(), reply.size());
        in.SetPosition(0);
        response.LoadFromStream(in);
        plat::TMemoryStream out;
        response.SaveToStream(out, "r", "UTF-8", false);
        if (out.View().find("<currentPrice currencyId=\"EUR\">2.5</currentPrice>") == std::string::npos ||
            response.searchResult()->item()->Get(0)->itemId()->Value() != "7") {
          ++failures;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  flusher.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace market
