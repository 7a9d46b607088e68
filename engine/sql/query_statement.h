// TQueryStatement: one SQL statement handle prepared on an open database.
//
// So far it carries what the database asks of it: it registers itself with
// its database when made and removes itself when freed (a database being
// freed frees the statements still registered), Reset releases what the
// statement holds, and CheckCallbacks moves its callbacks to another client
// object. One session, one thread at a time.
#pragma once

namespace nimbra {

class TDataDirectory;

class TQueryStatement {
 public:
  explicit TQueryStatement(TDataDirectory& DataDirectory);
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;
  virtual ~TQueryStatement();

  TDataDirectory& DataDirectory() const { return FDataDirectory; }

  // Releases the statement's query, parameters, parser and plan; the handle
  // stays registered and may be prepared again.
  void Reset();
  // Every callback the statement has set takes NewClientData.
  void CheckCallbacks(void* NewClientData);

 private:
  TDataDirectory& FDataDirectory;
};

}  // namespace nimbra
