// PictureDownloader: fetches the gallery pictures of the search results on
// a worker thread and hands them to the results table in batches.
//
// Start (main thread) collects the distinct (ItemId, GalleryUrl) pairs of
// the rows that have an address and no picture; the worker never reads the
// table. One std::jthread per download, with its own work list and its own
// HTTP client, GETs each address (body cap 16 MB); a picture that fails
// (HTTP error, 404, reset, timeout, cap) or arrives empty is skipped and
// the download goes on. With a shared picture store, a picture the detail
// page already fetched (or is fetching) is taken from there. After every 10
// requested pictures, and for the tail, it posts a batch through the
// dispatcher (postIfAlive); on the main thread the batch goes into every row
// with that ItemId, each row posted on its own, with the view (SetView)
// locked for the whole batch, so the grid shows the batch's rows in one
// update; then OnProgress(generation, max, position) fires.
// OnTerminated(generation) follows the last batch.
//
// Stop sets the worker's flag and aborts its client, so a GET in flight
// ends at once; it never waits. A stopped download's later batches and its
// end are ignored (they carry an older generation). Retired workers are
// joined at the next Start and in the destructor.
//
// Threads: every member is touched on the main thread only, except the
// worker's own state (its list, its client, its stop flag), which the
// worker owns and Stop reaches through the flag and Abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/control/gallery_pictures.h"
#include "platform/data/dataset.h"
#include "platform/ui/dispatcher.h"
#include "platform/ui/lockable_view.h"

namespace hammerlook {

struct PictureDownloadOptions {
  std::size_t body_limit = 16u * 1024 * 1024;
  int timeout_sec = 180;  // the HTTP client's default
  int batch_size = 10;
  // The search's pictures shared with the detail page (outlives the
  // downloader); nullptr: every picture is fetched here.
  GalleryPictures* shared = nullptr;
  // Where the pictures come from, called on the worker with an address and
  // answering the bytes ("" for a failure); unset: an HTTP GET. A scripted
  // source serves tests and benchmarks.
  std::function<std::string(const std::string& url)> fetch;
};

struct PictureWork {
  std::string item_id;
  std::string url;
};

class PictureDownloader {
 public:
  PictureDownloader(plat::Dispatcher& dispatcher, plat::TDataSet& results,
                    PictureDownloadOptions options = {});
  ~PictureDownloader();
  PictureDownloader(const PictureDownloader&) = delete;
  PictureDownloader& operator=(const PictureDownloader&) = delete;

  // Starts a download for `generation` when rows lack their picture;
  // returns false (and starts nothing) when none does.
  bool Start(uint64_t generation);
  void Stop();
  bool Running() const { return running_; }

  // The pairs a download would fetch now.
  std::vector<PictureWork> CollectWork() const;
  // The view locked while a batch is written (TPictureDownloadThread.View);
  // nullptr: none.
  void SetView(plat::LockableView* view) { view_ = view; }

  std::function<void(uint64_t generation, int max, int position)> OnProgress;
  std::function<void(uint64_t generation)> OnTerminated;

 private:
  struct Worker;
  struct Batch;
  void Apply(const Batch& batch);
  void ApplyPicture(const std::string& item_id, const std::string& bytes, bool grouped);
  void JoinRetired();

  plat::Dispatcher& dispatcher_;
  plat::TDataSet& results_;
  plat::LockableView* view_ = nullptr;
  PictureDownloadOptions options_;
  std::shared_ptr<Worker> current_;
  std::vector<std::shared_ptr<Worker>> retired_;
  uint64_t generation_ = 0;
  bool running_ = false;
  plat::LivenessToken alive_;
};

}  // namespace hammerlook
