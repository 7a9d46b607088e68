// RowStore: an ordered list of row pointers that stays fast at 100,000 rows.
//
// Rows live in blocks of at most kMaxBlock pointers; each row knows its
// block. Insert and erase touch one block (splitting a full one, dropping an
// empty one), seeking by index walks the block sizes, and a binary search
// first picks the block and then the row: no operation moves all rows.
// The store does not own the rows.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace plat {

struct RowBlock;

// The part of a row the store maintains.
struct StoredRow {
  RowBlock* block = nullptr;
};

class RowStore {
 public:
  static constexpr size_t kMaxBlock = 512;

  RowStore();
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  size_t Size() const { return size_; }
  StoredRow* At(size_t index) const;
  // The row's position; the row must be in the store.
  size_t IndexOf(const StoredRow* row) const;
  void Insert(size_t index, StoredRow* row);
  // Inserts before a stored row (nullptr: at the end).
  void InsertBefore(StoredRow* before, StoredRow* row);
  // Erases a stored row.
  void EraseRow(StoredRow* row);
  void Clear();
  // The first row that does not satisfy `before` (which must hold for a
  // prefix of the rows and fail for the rest); nullptr when all do.
  StoredRow* FirstNotBefore(const std::function<bool(const StoredRow*)>& before) const;
  // The neighbours of a stored row (nullptr at the ends).
  StoredRow* Next(const StoredRow* row) const;
  StoredRow* Prior(const StoredRow* row) const;
  // Every row in order.
  void ForEach(const std::function<void(StoredRow*)>& visit) const;

 private:
  // Block index and offset of a position (index < size_).
  void Locate(size_t index, size_t& block, size_t& offset) const;
  size_t BlockIndex(const RowBlock* block) const;
  // Inserts at offset of block b, splitting a full block.
  void InsertAt(size_t b, size_t offset, StoredRow* row);
  // The first block whose last row fails `before`.
  size_t FirstBlockNotBefore(const std::function<bool(const StoredRow*)>& before) const;

  std::vector<std::unique_ptr<RowBlock>> blocks_;
  size_t size_ = 0;
};

}  // namespace plat
