/*
 * Walks the trees of a cursor's indexes page by page to print them, to add up their space and to
 * check them against the records. The dump and the statistics go through OnIndex, which moves the
 * cursor to the wanted index under a read lock and back again; the two checks work on the index
 * the cursor is already on. The full walks share one guard, a list of visited pages sized by the
 * pages in use, which bounds page numbers and stops loops. VerifyIndexKey follows a single path
 * and needs only the level limit.
 */
#include "engine/cursor/index_inspector.h"

#include <cstring>
#include <deque>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/held_page.h"
#include "engine/storage/page.h"

namespace nimbra {

namespace {

constexpr const char* kCRLF = "\r\n";

// A page type outside the four known ones gives nullptr, which DumpPage takes as a sign to print
// nothing for that page.
const char* PageHeading(uint8_t PageType) {
  switch (PageType) {
    case ptRoot: return "Root Page # ";
    case ptInternal: return "Internal Page # ";
    case ptLeaf: return "External Page # ";
    case ptRootLeaf: return "Root/External Page # ";
    default: return nullptr;
  }
}

// Seen has one element more than there are pages, since numbers start at 1: with 5 pages in use
// its size is 6 and 1 to 5 pass. Callers must test this before they index Seen with the number.
bool InUse(int32_t Number, const std::vector<bool>& Seen) {
  return Number >= 1 && static_cast<size_t>(Number) < Seen.size();
}

}  // namespace

TIndexInspector::TIndexInspector(TDataCursor& Cursor) : C(Cursor) {}

// The cursor's own index is selected again on both ways out, while the lock is still held, so a
// Step that raises does not leave the cursor on the inspected index.
void TIndexInspector::OnIndex(uint8_t IndexPos, const std::function<void()>& Step) {
  const uint8_t own = C.IndexPos();
  C.UnderReadLock([&] {
    C.InternalSetIndexPos(IndexPos);
    try {
      Step();
    } catch (...) {
      C.InternalSetIndexPos(own);
      throw;
    }
    C.InternalSetIndexPos(own);
  });
}

// ---- Dump -------------------------------------------------------------------------------------------

void TIndexInspector::DumpPage(int32_t Number, uint8_t Level, std::vector<bool>& Seen, std::string& Out) {
  if (!InUse(Number, Seen) || Seen[static_cast<size_t>(Number)] || Level > kMaxIndexLevels) return;
  Seen[static_cast<size_t>(Number)] = true;
  // Child numbers are collected first and followed after the try block, where the hold on this
  // page has ended. The recursion thus keeps no chain of pages held.
  std::vector<int32_t> children;
  // An error leaves the text added so far in Out, but the return also skips the children already
  // collected from this page.
  try {
    TPage* fetched = nullptr;
    if (!C.Page(Number, fetched)) return;
    THeldPage page(C, fetched);
    const TPageEntries& entries = page->Entries();
    const char* heading = PageHeading(entries.PageType());
    if (heading == nullptr) return;
    const std::string rule(30, '=');
    Out += std::string(kCRLF) + kCRLF + heading + std::to_string(Number);
    Out += kCRLF + rule;
    Out += std::string(kCRLF) + "Key Count: " + std::to_string(entries.NumberOfKeys());
    Out += std::string(kCRLF) + "Total Page Size: " + std::to_string(entries.CompressedSize());
    Out += kCRLF + rule + kCRLF;
    const uint16_t size = entries.Settings().KeySize;
    for (uint32_t k = 1; k <= entries.NumberOfKeys(); ++k) {
      const uint8_t* key = entries.GetKey(k);
      // The length is capped at the key size, because a key that fills its whole width has no zero
      // byte to stop at.
      Out.append(reinterpret_cast<const char*>(key), strnlen(reinterpret_cast<const char*>(key), size));
      Out += std::string(kCRLF) + kCRLF + "Row/Page Pointer: " + std::to_string(entries.GetRecordNumber(k)) + kCRLF +
             kCRLF;
      if (!entries.IsLeaf()) children.push_back(entries.GetRecordNumber(k));
    }
  } catch (const std::exception&) {
    // The page's text ends here; its siblings follow.
    return;
  }
  for (int32_t child : children) DumpPage(child, static_cast<uint8_t>(Level + 1), Seen, Out);
}

std::string TIndexInspector::DumpIndex(int32_t IndexPosToDump) {
  std::string text;
  // Tested as an int before it is narrowed: 256 cast to uint8_t would become 0 and dump the wrong
  // index.
  if (IndexPosToDump < 0 || IndexPosToDump >= static_cast<int32_t>(kIndexDefinitionCount)) return text;
  OnIndex(static_cast<uint8_t>(IndexPosToDump), [&] {
    const int32_t root = C.GetRootPageNumber();
    if (root == 0) return;
    std::vector<bool> seen(static_cast<size_t>(C.PhysicalPagesUsed()) + 1, false);
    DumpPage(root, 1, seen, text);
  });
  return text;
}

// ---- Statistics ------------------------------------------------------------------------------

void TIndexInspector::VisitTree(const std::function<void(const TPageEntries&)>& Visit) {
  const int32_t root = C.GetRootPageNumber();
  if (root == 0) return;
  std::vector<bool> seen(static_cast<size_t>(C.PhysicalPagesUsed()) + 1, false);
  // A queue gives level order: the root, then all its children, then theirs. A page named by two
  // parents is queued twice and raises when it is taken out the second time.
  std::deque<std::pair<int32_t, uint8_t>> pending{{root, 1}};
  while (!pending.empty()) {
    const auto [number, level] = pending.front();
    pending.pop_front();
    if (!InUse(number, seen) || seen[static_cast<size_t>(number)] || level > kMaxIndexLevels)
      C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    seen[static_cast<size_t>(number)] = true;
    TPage* fetched = nullptr;
    if (!C.Page(number, fetched)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    THeldPage page(C, fetched);
    const TPageEntries& entries = page->Entries();
    Visit(entries);
    if (entries.IsLeaf()) continue;
    for (uint32_t k = 1; k <= entries.NumberOfKeys(); ++k)
      pending.emplace_back(entries.GetRecordNumber(k), static_cast<uint8_t>(level + 1));
  }
}

void TIndexInspector::GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                                         int32_t& ExternalCount, int32_t& ExternalSpace, int32_t& KeyCount) {
  InternalCount = InternalSpace = ExternalCount = ExternalSpace = KeyCount = 0;
  OnIndex(IndexPosToCheck, [&] {
    const int32_t key_size = C.KeySize();
    VisitTree([&](const TPageEntries& Page) {
      const int32_t n = Page.NumberOfKeys();
      if (!Page.IsLeaf()) {
        ++InternalCount;
        // An internal entry counts as its key plus 8 bytes, a leaf entry as its key plus 4. Ten
        // keys of 20 bytes make 280 bytes in an internal page and 240 in an uncompressed leaf.
        InternalSpace += n * (key_size + 8);
        return;
      }
      ++ExternalCount;
      ExternalSpace += Page.IsCompressedLeaf() ? Page.CompressedSize() : n * (key_size + 4);
      // Only leaves add to the key count, since internal entries repeat the first keys of their
      // children.
      KeyCount += n;
    });
  });
}

void TIndexInspector::GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount,
                                             int32_t& InternalSpace, int32_t& ExternalCount,
                                             int32_t& ExternalSpace) {
  InternalCount = InternalSpace = ExternalCount = ExternalSpace = 0;
  OnIndex(IndexPosToCheck, [&] {
    const int32_t key_size = C.KeySize();
    const int32_t buffer = C.IndexPageBufferSize();
    VisitTree([&](const TPageEntries& Page) {
      const int32_t n = Page.NumberOfKeys();
      if (!Page.IsLeaf()) {
        ++InternalCount;
        InternalSpace += buffer - n * (key_size + 8);
        return;
      }
      ++ExternalCount;
      // The compressed size is used only when the leaf holds more keys than would fit unpacked. By
      // the plain formula, 250 keys of 16 bytes would take 5,000 bytes of a 4,000-byte buffer and
      // leave -1,000 free.
      const bool packed = Page.IsCompressedLeaf() && static_cast<uint32_t>(n) > Page.MaximumKeys();
      ExternalSpace += packed ? buffer - Page.CompressedSize() : buffer - n * (key_size + 4);
    });
  });
}

