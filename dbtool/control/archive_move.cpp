/*
 * Moves the selected articles one at a time from one table to the other, each with its first
 * description. Run collects the Ids, then reads the descriptions, and only then starts to move, so
 * the moves cannot disturb the reading. MoveArticle puts both row moves into one transaction; a
 * failure undoes that article, and Run closes everything and raises it again. The commits leave
 * the files unsynced, so the sync at the end comes before the queries are closed.
 */
#include "dbtool/control/archive_move.h"

#include "platform/rtl/string_list.h"

namespace kellerwart {
namespace {

constexpr size_t kRowsBetweenReadingCalls = 256;

// Closed and unprepared: no statement outlives the move.
void CloseQuietly(nimbra::TNIMBRAQuery& query) {
  try {
    if (query.State() == plat::dsInsert || query.State() == plat::dsEdit) query.Cancel();
    query.Disconnect();
  } catch (...) {
    // Closing after a failure: the failure itself is what gets reported.
  }
}

}  // namespace

void MoveRow(plat::TDataSet& source, plat::TDataSet& target) {
  target.Insert();
  // The walk goes over source's fields: one that target lacks is skipped, and one that only target
  // has, such as eBayPlus in Watcher, is not assigned.
  for (plat::TField* field : source.Fields()) {
    if (plat::TField* to = target.FindField(field->FieldName())) to->Assign(*field);
  }
  // Post comes first: if it raises, for example on an Id target already holds, the source row has
  // not been touched.
  target.Post();
  source.Delete();
}

// The table names are read from route_, which therefore has to be declared before articles_ and
// first_descriptions_: members are initialised in the order of their declaration.
ArchiveMove::ArchiveMove(nimbra::TNIMBRADatabase& database, ArchiveRoute route, ArchiveMoveHooks hooks)
    : database_(database),
      route_(route),
      hooks_(std::move(hooks)),
      articles_(database.DatabaseName(), route_.article_table),
      first_descriptions_(database.DatabaseName(), route_.description_table) {
  for (const char* name : {"Watcher", "WatcherArchive", "Descr", "DescrArchive"}) tables_.Add(name);
}

int ArchiveMove::Run() {
  int moved = 0;
  try {
    const std::vector<std::string> ids = SelectedIds();
    if (hooks_.progress_maximum) hooks_.progress_maximum(static_cast<int>(ids.size()));
    articles_.Open();
    route_.article_target.Open();
    route_.description_target.Open();
    first_descriptions_.Read(hooks_.reading);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (hooks_.progress) hooks_.progress(static_cast<int>(i) + 1);
      if (MoveArticle(ids[i])) ++moved;
    }
  } catch (...) {
    CloseAll();
    throw;
  }
  if (moved > 0) SyncTables();
  for (nimbra::TNIMBRAQuery* query :
       {&route_.articles, &route_.article_target, &route_.descriptions, &route_.description_target}) {
    query->Disconnect();
  }
  articles_.Close();
  first_descriptions_.Close();
  return moved;
}

std::vector<std::string> ArchiveMove::SelectedIds() {
  route_.articles.Open();
  std::vector<std::string> ids;
  ids.reserve(static_cast<size_t>(route_.articles.RecordCount()));
  const plat::TField& id = route_.articles.FieldByName("Id");
  for (; !route_.articles.Eof(); route_.articles.Next()) {
    ids.push_back(id.AsString());
    // Counted after the push: with 600 Ids the hook is called at 256 and at 512.
    if (hooks_.reading && ids.size() % kRowsBetweenReadingCalls == 0) hooks_.reading();
  }
  route_.articles.Disconnect();
  return ids;
}

void ArchiveMove::CloseAll() {
  for (nimbra::TNIMBRAQuery* query :
       {&route_.articles, &route_.article_target, &route_.descriptions, &route_.description_target}) {
    CloseQuietly(*query);
  }
  articles_.Close();
  first_descriptions_.Close();
}

bool ArchiveMove::MoveArticle(const std::string& id) {
  if (!articles_.StandOn(id)) return false;
  database_.StartTransaction(&tables_);
  try {
    MoveRow(articles_.Rows(), route_.article_target);
    MoveFirstDescription(id);
    // Unsynced: a sync per article cost forty times the move itself; the
    // run syncs the four tables once at its end.
    database_.Commit(false);
  } catch (...) {
    // An open fallback result and an article row still being inserted are dropped before the
    // rollback undoes what was posted.
    CloseQuietly(route_.descriptions);
    if (route_.article_target.State() == plat::dsInsert) route_.article_target.Cancel();
    database_.Rollback();
    throw;
  }
  return true;
}

void ArchiveMove::SyncTables() {
  for (nimbra::TNIMBRAQuery* query : {&route_.article_target, &route_.description_target}) query->FlushBuffers();
  articles_.FlushBuffers();
  first_descriptions_.FlushBuffers();
}

void ArchiveMove::MoveFirstDescription(const std::string& watcher_id) {
  switch (first_descriptions_.StandOnFirst(watcher_id)) {
    case FirstDescriptions::Found::None:
      return;
    case FirstDescriptions::Found::Standing:
      MoveRow(first_descriptions_.Rows(), route_.description_target);
      return;
    case FirstDescriptions::Found::Gone:
      MoveFirstDescriptionByQuery(watcher_id);
      return;
  }
}

void ArchiveMove::MoveFirstDescriptionByQuery(const std::string& watcher_id) {
  route_.descriptions.ParamByName("WatcherId").SetAsString(watcher_id);
  route_.descriptions.Open();
  // At Eof straight after opening, no description is left and the article moves alone.
  if (!route_.descriptions.Eof()) MoveRow(route_.descriptions, route_.description_target);
  route_.descriptions.Close();
}

}  // namespace kellerwart
