// An in-memory dataset bound to a database component as the component
// layer's datasets bind: open from construction, registered with the
// database while open, unregistered when it closes or goes, and forgetting
// the database when that goes first. Closing is logged by name.
#pragma once

#include <string>
#include <vector>

#include "engine/components/nimbra_database.h"
#include "platform/data/mem_dataset.h"

namespace testkit {

class RegisteredDataSet : public plat::TMemDataSet {
 public:
  RegisteredDataSet(nimbra::TNIMBRADatabase& Database, std::string Name = {},
                    std::vector<std::string>* CloseLog = nullptr);
  ~RegisteredDataSet() override;

  nimbra::TNIMBRADatabase* Database() const { return database_; }

 protected:
  void InternalClose() override;
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;

 private:
  nimbra::TNIMBRADatabase* database_;
  std::string name_;
  std::vector<std::string>* close_log_;
};

}  // namespace testkit
