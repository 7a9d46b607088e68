// PictureDownloader over real HTTP on loopback: batches of ten, stopping,
// skipped failures, stale downloads and duplicate items. Runs under tsan.
#include "app/control/picture_downloader.h"

#include <gtest/gtest.h>

#include "platform/data/mem_dataset.h"
#include "platform/net/http_client.h"
#include "platform/ui/manual_dispatcher.h"
#include "testkit/run_until.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {
namespace {

using fake::FakeMarketplace;

// One OnProgress call as the tests record it; the defaulted comparison lets whole sequences be
// checked at once.
struct Progress {
  uint64_t generation;
  int max, position;
  bool operator==(const Progress&) const = default;
};

// Sets up a local marketplace server, a memory table and a downloader whose callbacks append to
// progress_ and ended_. Batches are applied only while a test runs the manual dispatcher, so each
// test decides when the main thread's part happens.
class PictureDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::HttpGlobalInit();
    market_.Start();
    for (const char* name : {"ItemId", "GalleryUrl"}) results_.FieldDefs().Add(name, plat::ftString, 100);
    results_.FieldDefs().Add("Picture", plat::ftGraphic);
    for (const char* name : {"ItemId", "GalleryUrl", "Picture"}) {
      results_.FieldDefs().Find(name)->CreateField(&results_);
    }
    // Sorting by ItemId puts these tests on the downloader's grouped path, where an item's rows
    // are neighbours.
    results_.SetSortedField("ItemId");
    results_.Open();
    downloader_ = std::make_unique<PictureDownloader>(dispatcher_, results_);
    downloader_->OnProgress = [this](uint64_t g, int max, int pos) { progress_.push_back({g, max, pos}); };
    downloader_->OnTerminated = [this](uint64_t g) { ended_.push_back(g); };
  }
  void TearDown() override {
    // Joins any worker still running before the server it talks to is stopped.
    downloader_.reset();
    market_.Stop();
  }

  // Id(7) is 110020000007. All ids have twelve digits, so their order as text is also their order
  // as numbers.
  static std::string Id(int n) { return std::to_string(110020000000ull + static_cast<uint64_t>(n)); }
  void AddRow(const std::string& id, const std::string& url) {
    results_.Append();
    results_.FieldByName("ItemId").SetAsString(id);
    results_.FieldByName("GalleryUrl").SetAsString(url);
    results_.Post();
  }
  void AddRows(int count) {
    for (int i = 0; i < count; ++i) AddRow(Id(i), market_.BaseUrl() + "/gallery/" + Id(i) + ".png");
  }
  // Moves the cursor to the first row with the id; a missing row is recorded as a failure.
  std::string PictureOf(const std::string& id) {
    EXPECT_TRUE(results_.Locate("ItemId", plat::Variant(id), {}));
    return results_.FieldByName("Picture").AsString();
  }
  // Walks the cursor to the end of the table, so a test that needs a particular row must locate it
  // afterwards.
  int RowsWithPicture() {
    int n = 0;
    for (results_.First(); !results_.Eof(); results_.Next()) n += !results_.FieldByName("Picture").IsNull();
    return n;
  }
  // Counts what reached the server, which shows whether a picture was really requested again; a
  // refused connection does not appear here.
  size_t GalleryRequests() {
    size_t n = 0;
    for (const auto& r : market_.Requests()) n += r.path.starts_with("/gallery/");
    return n;
  }

  plat::ManualDispatcher dispatcher_;
  FakeMarketplace market_{5};
  plat::TMemDataSet results_;
  std::unique_ptr<PictureDownloader> downloader_;
  std::vector<Progress> progress_;
  std::vector<uint64_t> ended_;
};

TEST_F(PictureDownloaderTest, TwentyFiveRowsArriveInBatchesOfTenTenAndFive) {
  AddRows(25);
  ASSERT_TRUE(downloader_->Start(1));
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return !ended_.empty(); }));
  EXPECT_EQ(progress_, (std::vector<Progress>{{1, 25, 10}, {1, 25, 20}, {1, 25, 25}}));
  EXPECT_EQ(ended_, std::vector<uint64_t>{1});
  EXPECT_FALSE(downloader_->Running());
  EXPECT_EQ(RowsWithPicture(), 25);
  EXPECT_EQ(PictureOf(Id(7)), FakeMarketplace::GalleryPng(110020000007ull));
  // Switched on again, nothing is fetched twice.
  const size_t before = GalleryRequests();
  // Every row has its picture by now, so CollectWork finds nothing and Start returns false before
  // making a thread.
  EXPECT_FALSE(downloader_->Start(2));
  EXPECT_EQ(GalleryRequests(), before);
}