// ---- Checks ----------------------------------------------------------------------------------

bool TIndexInspector::VerifyIndexKey(const uint8_t* Key, int32_t RecordNumber) {
  try {
    TPage* root = nullptr;
    bool restart = false;
    if (!C.GetRootPage(root, restart)) return false;
    THeldPage page(C, root);
    const TKeyComparer compare{&C.KeyOrder(), C.KeySize()};
    for (uint8_t level = 1;; ++level) {
      const TPageEntries& entries = page->Entries();
      const TPageSearchResult r = SearchPage(entries, compare, Key, C.KeySize());
      // Zero means the key sorts before the first entry, so no child or record can lead to it.
      if (r.KeyCounter == 0) return false;
      if (entries.IsLeaf()) return r.Found && entries.GetRecordNumber(r.KeyCounter) == RecordNumber;
      if (level >= kMaxIndexLevels) return false;
      TPage* child = nullptr;
      if (!C.FSearch->FetchChild(*page, r.KeyCounter, child, restart)) return false;
      THeldPage held(C, child);
      // Parent and child are both held for this comparison. Only then does the child replace the
      // parent in page, with Take passing on the hold.
      if (compare(child->Entries().GetKey(1), entries.GetKey(r.KeyCounter)) != 0) return false;
      page.Reset(held.Take());
    }
  } catch (const ENIMBRAEngineError&) {
    return false;
  }
}

