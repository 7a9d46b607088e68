// The shared picture store: a picture is fetched once however many ask for
// it, a waiter gets the fetch in flight, a failure frees the address, and a
// new search drops everything.
#include "app/control/gallery_pictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace hammerlook {
namespace {

class GalleryPicturesTest : public testing::Test {
 protected:
  std::string Get(const std::string& url, std::string bytes) {
    return store_.Get(url, [&] {
      ++fetches_;
      return bytes;
    }, stop_);
  }
  GalleryPictures store_{100};
  std::atomic<bool> stop_{false};
  std::atomic<int> fetches_{0};
};

TEST_F(GalleryPicturesTest, AStoredPictureIsNeverFetchedAgainAndAFailedOneIs) {
  EXPECT_EQ(Get("u1", "png1"), "png1");
  EXPECT_EQ(Get("u1", "other"), "png1");
  EXPECT_EQ(store_.Find("u1"), "png1");
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(Get("u2", ""), "");  // failed: nothing stored
  EXPECT_FALSE(store_.Find("u2"));
  EXPECT_EQ(Get("u2", "png2"), "png2");
  EXPECT_EQ(fetches_, 3);
  store_.Clear();
  EXPECT_FALSE(store_.Find("u1"));
  EXPECT_EQ(Get("u1", "png1b"), "png1b");
}

TEST_F(GalleryPicturesTest, ASecondAskerWaitsForTheFetchInFlight) {
  std::promise<void> started;
  std::promise<void> release;
  std::thread first([&] {
    store_.Get("u", [&] {
      ++fetches_;
      started.set_value();
      release.get_future().wait();
      return std::string("png");
    }, stop_);
  });
  started.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return Get("u", "again"); });
  EXPECT_FALSE(store_.Find("u"));  // in flight is not stored yet
  release.set_value();
  EXPECT_EQ(second.get(), "png");
  first.join();
  EXPECT_EQ(fetches_, 1);
}

TEST_F(GalleryPicturesTest, AStoppedWaiterReturnsAndAClearedFetchStoresNothing) {
  std::promise<void> started;
  std::promise<void> release;
  std::thread first([&] {
    store_.Get("u", [&] {
      started.set_value();
      release.get_future().wait();
      return std::string("old");
    }, stop_);
  });
  started.get_future().wait();
  std::atomic<bool> stop{true};
  EXPECT_EQ(store_.Get("u", [] { return std::string("x"); }, stop), "");
  store_.Clear();
  release.set_value();
  first.join();
  EXPECT_FALSE(store_.Find("u"));
}

TEST_F(GalleryPicturesTest, AboveTheLimitTheOldestPicturesGo) {
  Get("a", std::string(40, 'a'));
  Get("b", std::string(40, 'b'));
  Get("c", std::string(40, 'c'));  // 120 > 100: "a" goes
  EXPECT_FALSE(store_.Find("a"));
  EXPECT_TRUE(store_.Find("b"));
  EXPECT_TRUE(store_.Find("c"));
  Get("big", std::string(500, 'x'));  // alone above the limit, it stays
  EXPECT_TRUE(store_.Find("big"));
}

}  // namespace
}  // namespace hammerlook
