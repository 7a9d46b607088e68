// Provider support of the engine dataset, the database-bound dataset, the
// table and the query, and the update objects.
#include <memory>

#include "engine/components/global_components.h"
#include "engine/components/engine_instance.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/nimbra_update_object.h"
#include "engine/components/sql_param_scanner.h"
#include "engine/storage/engine_error.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/name_list.h"
#include "platform/data/sql_text.h"

namespace nimbra {
namespace {

// The parameter names of every statement of the text, in order.
std::vector<std::string> ParamNamesOf(const std::string& SQL) {
  // Names are gathered with their repeats: a name the scanner reports for two statements appears
  // twice in the result.
  std::vector<std::string> names;
  TSqlScanPosition position;
  while (position.Pos < SQL.size()) {
    const size_t before = position.Pos;
    TScannedStatement statement = ScanSqlStatement(SQL, position);
    names.insert(names.end(), statement.ParamNames.begin(), statement.ParamNames.end());
    // A scan that does not move the position forward ends the loop, which would otherwise run
    // forever on the same spot.
    if (position.Pos <= before) break;
  }
  return names;
}

// Adds to Destination without clearing it, so a caller that wants an exact copy passes an empty
// list. Type and name go in on creation, and Assign then takes over the rest from the source
// parameter.
void CopyParams(const plat::TParams& Source, TNIMBRAParams& Destination) {
  for (int i = 0; i < Source.Count(); ++i) {
    const plat::TParam& param = *Source.Items(i);
    Destination.CreateParam(param.DataType(), param.Name()).Assign(param);
  }
}

// The copy belongs to no collection (its owner is null), so the caller alone owns it.
std::unique_ptr<plat::TIndexDef> CopyIndexDef(const TNIMBRAIndexDef& Source) {
  auto copy = std::make_unique<plat::TIndexDef>(nullptr);
  copy->SetName(Source.Name());
  copy->SetFields(Source.Fields());
  copy->SetOptions(Source.Options());
  copy->SetDescFields(Source.DescFields());
  return copy;
}

// A primary index counts as unique even when its options lack ixUnique.
bool IsUnique(const TNIMBRAIndexDef& Index) {
  return HasOption(Index.Options(), plat::ixUnique) || HasOption(Index.Options(), plat::ixPrimary);
}

}  // namespace

// ---- Update objects --------------------------------------------------------------------------

TNIMBRADataSetUpdateObject::~TNIMBRADataSetUpdateObject() = default;

// Sets this side of the link only. TNIMBRADataSet::SetUpdateObject keeps both sides in step, so
// links are made and cut there.
void TNIMBRADataSetUpdateObject::SetDataSet(TNIMBRADataSet* Value) { FDataSet = Value; }

void TNIMBRADataSetUpdateObject::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The dataset is not owned here, so the pointer has to go when the dataset does.
  if (Operation == plat::TOperation::opRemove && AComponent == FDataSet) FDataSet = nullptr;
}

std::string TNIMBRAUpdateSQL::GetSQL(plat::TUpdateKind UpdateKind) const { return FSQL[UpdateKind].Text(); }

// ---- The engine dataset ----------------------------------------------------------------------

void TNIMBRADataSet::SetUpdateObject(TNIMBRADataSetUpdateObject* Value) {
  // Links are one to one. The old object is released first, then the new one is taken away from
  // the dataset that holds it, and only then are both pointers set. Assigning the object already
  // held changes nothing.
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    if (FUpdateObject->DataSet() == this) FUpdateObject->SetDataSet(nullptr);
    RemoveFreeNotification(FUpdateObject);
    FUpdateObject = nullptr;
  }
  if (Value == nullptr) return;
  // The nested call receives null, so it only clears the other dataset's side and returns. Without
  // it two datasets would point at one update object whose back pointer names just one of them.
  if (TNIMBRADataSet* other = Value->DataSet(); other != nullptr && other != this) other->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
  // The notification is what lets Notification below clear FUpdateObject when the object is
  // destroyed first.
  FreeNotification(Value);
  FUpdateObject = Value;
}

void TNIMBRADataSet::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  TNIMBRABaseDataSet::Notification(AComponent, Operation);
  if (Operation == plat::TOperation::opRemove && AComponent == FUpdateObject) FUpdateObject = nullptr;
}

void TNIMBRADataSet::PSReset() {
  plat::IProviderSupport::PSReset();
  // There is no cursor to refresh while the dataset is closed.
  if (FHandle != nullptr) FHandle->Refresh();
}

bool TNIMBRADataSet::PSUpdateRecord(plat::TUpdateKind UpdateKind, const plat::TDeltaRecord& Delta) {
  if (!OnUpdateRecord) return false;
  // The action starts as uaFail, so a handler that leaves it alone has not applied the change.
  // False tells the caller to go on with its own way of applying it; only uaApplied stops that.
  plat::TUpdateAction action = plat::uaFail;
  OnUpdateRecord(*this, Delta, UpdateKind, action);
  return action == plat::uaApplied;
}

