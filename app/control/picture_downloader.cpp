/*
 * Runs each download on its own thread and brings the results back to the main thread as batches.
 * Start collects the work while it may still read the table, then gives the thread a private
 * Worker; the thread fills a Batch and posts it, and Apply writes it to the rows. The generation
 * number ties the two sides together: Apply drops a batch whose number is not the current one.
 * Stopped workers wait in retired_ until they are joined, because their threads still use their
 * Worker.
 */
#include "app/control/picture_downloader.h"

#include <atomic>
#include <set>
#include <utility>

#include "platform/data/mem_dataset.h"
#include "platform/net/http_client.h"

namespace hammerlook {

// What the worker hands to the main thread in one go. position counts pictures tried, failures
// included, so it can run ahead of the number of pictures carried.
struct PictureDownloader::Batch {
  uint64_t generation = 0;
  int max = 0;
  int position = 0;
  std::vector<std::pair<std::string, std::string>> pictures;  // item id, bytes
  bool last = false;
};

// The thread is declared last and so is destroyed first; its destructor joins before the list,
// client and flag it uses go away.
struct PictureDownloader::Worker {
  std::vector<PictureWork> work;
  plat::HttpClient client;
  std::atomic<bool> stop{false};
  std::jthread thread;

  // The flag is set before the abort, so when the aborted request returns, the worker's next check
  // already sees the stop.
  void RequestStop() {
    stop = true;
    client.Abort();
  }
};

namespace {

// The picture's bytes, or "" when it failed or arrived empty.
std::string Fetch(plat::HttpClient& client, const std::string& url, const PictureDownloadOptions& options,
                  const std::atomic<bool>& stop) {
  plat::HttpRequest request;
  request.url = url;
  request.method = "GET";
  request.timeoutSec = options.timeout_sec;
  request.bodyLimit = options.body_limit;
  try {
    plat::HttpResult result = client.Perform(request, &stop);
    if (result.aborted || result.stage != plat::HttpStage::kNone || result.status != 200) return {};
    return std::move(result.body);
  } catch (...) {
    return {};  // over the cap or a refused address: skipped like any failure
  }
}

}  // namespace

PictureDownloader::PictureDownloader(plat::Dispatcher& dispatcher, plat::TDataSet& results,
                                     PictureDownloadOptions options)
    : dispatcher_(dispatcher), results_(results), options_(options) {}

// Joining here matters because the thread's lambda holds a plain pointer to this object.
PictureDownloader::~PictureDownloader() {
  Stop();
  JoinRetired();
}

std::vector<PictureWork> PictureDownloader::CollectWork() const {
  std::vector<PictureWork> work;
  if (!results_.Active()) return work;
  // The same item with the same address is fetched once, however many rows show it: rows (9, u),
  // (8, v), (9, u) give two entries. Apply later serves both rows of item 9.
  std::set<std::pair<std::string, std::string>> seen;
  const plat::TBookmark mark = results_.Bookmark();
  results_.DisableControls();
  for (results_.First(); !results_.Eof(); results_.Next()) {
    const std::string url = results_.FieldByName("GalleryUrl").AsString();
    if (url.empty() || !results_.FieldByName("Picture").IsNull()) continue;
    std::string id = results_.FieldByName("ItemId").AsString();
    if (seen.insert({id, url}).second) work.push_back({std::move(id), url});
  }
  if (results_.BookmarkValid(mark)) results_.GotoBookmark(mark);
  results_.EnableControls();
  return work;
}

// generation must differ from that of any earlier download whose batches may still be queued, or
// Apply would take them for its own.
bool PictureDownloader::Start(uint64_t generation) {
  Stop();
  JoinRetired();
  std::vector<PictureWork> work = CollectWork();
  generation_ = generation;
  if (work.empty()) return false;
  auto worker = std::make_shared<Worker>();
  worker->work = std::move(work);
  const std::weak_ptr<void> alive = alive_.weak();
  const PictureDownloadOptions options = options_;
  // A plain pointer is enough, since current_ or retired_ owns the Worker until its thread is
  // joined. A shared pointer held by the thread could make it destroy, and so join, itself.
  Worker* w = worker.get();
  plat::Dispatcher& dispatcher = dispatcher_;
  worker->thread = std::jthread([w, alive, options, generation, &dispatcher, this] {
    const int max = static_cast<int>(w->work.size());
    Batch batch{generation, max, 0, {}, false};
    auto hand_over = [&](bool last) {
      batch.last = last;
      dispatcher.postIfAlive(alive, [this, b = std::move(batch)] { Apply(b); });
      // The posted batch was moved from, so a new one is built; only position carries over, as
      // moving leaves an int unchanged.
      batch = Batch{generation, max, batch.position, {}, false};
    };
    try {
      for (const PictureWork& item : w->work) {
        if (w->stop) return;
        ++batch.position;
        const auto fetch = [&] {
          return options.fetch ? options.fetch(item.url) : Fetch(w->client, item.url, options, w->stop);
        };
        std::string bytes = options.shared == nullptr ? fetch() : options.shared->Get(item.url, fetch, w->stop);
        if (w->stop) return;
        if (!bytes.empty()) batch.pictures.emplace_back(item.item_id, std::move(bytes));
        // With 25 pictures this posts at 10 and 20, and the tail follows with last set. With 20 it
        // posts at 10 only, because the position < max test leaves the final ten to the last
        // batch.
        if (batch.position % options.batch_size == 0 && batch.position < max) hand_over(false);
      }
      hand_over(true);
    } catch (...) {
      // No exception leaves the thread; a failure ends this download quietly.
    }
  });
  current_ = std::move(worker);
  running_ = true;
  return true;
}

void PictureDownloader::Stop() {
  if (current_) {
    current_->RequestStop();
    // Kept rather than joined, so Stop need not wait for the thread to finish.
    retired_.push_back(std::move(current_));
  }
  running_ = false;
  ++generation_;  // whatever the stopped worker still posts is stale
}

void PictureDownloader::JoinRetired() {
  for (auto& worker : retired_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  retired_.clear();
}

// Runs on the main thread. A last batch without pictures still reports progress and the end, and
// so does one that finds the table closed.
void PictureDownloader::Apply(const Batch& batch) {
  if (batch.generation != generation_) return;
  if (!batch.pictures.empty() && results_.Active()) {
    plat::ViewUpdateLock lock(view_);
    // Only a memory table sorted by ItemId guarantees that an item's rows are neighbours;
    // otherwise ApplyPicture has to walk the whole table.
    const auto* mem = dynamic_cast<const plat::TMemDataSet*>(&results_);
    const bool grouped = mem != nullptr && mem->SortedField() == "ItemId";
    const plat::TBookmark mark = results_.Bookmark();
    for (const auto& [item_id, bytes] : batch.pictures) ApplyPicture(item_id, bytes, grouped);
    if (results_.BookmarkValid(mark)) results_.GotoBookmark(mark);
  }
  if (OnProgress) OnProgress(batch.generation, batch.max, batch.position);
  if (batch.last) {
    running_ = false;
    if (OnTerminated) OnTerminated(batch.generation);
  }
}

// The rows of one item lie together in a table kept in ItemId order, so
// the picture goes from the first of them onwards; any other order is
// walked whole.
void PictureDownloader::ApplyPicture(const std::string& item_id, const std::string& bytes, bool grouped) {
  if (grouped) {
    if (!results_.Locate("ItemId", plat::Variant(item_id), {})) return;
  } else {
    results_.First();
  }
  for (; !results_.Eof(); results_.Next()) {
    if (results_.FieldByName("ItemId").AsString() != item_id) {
      // In sorted order the first other id ends the item's rows; unsorted, more of them may
      // follow.
      if (grouped) break;
      continue;
    }
    results_.Edit();
    results_.FieldByName("Picture").SetAsString(bytes);
    results_.Post();
  }
}

}  // namespace hammerlook
