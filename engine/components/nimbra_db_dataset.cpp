/*
 * Ties a dataset to a database found by name and keeps that database held for as long as one bit
 * of FDBFlags is set. Opening and closing the cursor, like other users of the database, go through
 * SetDBFlag, which acquires on the first bit and releases on the last. FDatabase is therefore the
 * shared state that the name setters, the session lookup and the directory access consult. Names
 * can change only while the dataset is closed and no database is held. A database that is freed
 * first is dropped through Notification.
 */
#include "engine/components/nimbra_db_dataset.h"

#include <algorithm>

#include "engine/components/dataset_texts.h"
#include "engine/components/engine_instance.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "platform/data/data_link.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {

namespace {

// Works on its own copy, so C:\Data\Shop becomes C:/Data/Shop and the caller's text stays as it
// was.
std::string SlashesOnly(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\\', '/');
  return Text;
}

}  // namespace

TNIMBRADBDataSet::TNIMBRADBDataSet(plat::TComponent* Owner) : TNIMBRADataSet(Owner) {
  if (TNIMBRASession* session = FindOwnersAutoSession(Owner)) FSessionName = session->SessionName();
}

TNIMBRADBDataSet::~TNIMBRADBDataSet() {
  // A derived destructor has closed the dataset; what is still held (a
  // failed close) is let go without reopening anything.
  if (FDatabase != nullptr) {
    FDatabase->UnRegisterClient(this);
    RemoveFreeNotification(FDatabase);
    FDatabase = nullptr;
  }
}

void TNIMBRADBDataSet::SetDatabaseName(const std::string& Value) {
  // While properties are being streamed in, the name is stored without the closed check and
  // without notifying anyone.
  if (IsLoading()) {
    FDatabaseName = SlashesOnly(Value);
    return;
  }
  const std::string name = SlashesOnly(Value);
  // Compared after the slashes are turned, so assigning the same folder with backslashes changes
  // nothing, even on an open dataset.
  if (name == FDatabaseName) return;
  CheckInactive();
  // An inactive dataset can still hold a database through another flag, such as the prepared one,
  // so CheckInactive alone is not enough.
  if (FDatabase != nullptr) throw plat::EDatabaseError(dataset_texts::kOpenDatabase);
  FDatabaseName = name;
  NamesChanged();
  DataEvent(plat::dePropertyChange);
}

void TNIMBRADBDataSet::SetSessionName(const std::string& Value) {
  if (IsLoading()) {
    FSessionName = Value;
    return;
  }
  if (Value == FSessionName) return;
  CheckInactive();
  if (FDatabase != nullptr) throw plat::EDatabaseError(dataset_texts::kOpenDatabase);
  FSessionName = Value;
  NamesChanged();
  DataEvent(plat::dePropertyChange);
}

TDataDirectory* TNIMBRADBDataSet::DBHandle() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

TDataDirectory& TNIMBRADBDataSet::Directory() const {
  TDataDirectory* directory = DBHandle();
  if (directory == nullptr) throw plat::EDatabaseError("Cannot perform this operation on a closed database");
  return *directory;
}

// The held database's own session comes first. A session name that is not found falls through to
// the default session, whereas AcquireDatabase asks for it with OpenSession.
TNIMBRASession& TNIMBRADBDataSet::DBSession() const {
  if (FDatabase != nullptr && FDatabase->Session() != nullptr) return *FDatabase->Session();
  if (!FSessionName.empty()) {
    if (TNIMBRASession* session = GlobalEngineInstance().FindSession(FSessionName)) return *session;
  }
  return DefaultSession();
}

