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
  std::atomic<int> walks{0};
  std::thread flusher([&] {
    // One flush per finished walk, while the other walkers are inside
    // theirs: a flusher that retook the cache lock at once (or after a fixed
    // pause, on a slow enough machine) starved the walkers.
    int flushed_after = 0;
    while (!done.load()) {
      const int finished = walks.load();
      if (finished == flushed_after) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      flushed_after = finished;
      RTTICache().flush(false);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i, ++walks) {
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
