// One run of an archive move: every article a source query selects goes
// into an empty live query of the target table, with the first description
// row the source's description query would find for it.
//
// The run reads in one pass each what it moves: the Ids of the articles the
// source query selects (in its order), then the first description of every
// article (see FirstDescriptions). It then stands on each article by its Id
// in the source table and moves it from there. No query is opened per
// article, and no live filter is evaluated again after a move: the cost per
// article does not grow with the tables. An article deleted meanwhile by
// someone else is passed over (not counted); an article whose first
// description has gone since the pass asks the description query.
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
#include <string>
#include <vector>

#include "dbtool/control/first_descriptions.h"
#include "dbtool/control/rows_by_id.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "platform/data/dataset.h"
#include "platform/rtl/string_list.h"

namespace kellerwart {

struct ArchiveRoute {
  nimbra::TNIMBRAQuery& articles;          // the rows to move, opened with its parameters
  nimbra::TNIMBRAQuery& article_target;    // empty, live
  nimbra::TNIMBRAQuery& descriptions;      // by WatcherId, for an article the pass cannot answer
  nimbra::TNIMBRAQuery& description_target;  // empty, live
  std::string article_table;               // the table `articles` reads
  std::string description_table;           // the table `descriptions` reads
};

struct ArchiveMoveHooks {
  std::function<void(int maximum)> progress_maximum;
  std::function<void(int position)> progress;
  // Called every few hundred rows while the run reads what it moves.
  std::function<void()> reading;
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
  // The Ids the articles query selects, in its order; the query is closed
  // again.
  std::vector<std::string> SelectedIds();
  // False when the article is no longer in its table.
  bool MoveArticle(const std::string& id);
  void MoveFirstDescription(const std::string& watcher_id);
  void MoveFirstDescriptionByQuery(const std::string& watcher_id);
  // The four tables' files to disk.
  void SyncTables();
  void CloseAll();

  nimbra::TNIMBRADatabase& database_;
  ArchiveRoute route_;
  ArchiveMoveHooks hooks_;
  RowsById articles_;
  FirstDescriptions first_descriptions_;
  plat::TStringList tables_;  // the tables one article's move touches
};

}  // namespace kellerwart