// Starting from 0, setting flag 3 acquires the database and gives 8; setting flag 0 gives 9 with
// no second acquire. Clearing flag 3 leaves 1, and clearing flag 0 reaches 0 and releases. The
// returned old state lets a caller undo only what it set itself.
bool TNIMBRADBDataSet::SetDBFlag(int Flag, bool Value) {
  if (Flag < 0 || Flag > 15) return false;
  const auto bit = static_cast<uint16_t>(1u << Flag);
  const bool was = (FDBFlags & bit) != 0;
  if (was == Value) return was;
  if (Value) {
    // The bit is set after acquiring, so if opening throws, the flags stay 0 and the next attempt
    // acquires again.
    if (FDBFlags == 0) AcquireDatabase();
    FDBFlags |= bit;
  } else {
    // The bit goes first, so the flag counts as cleared even if the release throws.
    FDBFlags &= static_cast<uint16_t>(~bit);
    if (FDBFlags == 0) ReleaseDatabase();
  }
  return was;
}

// A database component made before its session exists sits in the default
// session; once the named session is there, the component moves to it.
void TNIMBRADBDataSet::RebindDatabase() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TNIMBRASession* session = GlobalEngineInstance().FindSession(FSessionName);
  // A database of that name already in the named session wins, and nothing is moved.
  if (session == nullptr || session->FindDatabase(FDatabaseName) != nullptr) return;
  TNIMBRADatabase* waiting = DefaultSession().FindDatabase(FDatabaseName);
  if (waiting != nullptr && plat::CompareTextUtf8(waiting->SessionName(), FSessionName) == 0) waiting->RebindSession();
}

void TNIMBRADBDataSet::AcquireDatabase() {
  // Must come before OpenDatabase, so that a moved component is found in the named session.
  RebindDatabase();
  TNIMBRASession& session =
      FSessionName.empty() ? DefaultSession() : GlobalEngineInstance().OpenSession(FSessionName);
  TNIMBRADatabase& database = session.OpenDatabase(FDatabaseName);
  FDatabase = &database;
  database.RegisterClient(this);
  FreeNotification(&database);
}

void TNIMBRADBDataSet::ReleaseDatabase() {
  TNIMBRADatabase* database = FDatabase;
  if (database == nullptr) return;
  // Cleared before the calls below, so anything they call back into already sees no database held,
  // and Notification no longer matches this one.
  FDatabase = nullptr;
  database->UnRegisterClient(this);
  RemoveFreeNotification(database);
  if (database->Session() != nullptr) database->Session()->CloseDatabase(database);
}

void TNIMBRADBDataSet::Disconnect() { Close(); }

void TNIMBRADBDataSet::OpenCursor(bool InfoQuery) {
  const bool was = SetDBFlag(kDBFlagOpen, true);
  try {
    TNIMBRADataSet::OpenCursor(InfoQuery);
  } catch (...) {
    // If the flag was set before this call, its earlier holder still needs the database, so a
    // failed open leaves it alone.
    if (!was) SetDBFlag(kDBFlagOpen, false);
    throw;
  }
}

void TNIMBRADBDataSet::CloseCursor() {
  try {
    // The cursor closes while the database is still held; the flag is dropped only afterwards, on
    // failure as well.
    TNIMBRADataSet::CloseCursor();
  } catch (...) {
    SetDBFlag(kDBFlagOpen, false);
    throw;
  }
  SetDBFlag(kDBFlagOpen, false);
}

void TNIMBRADBDataSet::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  TNIMBRADataSet::Notification(AComponent, Operation);
  if (Operation != plat::TOperation::opRemove || AComponent == nullptr || AComponent != FDatabase) return;
  // The database disconnected first (closing this dataset); whatever flags
  // remain no longer hold anything.
  FDatabase = nullptr;
  // Zeroed directly rather than through SetDBFlag, since there is nothing left to close. The next
  // flag set then acquires afresh.
  FDBFlags = 0;
}

// Follows the master chain upwards until a source or dataset is missing. If A is to take its
// master from B and B already takes its master from A, the second step meets A and raises.
void CheckMasterSource(plat::TDataSet& Detail, plat::TDataSource* Source) {
  for (plat::TDataSource* source = Source; source != nullptr;) {
    plat::TDataSet* dataset = source->DataSet();
    if (dataset == nullptr) break;
    if (dataset == &Detail) plat::DatabaseError(dataset_texts::kCircularDataLink, &Detail);
    source = dataset->GetDataSource();
  }
}

}  // namespace nimbra
