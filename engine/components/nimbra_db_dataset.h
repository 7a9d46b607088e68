// TNIMBRADBDataSet: a dataset bound by name to a database component
// (DatabaseName, SessionName), the base of the table and query components.
//
// Database-use flags (a 16-bit set): each names a reason to hold the
// database open. Setting the first flag opens the database through the
// session named SessionName (TNIMBRASession::OpenDatabase: the database
// component of that name, or a temporary one for a folder), stores it in
// Database() and registers the dataset as its client; clearing the last
// flag unregisters the dataset and closes the database through its session.
//   kDBFlagOpen (0)       the dataset is open (and during ExecSQL)
//   kDBFlagPrepared (1)   a query is prepared
//   kDBFlagTableOp (3)    a table-level operation or property read runs
//   kDBFlagFieldDefs (4)  field definitions are read
//   kDBFlagIndexDefs (5)  index definitions are read, added or deleted
// TDBFlagHold holds one flag for a scope, so every path releases it.
//
// The database component closes its registered datasets when it
// disconnects (Disconnect), and a dataset forgets a database component that
// is freed first: a dataset never frees its cursor after its engine
// database is gone.
//
// Names: DatabaseName turns every "\" into "/" (stored texts may hold
// Windows paths). One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/nimbra_dataset.h"

namespace plat {
class TDataSource;
}

namespace nimbra {

class TDataDirectory;
class TNIMBRADatabase;
class TNIMBRASession;

inline constexpr int kDBFlagOpen = 0;
inline constexpr int kDBFlagPrepared = 1;
inline constexpr int kDBFlagTableOp = 3;
inline constexpr int kDBFlagFieldDefs = 4;
inline constexpr int kDBFlagIndexDefs = 5;
inline constexpr int kDBFlagProvider = 6;

class TNIMBRADBDataSet : public TNIMBRADataSet {
 public:
  explicit TNIMBRADBDataSet(plat::TComponent* Owner = nullptr);
  ~TNIMBRADBDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // Raises "Cannot perform this operation on an open database" while a
  // database is held; the dataset must be closed.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);

  TNIMBRADatabase* Database() const { return FDatabase; }
  // The held database's engine database; nullptr without one.
  TDataDirectory* DBHandle() const;
  // The held database's session, else the session named SessionName, else
  // the default session.
  TNIMBRASession& DBSession() const;
  uint16_t DBFlags() const { return FDBFlags; }

  // Sets or clears one database-use flag; returns its previous state.
  virtual bool SetDBFlag(int Flag, bool Value);
  // Closes the dataset (the database component calls it on disconnect).
  virtual void Disconnect();

  // Provider support: transactions and statements on the dataset's
  // database (held by flag 6 meanwhile); a change the dataset's own
  // OnUpdateRecord leaves runs as the update object's SQL for its kind.
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  int PSExecuteStatement(const std::string& SQL, const plat::TParams* Params) override;
  int PSExecuteStatement(const std::string& SQL, const plat::TParams* Params,
                         std::unique_ptr<plat::TDataSet>& ResultSet) override;
  bool PSUpdateRecord(plat::TUpdateKind UpdateKind, const plat::TDeltaRecord& Delta) override;

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;
  // Called by the setters after a name changed while closed.
  virtual void NamesChanged() {}
  // The held database's engine database; raises when none is held.
  TDataDirectory& Directory() const;

 private:
  void RebindDatabase();
  void AcquireDatabase();
  void ReleaseDatabase();

  uint16_t FDBFlags = 0;
  TNIMBRADatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  std::string FSessionName;
};

// Raises "Circular data links are not allowed" when Source's dataset, its
// master, and so on up the chain, is Detail.
void CheckMasterSource(plat::TDataSet& Detail, plat::TDataSource* Source);

// Holds one database-use flag of a dataset for a scope.
class TDBFlagHold {
 public:
  TDBFlagHold(TNIMBRADBDataSet& DataSet, int Flag) : FDataSet(DataSet), FFlag(Flag) {
    FWasSet = FDataSet.SetDBFlag(FFlag, true);
  }
  ~TDBFlagHold() {
    if (FWasSet) return;
    try {
      FDataSet.SetDBFlag(FFlag, false);
    } catch (...) {
      // Releasing only closes a database; a failure there cannot be reported
      // from a destructor and leaves the database open.
    }
  }
  TDBFlagHold(const TDBFlagHold&) = delete;
  TDBFlagHold& operator=(const TDBFlagHold&) = delete;

 private:
  TNIMBRADBDataSet& FDataSet;
  int FFlag;
  bool FWasSet = false;
};

}  // namespace nimbra
