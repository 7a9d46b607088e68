/*
 * Drives tables of the engine inside a child process by one-line text commands, so that the test
 * process meets locks owned by another process. The child first opens a database component and
 * each named table and parks them in shared state; each later command is split into words and run
 * against that state. The two lock probes need no child: they work from the caller's side on file
 * names alone.
 */
#include "dbtool/testkit/table_holder.h"

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/util/os_file.h"
#include "platform/rtl/variant.h"
#include "testkit/lock_probe.h"

namespace testkit {
namespace {

struct HolderState {
  // Declared before the tables so that it is destroyed after them.
  std::unique_ptr<nimbra::TNIMBRADatabase> database;
  std::map<std::string, std::unique_ptr<nimbra::TNIMBRATable>> tables;
};

std::string Run(HolderState& state, const std::string& command) {
  std::istringstream words(command);
  std::string verb, table, id;
  words >> verb >> table >> id;
  // Handled ahead of the lookup because it carries no table name; the closed components stay in
  // the map.
  if (verb == "close") {
    for (auto& [name, t] : state.tables) t->Close();
    return "ok";
  }
  auto found = state.tables.find(table);
  if (found == state.tables.end()) return "no table " + table;
  nimbra::TNIMBRATable& t = *found->second;
  if (verb == "edit") {
    if (!t.Locate("Id", plat::Variant(id), {})) return "no row " + id;
    t.Edit();
    return "ok";
  }
  if (verb == "cancel") {
    t.Cancel();
    return "ok";
  }
  return "unknown command";
}

}  // namespace

TableHolder::TableHolder(const std::string& folder, std::vector<std::string> tables)
    : child_(
          [folder, tables, this] {
            auto state = std::make_shared<HolderState>();
            nimbra::GlobalSession().SetLockRetryCount(2);
            nimbra::GlobalSession().SetLockWaitTime(10);
            state->database = std::make_unique<nimbra::TNIMBRADatabase>();
            state->database->SetDatabaseName("Holder");
            state->database->SetDirectory(folder);
            for (const std::string& name : tables) {
              auto t = std::make_unique<nimbra::TNIMBRATable>();
              t->SetDatabaseName("Holder");
              t->SetTableName(name);
              t->Open();
              state->tables[name] = std::move(t);
            }
            // Runs in the child, so the parent's state_ stays null. The member is declared before
            // child_ and is therefore already constructed here.
            state_ = state;
            return std::string("open");
          },
          [this](const std::string& command) { return Run(*std::static_pointer_cast<HolderState>(state_), command); }) {}

bool ShareLockHeld(const std::string& folder, const std::string& table) {
  // The names are joined without a separator, so the folder must end with one.
  return FirstHeldLock(folder + table + ".dat", nimbra::kShareLockOffset, 1).has_value();
}

bool AnyLockHeld(const std::string& folder, const std::string& table) {
  if (FirstHeldLock(folder + table + ".dat", 0, 0).has_value()) return true;
  const std::string lock_file = folder + "nimbra.lck";
  // A folder without the lock file counts as unlocked there; the existence test keeps the probe
  // off a missing file.
  return std::filesystem::exists(lock_file) && FirstHeldLock(lock_file, 0, 0).has_value();
}

}  // namespace testkit
