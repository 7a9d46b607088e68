// GalleryPictures: the gallery pictures of one search by address, shared by
// the picture download and the detail page, so that each picture is fetched
// once: a picture already here is taken, one that another thread is
// fetching is waited for, and only a missing one is fetched, by its caller.
//
// A fetch that fails or is stopped stores nothing and frees its address, so
// a waiter then fetches it itself. Clear (a new search) drops every picture;
// a fetch of the older search that ends afterwards stores nothing. Above
// `byte_limit` the oldest pictures are dropped (they are fetched again when
// asked for).
//
// Threads: every member may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace hammerlook {

class GalleryPictures {
 public:
  explicit GalleryPictures(std::size_t byte_limit = 64u * 1024 * 1024) : byte_limit_(byte_limit) {}

  void Clear();
  // The stored picture; nullopt when none is stored (also while in flight).
  std::optional<std::string> Find(const std::string& url) const;
  // The picture's bytes, or "" when it failed or `stop` was set: stored,
  // waited for, or fetched here by `fetch` (which returns "" on failure).
  std::string Get(const std::string& url, const std::function<std::string()>& fetch, const std::atomic<bool>& stop);

 private:
  struct Entry {
    bool loaded = false;
    std::string bytes;
  };
  void Store(const std::string& url, uint64_t generation, std::string bytes);
  void DropOldest();

  const std::size_t byte_limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_;  // by address; not loaded: in flight
  std::deque<std::string> loaded_order_;
  std::size_t bytes_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace hammerlook
