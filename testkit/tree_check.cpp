/*
 * Walks the trees of a cursor's table and returns what is wrong as lines of text. WalkIndex
 * describes one index to the tree walker: root, limits, settings, key order and a page reader.
 * CheckTrees calls it for each slot, puts the index position before each error and keeps the page
 * lists, which the optional ownership check then compares with the pages in use.
 */
#include "testkit/tree_check.h"

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace testkit {

using namespace nimbra;

namespace {

bool SameSettings(const TPageSettings& A, const TPageSettings& B) {
  return A.KeySize == B.KeySize && A.KeyUnique == B.KeyUnique && A.KeyCompressionType == B.KeyCompressionType &&
         A.NoKeyStatistics == B.NoKeyStatistics;
}

}  // namespace

TTreeWalk WalkIndex(TDataCursor& Cursor, uint8_t IndexPos) {
  TDataTable& table = Cursor.DataTable();
  const uint8_t own = Cursor.IndexPos();
  // KeyOrder is read with the cursor on the wanted index, and the cursor goes back to its own
  // before a page is fetched.
  Cursor.InternalSetIndexPos(IndexPos);
  const TKeyOrder order = Cursor.KeyOrder();
  Cursor.InternalSetIndexPos(own);
  TTreeSource source;
  source.Root = table.GetRootPageNumber(IndexPos);
  source.PagesInUse = table.PhysicalPagesUsed();
  source.RecordsInUse = table.PhysicalRecordsUsed();
  source.Settings = table.IndexFile().PageSettings(IndexPos);
  source.BufferSize = static_cast<uint32_t>(table.IndexPageBufferSize());
  // This points at a local, so the walk has to finish inside this call.
  source.Order = &order;
  source.EqualKeysAllowed = IndexPos == kTextIndexPos;
  source.ReadPage = [&](int32_t Number, TPageEntries& Page) {
    TPage* page = nullptr;
    if (!table.GetPage(&Cursor, IndexPos, Number, page)) return false;
    const bool same = SameSettings(page->Entries().Settings(), source.Settings);
    // The entries are taken before PutPage gives the page back. A page with other settings is
    // given back too, but counts as unreadable.
    if (same) Page = page->Entries();
    table.PutPage(page);
    return same;
  };
  return WalkTree(source);
}

std::vector<std::string> CheckTrees(TDataCursor& Cursor, TreeCheckOptions Options) {
  TDataTable& table = Cursor.DataTable();
  std::vector<std::string> errors;
  std::vector<std::vector<int32_t>> owners;
  std::vector<uint8_t> slots;
  for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) slots.push_back(pos);
  slots.push_back(kTextIndexPos);
  for (uint8_t pos : slots) {
    TTreeWalk walk = WalkIndex(Cursor, pos);
    for (const std::string& error : walk.Errors) errors.push_back("index " + std::to_string(pos) + ": " + error);
    owners.push_back(std::move(walk.Pages));
  }
  if (!Options.Ownership) return errors;
  const int32_t in_use = table.PhysicalPagesUsed();
  auto header = [&](int32_t Number, int32_t& Right) {
    TPage* page = nullptr;
    if (!table.GetPage(&Cursor, kOpeningIndexPos, Number, page)) return false;
    Right = page->Entries().RightNumber();
    table.PutPage(page);
    return true;
  };
  // With an IndexCount of 2, owners holds four tree lists here (0, 1, 2 and full-text); the two
  // chains become the fifth and sixth.
  owners.push_back(WalkChain(table.IndexFile().Header().NextFreePage, in_use, header, errors, "the free-page chain"));
  owners.push_back(
      WalkChain(table.GetDataRootPageNumber(kTextIndexPos), in_use, header, errors, "the full-text parameter chain"));
  for (std::string& error : CheckPageOwnership(in_use, owners)) errors.push_back(std::move(error));
  return errors;
}

}  // namespace testkit
