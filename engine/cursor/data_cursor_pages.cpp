// Index pages of the cursor's current index through the table's page
// cache; allocation and release keep the index file's free-page chain.
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace nimbra {

bool TDataCursor::Page(int32_t PageNum, TPage*& PageToGet) {
  return FDataTable.GetPage(this, FIndexPos, PageNum, PageToGet);
}

void TDataCursor::PutPage(TPage* PageToRelease) { FDataTable.PutPage(PageToRelease); }

bool TDataCursor::AllocatePage(TPage*& PageToGet) {
  // The new page starts as an empty root (type 0); its caller sets the kind.
  PageToGet = FDataTable.IndexFile().AllocatePage(this, FIndexPos, ptRoot);
  return PageToGet != nullptr;
}

void TDataCursor::DeallocatePage(TPage* PageToRelease) { FDataTable.IndexFile().DeallocatePage(PageToRelease); }

}  // namespace nimbra
