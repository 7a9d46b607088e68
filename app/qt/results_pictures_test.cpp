// Gallery pictures arriving in ViewResults, offscreen: the picture download
// hands its batches of ten to the results table while the grid is bound,
// sorted by the remaining time and at automatic row height. Each batch
// measures the rows it changed and no others, so the cost of a batch does
// not grow with the number of results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "app/control/picture_downloader.h"
#include "app/qt/results_grid_fixture.h"
#include "platform/ui/qt/grid_view.h"
#include "testkit/deadline.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {
namespace {

// Runs posted functions one at a time, so that each batch is seen alone.
class StepDispatcher final : public plat::Dispatcher {
 public:
  // Runs the oldest posted function; false when none waits.
  bool RunOne() {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    return true;
  }

 protected:
  void enqueue(Task fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }

 private:
  std::mutex mutex_;
  std::deque<Task> queue_;
};

std::string GalleryUrl(int id) { return "http://pictures.invalid/gallery/" + std::to_string(id) + ".png"; }

class ResultsPicturesTest : public ResultsGridFixture {
 protected:
  ResultsPicturesTest() {
    results_.SetSortedField("ItemId");
    grid_.SortBy(Column("CalcCountDown"), Qt::AscendingOrder, false);
    grid_.SetRowHeight(0);
    grid_.resize(1000, 500);
    grid_.show();
  }
  void Fill(int rows) {
    for (int i = 0; i < rows; ++i) {
      results_.Append();
      results_.FieldByName("ItemId").SetAsString(std::to_string(100000 + i));
      results_.FieldByName("Title").SetAsString("Artikel " + std::to_string(i));
      results_.FieldByName("GalleryUrl").SetAsString(GalleryUrl(i));
      results_.FieldByName("EndTime").SetAsDateTime(clock_.NowLocal() + 1 + (i * 7919 % rows) / 100.0);
      results_.Post();
    }
    grid_.SetDataSource(&source_);
    while (grid_.MeasuringRows()) QApplication::processEvents();  // the first measurement of every row
  }
  // Every picture at once, from the fake marketplace's painter.
  PictureDownloadOptions ScriptedSource() {
    PictureDownloadOptions options;
    options.fetch = [](const std::string& url) {
      const size_t name = url.rfind('/') + 1;
      return fake::FakeMarketplace::GalleryPng(std::stoull(url.substr(name)));
    };
    return options;
  }
  // Runs the next posted batch as it arrives from the worker; false when
  // none came before the tests' deadline.
  bool RunNextPost() {
    const testkit::Deadline deadline;
    while (!dispatcher_.RunOne()) {
      if (deadline.Passed()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  int PicturesShown() {
    int shown = 0;
    const int column = Column("Picture");
    for (int r = 0; r < grid_.RowCount(); ++r) {
      if (!grid_.table()->model()->index(r, column).data(Qt::DecorationRole).isNull()) ++shown;
    }
    return shown;
  }

  StepDispatcher dispatcher_;
};

TEST_F(ResultsPicturesTest, EachBatchMeasuresOnlyItsOwnRows) {
  constexpr int kRows = 1500, kBatch = 10;
  Fill(kRows);
  const int row_height_before = grid_.table()->rowHeight(0);
  PictureDownloader pictures(dispatcher_, results_, ScriptedSource());
  pictures.SetView(&grid_);
  bool ended = false;
  pictures.OnTerminated = [&](uint64_t) { ended = true; };
  ASSERT_TRUE(pictures.Start(1));
  int batches = 0, worst = 0;
  while (!ended) {
    const int measured = grid_.RowMeasurements();
    ASSERT_TRUE(RunNextPost());
    QApplication::processEvents();  // the batch's rows are measured now
    ++batches;
    worst = std::max(worst, grid_.RowMeasurements() - measured);
  }
  EXPECT_EQ(batches, kRows / kBatch);
  EXPECT_GT(worst, 0);
  EXPECT_LE(worst, 2 * kBatch);
  EXPECT_EQ(PicturesShown(), kRows);
  // Automatic height: a row is as high as its picture now.
  EXPECT_GE(grid_.table()->rowHeight(0), fake::FakeMarketplace::kGalleryHeight);
  EXPECT_GT(grid_.table()->rowHeight(0), row_height_before);
}

// The download moves the results' cursor to each row it writes; the grid's
// focus stays where the user put it and the order by remaining time holds.
TEST_F(ResultsPicturesTest, ABatchLeavesTheFocusAndTheOrderAlone) {
  Fill(40);
  QTableView* table = grid_.table();
  table->setCurrentIndex(table->model()->index(7, 1));
  const std::string focused = grid_.CellText(7, Column("ItemId"));
  std::vector<std::string> order;
  for (int r = 0; r < grid_.RowCount(); ++r) order.push_back(grid_.CellText(r, Column("ItemId")));
  int focus_changes = 0;
  grid_.OnFocusChanged = [&] { ++focus_changes; };
  PictureDownloader pictures(dispatcher_, results_, ScriptedSource());
  pictures.SetView(&grid_);
  bool ended = false;
  pictures.OnTerminated = [&](uint64_t) { ended = true; };
  ASSERT_TRUE(pictures.Start(1));
  while (!ended) ASSERT_TRUE(RunNextPost());
  QApplication::processEvents();
  EXPECT_EQ(focus_changes, 0);
  EXPECT_EQ(table->currentIndex().row(), 7);
  EXPECT_EQ(results_.FieldByName("ItemId").AsString(), focused);
  std::vector<std::string> after;
  for (int r = 0; r < grid_.RowCount(); ++r) after.push_back(grid_.CellText(r, Column("ItemId")));
  EXPECT_EQ(after, order);
  EXPECT_EQ(PicturesShown(), 40);
}

}  // namespace
}  // namespace hammerlook