// The thirteenth picture is slow (it would come at the tests' deadline):
// stopping while the worker waits for it ends at once.
TEST_F(PictureDownloaderTest, StoppingDuringASlowPictureKeepsTheEarlierOnes) {
  AddRows(25);
  // The first rule uses up the first twelve gallery requests, so the delay begins with the
  // thirteenth.
  market_.Control("gzip off on=/gallery times=12\ndelay " + std::to_string(testkit::kDeadlineMs) +
                  " on=/gallery times=30");
  ASSERT_TRUE(downloader_->Start(1));
  // Waits until the batch of ten is applied and the thirteenth request has arrived, which means
  // the worker is inside the slow GET when Stop is called.
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return !progress_.empty() && GalleryRequests() == 13; }));
  const auto started = std::chrono::steady_clock::now();
  downloader_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, testkit::kDeadline) << "Stop waited for the slow picture";
  downloader_.reset();  // joins the worker: its GET ends at once
  EXPECT_LT(std::chrono::steady_clock::now() - started, testkit::kDeadline) << "the worker waited for the slow picture";
  // Anything still queued would run here, and must neither add progress nor report an end.
  dispatcher_.drainAll();
  EXPECT_EQ(progress_.size(), 1u);
  EXPECT_TRUE(ended_.empty());
  // Pictures eleven and twelve were fetched but sat in a batch that was never posted, so the ten
  // of the first batch are the ones to count on.
  EXPECT_GE(RowsWithPicture(), 10);
  EXPECT_LT(RowsWithPicture(), 25);
}

// Three addresses fail in different ways: a 404, a refused connection and a reset. The download
// must still reach its end.
TEST_F(PictureDownloaderTest, FailedPicturesAreSkipped) {
  AddRow(Id(1), market_.BaseUrl() + "/gallery/5.png");  // 404
  AddRow(Id(2), "http://127.0.0.1:1/gallery/x.png");    // refused
  AddRow(Id(3), market_.BaseUrl() + "/gallery/" + Id(3) + ".png");
  AddRow(Id(4), market_.BaseUrl() + "/gallery/" + Id(4) + ".png");
  market_.Control("reset on=/gallery/" + Id(4));
  ASSERT_TRUE(downloader_->Start(3));
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return !ended_.empty(); }));
  // Failed pictures count towards the position, so it reaches 4 of 4 although only one row gets a
  // picture.
  EXPECT_EQ(progress_.back(), (Progress{3, 4, 4}));
  EXPECT_EQ(RowsWithPicture(), 1);
  EXPECT_FALSE(PictureOf(Id(3)).empty());
}

TEST_F(PictureDownloaderTest, AStaleDownloadIsIgnored) {
  AddRows(12);
  ASSERT_TRUE(downloader_->Start(1));
  // No batch can have been applied yet, because the dispatcher has not run; the second download
  // therefore finds all twelve rows still without a picture.
  ASSERT_TRUE(downloader_->Start(2));  // stops the first; its batches are stale
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return !ended_.empty(); }));
  // Gives late batches of the first download a chance to arrive before the checks.
  dispatcher_.drainAll();
  for (const Progress& p : progress_) EXPECT_EQ(p.generation, 2u);
  EXPECT_EQ(ended_, std::vector<uint64_t>{2});
  EXPECT_EQ(RowsWithPicture(), 12);
}

TEST_F(PictureDownloaderTest, BothRowsOfADuplicateItemGetThePictureFetchedOnce) {
  const std::string url = market_.BaseUrl() + "/gallery/" + Id(9) + ".png";
  AddRow(Id(9), url);
  AddRow(Id(8), market_.BaseUrl() + "/gallery/" + Id(8) + ".png");
  AddRow(Id(9), url);
  // Two distinct pairs of id and address remain from three rows; in the end three rows have a
  // picture after two requests.
  EXPECT_EQ(downloader_->CollectWork().size(), 2u);
  ASSERT_TRUE(downloader_->Start(1));
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return !ended_.empty(); }));
  EXPECT_EQ(RowsWithPicture(), 3);
  EXPECT_EQ(GalleryRequests(), 2u);
}

// Covers both ways of having no work: an empty table, and a row without an address.
TEST_F(PictureDownloaderTest, NothingToFetchStartsNothing) {
  EXPECT_FALSE(downloader_->Start(1));
  AddRow(Id(1), "");
  EXPECT_FALSE(downloader_->Start(2));
  EXPECT_FALSE(downloader_->Running());
}

}  // namespace
}  // namespace hammerlook

namespace hammerlook {
namespace {

// A picture over 16 MB is cut off at the cap and skipped; the download goes
// on, and no allocation grows past the cap.
TEST_F(PictureDownloaderTest, APictureOverTheSixteenMegabyteCapIsSkipped) {
  EXPECT_EQ(PictureDownloadOptions{}.body_limit, 16u * 1024 * 1024);
  AddRows(3);
  // The body is 16777217 bytes, one more than the cap. It belongs to the middle row, so the
  // picture after it shows that the download carried on.
  market_.Control("huge " + std::to_string(16 * 1024 * 1024 + 1) + " on=/gallery/" + Id(1));
  ASSERT_TRUE(downloader_->Start(1));
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return !ended_.empty(); }));
  EXPECT_EQ(progress_.back(), (Progress{1, 3, 3}));
  EXPECT_EQ(RowsWithPicture(), 2);
  EXPECT_TRUE(PictureOf(Id(1)).empty());
  EXPECT_EQ(PictureOf(Id(2)), FakeMarketplace::GalleryPng(110020000002ull));
}

}  // namespace
}  // namespace hammerlook
