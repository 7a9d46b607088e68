/*
 * Holds an ordered sequence of row pointers in blocks, so that an insert or erase shifts the
 * pointers of one block rather than of the whole list. A stored row points back to its block,
 * which spares the row-based calls a search through the other blocks' rows. No block stays empty
 * between calls: EraseRow drops one that runs out. The rows themselves are not deleted here.
 */
#include "platform/data/row_store.h"

#include <algorithm>

namespace plat {

struct RowBlock {
  std::vector<StoredRow*> rows;
};

RowStore::RowStore() = default;
// Defined here, where RowBlock is complete, as unique_ptr needs to destroy the blocks.
RowStore::~RowStore() = default;

// Walks the blocks, subtracting their sizes: with blocks of 3 and 4 rows, index 5 leaves 2, so
// block 1, offset 2. Past the end, block is blocks_.size().
void RowStore::Locate(size_t index, size_t& block, size_t& offset) const {
  for (block = 0; block < blocks_.size(); ++block) {
    size_t n = blocks_[block]->rows.size();
    if (index < n) {
      offset = index;
      return;
    }
    index -= n;
  }
  offset = index;
}

size_t RowStore::BlockIndex(const RowBlock* block) const {
  for (size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i].get() == block) return i;
  return blocks_.size();
}

StoredRow* RowStore::At(size_t index) const {
  if (index >= size_) return nullptr;
  size_t b, o;
  Locate(index, b, o);
  return blocks_[b]->rows[o];
}

size_t RowStore::IndexOf(const StoredRow* row) const {
  size_t base = 0;
  for (const auto& block : blocks_) {
    if (block.get() == row->block) {
      auto& rows = block->rows;
      return base + static_cast<size_t>(std::find(rows.begin(), rows.end(), row) - rows.begin());
    }
    base += block->rows.size();
  }
  return size_;
}

void RowStore::Insert(size_t index, StoredRow* row) {
  if (blocks_.empty()) blocks_.push_back(std::make_unique<RowBlock>());
  size_t b, o;
  if (index >= size_) {
    b = blocks_.size() - 1;
    o = blocks_[b]->rows.size();
  } else {
    Locate(index, b, o);
  }
  InsertAt(b, o, row);
}

void RowStore::InsertBefore(StoredRow* before, StoredRow* row) {
  if (!before) return Insert(size_, row);
  auto& rows = before->block->rows;
  size_t o = static_cast<size_t>(std::find(rows.begin(), rows.end(), before) - rows.begin());
  InsertAt(BlockIndex(before->block), o, row);
}

void RowStore::InsertAt(size_t b, size_t o, StoredRow* row) {
  RowBlock* block = blocks_[b].get();
  block->rows.insert(block->rows.begin() + static_cast<std::ptrdiff_t>(o), row);
  row->block = block;
  ++size_;
  if (block->rows.size() <= kMaxBlock) return;
  // Split the full block in two halves.
  auto half = std::make_unique<RowBlock>();
  // With an odd count the new block takes the larger part: of 5 rows, 2 stay and 3 move.
  auto mid = block->rows.begin() + static_cast<std::ptrdiff_t>(block->rows.size() / 2);
  half->rows.assign(mid, block->rows.end());
  block->rows.erase(mid, block->rows.end());
  // Without this, later calls would search for the moved rows in their old block.
  for (StoredRow* r : half->rows) r->block = half.get();
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(half));
}

void RowStore::EraseRow(StoredRow* row) {
  RowBlock* block = row->block;
  auto& rows = block->rows;
  // The row must be in this store: find would otherwise give end(), which erase does not accept.
  rows.erase(std::find(rows.begin(), rows.end(), row));
  row->block = nullptr;
  --size_;
  if (rows.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(BlockIndex(block)));
}

void RowStore::Clear() {
  blocks_.clear();
  size_ = 0;
}

// before must hold for a leading run of rows and for none after it. Testing last rows is then
// enough: with last rows 10, 20, 30 and a search for 15, the result is block 1.
size_t RowStore::FirstBlockNotBefore(const std::function<bool(const StoredRow*)>& before) const {
  size_t lo = 0, hi = blocks_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (before(blocks_[mid]->rows.back()))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

StoredRow* RowStore::FirstNotBefore(const std::function<bool(const StoredRow*)>& before) const {
  size_t b = FirstBlockNotBefore(before);
  if (b == blocks_.size()) return nullptr;
  const auto& rows = blocks_[b]->rows;
  // This cannot be end(), since before is already false for the block's last row.
  return *std::partition_point(rows.begin(), rows.end(), [&](const StoredRow* r) { return before(r); });
}

StoredRow* RowStore::Next(const StoredRow* row) const {
  const auto& rows = row->block->rows;
  auto it = std::find(rows.begin(), rows.end(), row);
  if (it + 1 != rows.end()) return *(it + 1);
  size_t b = BlockIndex(row->block) + 1;
  return b < blocks_.size() ? blocks_[b]->rows.front() : nullptr;
}

StoredRow* RowStore::Prior(const StoredRow* row) const {
  const auto& rows = row->block->rows;
  auto it = std::find(rows.begin(), rows.end(), row);
  if (it != rows.begin()) return *(it - 1);
  size_t b = BlockIndex(row->block);
  return b > 0 ? blocks_[b - 1]->rows.back() : nullptr;
}

// visit must not insert or erase rows, as that would invalidate the iterators of these loops.
void RowStore::ForEach(const std::function<void(StoredRow*)>& visit) const {
  for (const auto& block : blocks_)
    for (StoredRow* r : block->rows) visit(r);
}

}  // namespace plat
