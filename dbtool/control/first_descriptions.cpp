/*
 * Remembers, in one pass over a description table, the Id of the first row met for each article,
 * and later stands on that row by its Id. Read has to run before StandOnFirst, which otherwise
 * answers None.
 */
#include "dbtool/control/first_descriptions.h"

namespace kellerwart {
namespace {

constexpr int kRowsBetweenCalls = 256;

}  // namespace

FirstDescriptions::FirstDescriptions(const std::string& database_name, const std::string& table_name)
    : rows_(database_name, table_name) {}

void FirstDescriptions::Read(const std::function<void()>& now_and_then) {
  first_id_.clear();
  rows_.Open();
  nimbra::TNIMBRATable& table = rows_.Rows();
  const plat::TField& id = table.FieldByName("Id");
  const plat::TField& watcher_id = table.FieldByName("WatcherId");
  int row = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    if (now_and_then && ++row % kRowsBetweenCalls == 0) now_and_then();
    if (id.IsNull() || watcher_id.IsNull()) continue;
    // An entry already made is kept, so later rows of the same article change nothing.
    first_id_.try_emplace(watcher_id.AsString(), id.AsString());
  }
}

FirstDescriptions::Found FirstDescriptions::StandOnFirst(const std::string& watcher_id) {
  const auto first = first_id_.find(watcher_id);
  if (first == first_id_.end()) return Found::None;
  if (!rows_.StandOn(first->second)) return Found::Gone;
  // The row may have been given to another article since the pass; that counts as gone.
  return Rows().FieldByName("WatcherId").AsString() == watcher_id ? Found::Standing : Found::Gone;
}

}  // namespace kellerwart
