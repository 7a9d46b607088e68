// TDirectoryStatement: what a database asks of the SQL statements registered
// with it. The SQL engine (engine/sql) implements it, so the database frees,
// resets and re-targets statements without knowing the SQL library above it.
//
// A statement registers itself with TDataDirectory::AddQueryStatement when
// made and removes itself when freed; a database being freed deletes the
// statements still registered (through this virtual destructor).
#pragma once

namespace nimbra {

class TDirectoryStatement {
 public:
  virtual ~TDirectoryStatement() = default;
  // Releases what the statement holds; it stays registered.
  virtual void Reset() = 0;
  // Every callback the statement has set takes NewClientData.
  virtual void CheckCallbacks(void* NewClientData) = 0;
};

}  // namespace nimbra
