#include "dbtool/control/archive_move.h"

#include "platform/rtl/string_list.h"

namespace kellerwart {
namespace {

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
  for (plat::TField* field : source.Fields()) {
    if (plat::TField* to = target.FindField(field->FieldName())) to->Assign(*field);
  }
  target.Post();
  source.Delete();
}

ArchiveMove::ArchiveMove(nimbra::TNIMBRADatabase& database, ArchiveRoute route, ArchiveMoveHooks hooks)
    : database_(database), route_(route), hooks_(std::move(hooks)) {
  for (const char* name : {"Watcher", "WatcherArchive", "Descr", "DescrArchive"}) tables_.Add(name);
}

int ArchiveMove::Run() {
  int moved = 0;
  try {
    route_.articles.Open();
    route_.article_target.Open();
    route_.description_target.Open();
    if (hooks_.progress_maximum) hooks_.progress_maximum(route_.articles.RecordCount());
    while (!route_.articles.Eof()) {
      if (hooks_.progress) hooks_.progress(moved + 1);
      MoveArticle();
      ++moved;
    }
  } catch (...) {
    for (nimbra::TNIMBRAQuery* query :
         {&route_.articles, &route_.article_target, &route_.descriptions, &route_.description_target}) {
      CloseQuietly(*query);
    }
    throw;
  }
  if (moved > 0) SyncTables();
  for (nimbra::TNIMBRAQuery* query :
       {&route_.articles, &route_.article_target, &route_.descriptions, &route_.description_target}) {
    query->Disconnect();
  }
  return moved;
}

void ArchiveMove::MoveArticle() {
  database_.StartTransaction(&tables_);
  try {
    const std::string id = route_.articles.FieldByName("Id").AsString();
    MoveRow(route_.articles, route_.article_target);
    MoveFirstDescription(id);
    // Unsynced: a sync per article cost forty times the move itself; the
    // run syncs the four tables once at its end.
    database_.Commit(false);
  } catch (...) {
    CloseQuietly(route_.descriptions);
    if (route_.article_target.State() == plat::dsInsert) route_.article_target.Cancel();
    database_.Rollback();
    throw;
  }
}

void ArchiveMove::SyncTables() {
  if (!route_.descriptions.Active()) route_.descriptions.Open();
  for (nimbra::TNIMBRAQuery* query :
       {&route_.articles, &route_.article_target, &route_.descriptions, &route_.description_target}) {
    query->FlushBuffers();
  }
}

void ArchiveMove::MoveFirstDescription(const std::string& watcher_id) {
  route_.descriptions.ParamByName("WatcherId").SetAsString(watcher_id);
  route_.descriptions.Open();
  if (!route_.descriptions.Eof()) MoveRow(route_.descriptions, route_.description_target);
  route_.descriptions.Close();
}

}  // namespace kellerwart