// Rethrowing is how the type behind the exception pointer is found. An engine error keeps its
// message and code and takes the code of the previous error, or 0 without one; other exceptions
// get the framework's treatment.
plat::EUpdateError TNIMBRADataSet::PSGetUpdateException(std::exception_ptr E, const plat::EUpdateError* Prev) {
  try {
    std::rethrow_exception(E);
  } catch (const ENIMBRAEngineError& error) {
    return plat::EUpdateError(error.Message, {}, error.ErrorCode(), Prev != nullptr ? Prev->ErrorCode : 0, E);
  } catch (...) {
    return plat::IProviderSupport::PSGetUpdateException(E, Prev);
  }
}

// ---- The database-bound dataset --------------------------------------------------------------

bool TNIMBRADBDataSet::PSInTransaction() {
  // An empty session name stands for the default session. The database is looked up by name
  // instead of through FDatabase, and an unknown session or database simply answers false.
  TNIMBRASession* session =
      FSessionName.empty() ? &DefaultSession() : GlobalEngineInstance().FindSession(FSessionName);
  if (session == nullptr) return false;
  const TNIMBRADatabase* database = session->FindDatabase(FDatabaseName);
  return database != nullptr && database->InTransaction();
}

void TNIMBRADBDataSet::PSStartTransaction() {
  // The flag comes first because FDatabase is used right after it. On success it stays set until
  // PSEndTransaction clears it; on failure it is taken back here, since no matching end would
  // follow.
  SetDBFlag(kDBFlagProvider, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    SetDBFlag(kDBFlagProvider, false);
    throw;
  }
}

void TNIMBRADBDataSet::PSEndTransaction(bool Commit) {
  try {
    // Without a running transaction there is nothing to commit or roll back, and the call only
    // drops the provider flag.
    if (FDatabase != nullptr && FDatabase->InTransaction()) {
      if (Commit) {
        FDatabase->Commit();
      } else {
        FDatabase->Rollback();
      }
    }
  } catch (...) {
    // The flag is dropped even when the commit or rollback fails, so the error leaves no hold
    // behind.
    SetDBFlag(kDBFlagProvider, false);
    throw;
  }
  SetDBFlag(kDBFlagProvider, false);
}

int TNIMBRADBDataSet::PSExecuteStatement(const std::string& SQL, const plat::TParams* Params) {
  // The hold keeps the provider flag set for the length of the call, which also lets a closed
  // dataset run statements.
  TDBFlagHold hold(*this, kDBFlagProvider);
  TNIMBRAParams params;
  if (Params != nullptr) CopyParams(*Params, params);
  return FDatabase->Execute(SQL, Params != nullptr ? &params : nullptr);
}

// Runs the statement through a query of its own, bound to the same session and database. ResultSet
// is replaced only after a successful run, and it receives the query even when the statement
// returned no rows to browse.
int TNIMBRADBDataSet::PSExecuteStatement(const std::string& SQL, const plat::TParams* Params,
                                         std::unique_ptr<plat::TDataSet>& ResultSet) {
  TDBFlagHold hold(*this, kDBFlagProvider);
  auto query = std::make_unique<TNIMBRAQuery>();
  query->SetSessionName(FDatabase->SessionName());
  query->SetDatabaseName(FDatabaseName);
  query->SetSQL(SQL);
  // Values are assigned after SetSQL, because parsing the text is what creates the query's
  // parameters.
  if (Params != nullptr) query->Params().AssignValues(*Params);
  query->ExecSQL();
  // Read before the move below, which leaves query empty.
  const int rows = query->RowsAffected();
  ResultSet = std::move(query);
  return rows;
}

// The event handler goes first, then the update object's statement for this kind of change. False
// means neither took the change, and the caller applies it in its own way.
bool TNIMBRADBDataSet::PSUpdateRecord(plat::TUpdateKind UpdateKind, const plat::TDeltaRecord& Delta) {
  if (TNIMBRADataSet::PSUpdateRecord(UpdateKind, Delta)) return true;
  if (UpdateObject() == nullptr) return false;
  const std::string sql = UpdateObject()->GetSQL(UpdateKind);
  if (sql.empty()) return false;
  plat::TParams params;
  // The parameters start without a type or value; AssignParams then fills them from the delta.
  for (const std::string& name : ParamNamesOf(sql)) params.CreateParam(plat::ftUnknown, name);
  Delta.AssignParams(params);
  // Zero affected rows means the statement matched no record, so the change counts as failed
  // instead of passing silently.
  if (PSExecuteStatement(sql, &params) == 0) throw plat::EDatabaseError(plat::db_texts::kRecordNotFound);
  return true;
}

// ---- The table -------------------------------------------------------------------------------

void TNIMBRATable::PSSetCommandText(const std::string& CommandText) {
  // An empty text leaves the table name as it is.
  if (!CommandText.empty()) SetTableName(CommandText);
}

