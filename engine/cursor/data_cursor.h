// TDataCursor: one cursor on an open table (TDataTable).
//
// So far it carries what the block cache calls back: its table, its open
// mode, and the table read lock taken on a cache miss without refreshing the
// cursor.
#pragma once

namespace nimbra {

class TDataTable;

class TDataCursor {
 public:
  explicit TDataCursor(TDataTable& Table);
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;
  virtual ~TDataCursor();

  TDataTable& DataTable() const { return FDataTable; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }

  // Unless the cursor is exclusive or its table marked read-only, takes the
  // table read lock and returns whether another process changed the table;
  // false when no lock is taken. The cursor is not refreshed.
  bool ReadLockTableNoRefresh();

  // ---- The cursor and its database (data_cursor_database.cpp) -------------
  // Closes the cursor and releases what it holds; the database resets its
  // cursors when its session resets them.
  void Reset();
  // Every callback the cursor has set takes NewClientData.
  void CheckCallbacks(void* NewClientData);
  // ---- end of the database block ------------------------------------------

 private:
  TDataTable& FDataTable;
  bool FExclusive = false;
};

}  // namespace nimbra
