// One run of an archive move: every article of a source query goes into an
// empty live query of the target table, with the first description row the
// source's description query finds for it.
//
// Each article moves in one transaction restricted to the four tables
// (Watcher, WatcherArchive, Descr, DescrArchive): insert the row into the
// target, post, then delete it from the source, and the same for its first
// description. Any failure rolls that article back and is raised again, so
// no article is ever in both tables; the articles moved before stay moved.
// The commits are not synced one by one: the run syncs the four tables once
// when every article has moved.
#pragma once

#include <functional>

#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "platform/data/dataset.h"
#include "platform/rtl/string_list.h"

namespace kellerwart {

struct ArchiveRoute {
  nimbra::TNIMBRAQuery& articles;          // the rows to move, opened with its parameters
  nimbra::TNIMBRAQuery& article_target;    // empty, live
  nimbra::TNIMBRAQuery& descriptions;      // by WatcherId, opened per article
  nimbra::TNIMBRAQuery& description_target;  // empty, live
};

struct ArchiveMoveHooks {
  std::function<void(int maximum)> progress_maximum;
  std::function<void(int position)> progress;
};

// Inserts a row into target, sets each of its fields named like a field of
// source (every field of source, by name) to that field's value, posts it and
// deletes the row from source, which then stands on the following row.
void MoveRow(plat::TDataSet& source, plat::TDataSet& target);

class ArchiveMove {
 public:
  ArchiveMove(nimbra::TNIMBRADatabase& database, ArchiveRoute route, ArchiveMoveHooks hooks);

  // Opens the route's queries (the articles' parameters already set), moves
  // every article and closes them again on every path. Returns the number
  // of articles moved.
  int Run();

 private:
  void MoveArticle();
  void MoveFirstDescription(const std::string& watcher_id);
  // The four tables' files to disk.
  void SyncTables();

  nimbra::TNIMBRADatabase& database_;
  ArchiveRoute route_;
  ArchiveMoveHooks hooks_;
  plat::TStringList tables_;  // the tables one article's move touches
};

}  // namespace kellerwart