bool TIndexInspector::VerifyPage(int32_t Number, const uint8_t* FirstKey, int32_t ExpectedCount, uint8_t Level,
                                 std::vector<bool>& Seen) {
  if (!InUse(Number, Seen) || Seen[static_cast<size_t>(Number)] || Level > kMaxIndexLevels) return false;
  Seen[static_cast<size_t>(Number)] = true;
  TPage* fetched = nullptr;
  if (!C.Page(Number, fetched)) return false;
  // Held through the recursion below, because FirstKey of a child points into this page.
  THeldPage page(C, fetched);
  const TPageEntries& entries = page->Entries();
  const uint32_t n = entries.NumberOfKeys();
  if (n == 0 || entries.PageType() > ptRootLeaf || entries.Settings().KeySize != C.KeySize()) return false;
  if (FirstKey != nullptr && C.CompareKeys(entries.GetKey(1), FirstKey, C.KeySize()) != 0) return false;
  const int32_t records = C.PhysicalRecordsUsed();
  int64_t count = 0;
  for (uint32_t k = 1; k <= n; ++k) {
    const int32_t number = entries.GetRecordNumber(k);
    if (entries.IsLeaf()) {
      if (number < 1 || number > records) return false;
      if (FEachEntry != nullptr && !(*FEachEntry)(entries.GetKey(k), number)) return false;
      ++count;
      continue;
    }
    // Each child must hold exactly the keys its entry claims. With entries of 120 and 80, the
    // children are checked for 120 and 80, and this page then has to match 200.
    if (!VerifyPage(number, entries.GetKey(k), entries.GetLowerKeyCount(k), static_cast<uint8_t>(Level + 1), Seen))
      return false;
    count += entries.GetLowerKeyCount(k);
  }
  return C.NoKeyStatistics() || ExpectedCount < 0 || count == ExpectedCount;
}

bool TIndexInspector::VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey, int32_t ExpectedCount,
                                      const TLeafEntryCheck* EachEntry) {
  // Kept in a member so that the recursion need not pass it along. It points to the caller's
  // object and is cleared once the walk is over.
  FEachEntry = EachEntry;
  try {
    const bool sound = C.UnderReadLock([&] {
      std::vector<bool> seen(static_cast<size_t>(C.PhysicalPagesUsed()) + 1, false);
      return VerifyPage(PageNumber, FirstKey, ExpectedCount, 1, seen);
    });
    FEachEntry = nullptr;
    return sound;
  } catch (const ENIMBRAEngineError&) {
    FEachEntry = nullptr;
    return false;
  }
}

}  // namespace nimbra