// True only when every listed field exists in the dataset; an empty list gives false, so an index
// without field names is not accepted as a key.
bool TNIMBRATable::FieldsInDataSet(const std::string& Fields) const {
  const std::vector<std::string> names = plat::SplitNames(Fields);
  if (names.empty()) return false;
  for (const std::string& name : names) {
    if (FindField(name) == nullptr) return false;
  }
  return true;
}

std::string TNIMBRATable::PSGetKeyFields() {
  std::string keys = TNIMBRADBDataSet::PSGetKeyFields();
  // An inherited answer wins. A table that does not exist returns before its index definitions are
  // read.
  if (!keys.empty() || !Exists()) return keys;
  UpdateIndexDefs();
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TNIMBRAIndexDef& index = *FIndexDefs.Items(i);
    // The first unique or primary index decides: its fields are returned only if the dataset has
    // all of them, otherwise the key is empty.
    if (IsUnique(index)) return FieldsInDataSet(index.Fields()) ? index.Fields() : std::string();
  }
  return {};
}

std::unique_ptr<plat::TIndexDefs> TNIMBRATable::PSGetIndexDefs(plat::TIndexOptions Kinds) {
  UpdateIndexDefs();
  auto defs = std::make_unique<plat::TIndexDefs>(nullptr);
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TNIMBRAIndexDef& index = *FIndexDefs.Items(i);
    // Kinds of 0 selects every index; otherwise one shared option bit is enough.
    if (Kinds != 0 && (index.Options() & Kinds) == 0) continue;
    plat::TIndexDef* copy = defs->Add(index.Name(), index.Fields(), index.Options());
    copy->SetDescFields(index.DescFields());
  }
  return defs;
}

// Tries the index in use, then the primary index, then the first unique index whose fields are all
// present, and returns null when none fits.
std::unique_ptr<plat::TIndexDef> TNIMBRATable::PSGetDefaultOrder() {
  UpdateIndexDefs();
  const TNIMBRAIndexDef* current = nullptr;
  if (!FIndexName.empty()) {
    // FIndexName holds either a field list or an index name, and FFieldsIndex tells which lookup
    // applies.
    current = FFieldsIndex ? FIndexDefs.GetIndexForFields(FIndexName, false) : FIndexDefs.Find(FIndexName);
  }
  if (current != nullptr && FieldsInDataSet(current->Fields())) return CopyIndexDef(*current);
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    if (HasOption(FIndexDefs.Items(i)->Options(), plat::ixPrimary)) return CopyIndexDef(*FIndexDefs.Items(i));
  }
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TNIMBRAIndexDef& index = *FIndexDefs.Items(i);
    if (HasOption(index.Options(), plat::ixUnique) && FieldsInDataSet(index.Fields())) return CopyIndexDef(index);
  }
  return nullptr;
}

void TNIMBRATable::PSSetParams(const plat::TParams& Params) {
  if (Params.Count() > 0) {
    Open();
    // Both key slots get the same values, so the range starts and ends on one key. With an index
    // on Id and a single value 2, only rows with Id 2 remain.
    for (int slot = 1; slot <= 2; ++slot) {
      BeginKeyEdit(slot, true);
      for (int i = 0; i < Params.Count(); ++i) {
        const plat::TParam& param = *Params.Items(i);
        // An unnamed parameter belongs to the index field at its own position, a named one to the
        // field of that name.
        plat::TField* field = param.Name().empty() ? IndexFields(i) : &FieldByName(param.Name());
        field->SetValue(param.Value());
      }
      Post();
    }
    ApplyRange();
  } else if (Active()) {
    // An empty list on an open table removes the range; a closed table is not opened for it.
    CancelRange();
  }
  PSReset();
}

// ---- The query -------------------------------------------------------------------------------

std::unique_ptr<plat::TIndexDef> TNIMBRAQuery::PSGetDefaultOrder() {
  // Without an inherited order the ORDER BY clause of the text supplies one: "ORDER BY Name DESC"
  // gives a descending definition on Name.
  if (auto order = TNIMBRADBDataSet::PSGetDefaultOrder()) return order;
  return plat::GetIndexForOrderBy(FSQL.Text(), this);
}

const plat::TParams* TNIMBRAQuery::PSGetParams() {
  // The list is a member, so the returned pointer stays valid after the call, but the next call
  // overwrites its contents.
  FParams.AssignTo(FPSParams);
  return &FPSParams;
}

void TNIMBRAQuery::PSSetParams(const plat::TParams& Params) {
  if (Params.Count() > 0) FParams.AssignValues(Params);
  // Closing makes the next open run the statement with the new values. An empty list keeps the old
  // values but still closes.
  Close();
}

// Works from the text alone, so the query need not be prepared or open.
std::string TNIMBRAQuery::PSGetTableName() { return plat::GetTableNameFromSQL(FSQL.Text()); }

// A new text goes through SetSQL, which closes the query and frees its statement; an empty one is
// ignored.
void TNIMBRAQuery::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) SetSQL(CommandText);
}

}  // namespace nimbra
