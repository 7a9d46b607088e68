// Holders that give a cursor's fetched index pages back to the table's
// cache on every path, also when an operation raises.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace nimbra {

// One held page: released when the holder goes or gets another page,
// unless Take or Keep handed it on.
class THeldPage {
 public:
  THeldPage(TDataCursor& Cursor, TPage* Page) : FCursor(Cursor), FPage(Page) {}
  ~THeldPage() { Release(); }
  THeldPage(const THeldPage&) = delete;
  THeldPage& operator=(const THeldPage&) = delete;

  TPage* get() const { return FPage; }
  TPage* operator->() const { return FPage; }
  TPage& operator*() const { return *FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  // Releases the page held and holds Page instead.
  void Reset(TPage* Page) {
    Release();
    FPage = Page;
  }
  // The page, no longer released here.
  TPage* Take() {
    TPage* page = FPage;
    FPage = nullptr;
    return page;
  }
  void Keep() { FPage = nullptr; }
  void Release() {
    if (FPage != nullptr) FCursor.PutPage(FPage);
    FPage = nullptr;
  }

 private:
  TDataCursor& FCursor;
  TPage* FPage;
};

// Releases a leaf position's page unless the cursor took the position over.
class TLeafGuard {
 public:
  TLeafGuard(TDataCursor& Cursor, TLeafPosition& Position) : FCursor(Cursor), FPosition(Position) {}
  ~TLeafGuard() {
    if (FPosition.Page != nullptr) FCursor.PutPage(FPosition.Page);
    FPosition.Page = nullptr;
  }
  TLeafGuard(const TLeafGuard&) = delete;
  TLeafGuard& operator=(const TLeafGuard&) = delete;

 private:
  TDataCursor& FCursor;
  TLeafPosition& FPosition;
};

}  // namespace nimbra
