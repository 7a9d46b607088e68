/*
 * Ties an in-memory dataset with one integer field to a database. The constructor opens and
 * registers it, and closing or destruction unregisters it through database_, which Notification
 * nulls once the database is removed.
 */
#include "engine/components/testkit/registered_dataset.h"

namespace testkit {

RegisteredDataSet::RegisteredDataSet(nimbra::TNIMBRADatabase& Database, std::string Name,
                                     std::vector<std::string>* CloseLog)
    : database_(&Database), name_(std::move(Name)), close_log_(CloseLog) {
  FieldDefs().Add("Nr", plat::ftInteger);
  Open();
  database_->RegisterClient(this);
  FreeNotification(database_);
}

RegisteredDataSet::~RegisteredDataSet() {
  Destroying();
  // A close run by a base destructor no longer reaches the InternalClose override, so the client
  // is withdrawn here, even if an earlier close already did so.
  if (database_ != nullptr) database_->UnRegisterClient(this);
}

void RegisteredDataSet::InternalClose() {
  if (close_log_ != nullptr) close_log_->push_back(name_);
  if (database_ != nullptr) database_->UnRegisterClient(this);
  plat::TMemDataSet::InternalClose();
}

void RegisteredDataSet::Notification(plat::TComponent* AComponent, plat::TOperation Operation) {
  plat::TMemDataSet::Notification(AComponent, Operation);
  if (Operation == plat::TOperation::opRemove && AComponent == database_) database_ = nullptr;
}

}  // namespace testkit
