/*
 * Keeps pictures in a map behind one mutex, where an entry that is not loaded marks a running
 * fetch. Get returns loaded bytes, waits on such a marker, or sets its own, fetches with the mutex
 * released and passes the result to Store. Store fills or erases the entry and wakes the waiters.
 */
#include "app/control/gallery_pictures.h"

#include <chrono>

namespace hammerlook {

void GalleryPictures::Clear() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    entries_.clear();
    loaded_order_.clear();
    bytes_ = 0;
  }
  changed_.notify_all();
}

std::optional<std::string> GalleryPictures::Find(const std::string& url) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(url);
  if (found == entries_.end() || !found->second.loaded) return std::nullopt;
  return found->second.bytes;
}

std::string GalleryPictures::Get(const std::string& url, const std::function<std::string()>& fetch,
                                 const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop) return {};
    const auto found = entries_.find(url);
    if (found == entries_.end()) break;
    if (found->second.loaded) return found->second.bytes;
    // Another thread fetches it; the wait is bounded so that `stop` is seen.
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  entries_[url];  // in flight: ours
  // Read under the same lock that set the marker, so a Clear during the fetch makes Store discard
  // the bytes.
  const uint64_t generation = generation_;
  lock.unlock();
  std::string bytes;
  try {
    bytes = fetch();
  } catch (...) {
    // Empty bytes still go through Store, which erases the marker; otherwise waiters would loop on
    // it until stopped.
    bytes.clear();
  }
  Store(url, generation, bytes);
  return stop ? std::string() : bytes;
}

void GalleryPictures::Store(const std::string& url, uint64_t generation, std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    if (generation == generation_) {
      if (bytes.empty()) {
        entries_.erase(url);
      } else {
        bytes_ += bytes.size();
        entries_[url] = Entry{true, std::move(bytes)};
        loaded_order_.push_back(url);
        while (bytes_ > byte_limit_ && loaded_order_.size() > 1) DropOldest();
      }
    }
  }
  changed_.notify_all();
}

// The caller holds the mutex and the queue is not empty.
void GalleryPictures::DropOldest() {
  const auto found = entries_.find(loaded_order_.front());
  loaded_order_.pop_front();
  if (found == entries_.end() || !found->second.loaded) return;
  bytes_ -= found->second.bytes.size();
  entries_.erase(found);
}

}  // namespace hammerlook
