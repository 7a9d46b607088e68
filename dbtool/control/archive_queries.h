// The eight live queries of the archive moves, each holding its SQL text
// as its listed lines. The "Id IS NULL" queries select nothing (every row
// has an Id): they are the live, empty results rows are inserted into.
#pragma once

#include <string>

#include "engine/components/nimbra_query.h"

namespace kellerwart {

struct ArchiveQueries {
  explicit ArchiveQueries(const std::string& database_name);
  ArchiveQueries(const ArchiveQueries&) = delete;
  ArchiveQueries& operator=(const ArchiveQueries&) = delete;

  // Every query closed and unprepared; never raises.
  void CloseAll();

  nimbra::TNIMBRAQuery QryWatcherMoveToArchive;
  nimbra::TNIMBRAQuery QryWatcherArchiveMoveToArchive;
  nimbra::TNIMBRAQuery QryDescrMoveToArchive;
  nimbra::TNIMBRAQuery QryDescrArchiveMoveToArchive;
  nimbra::TNIMBRAQuery QryWatcherArchiveMoveFromArchive;
  nimbra::TNIMBRAQuery QryWatcherMoveFromArchive;
  nimbra::TNIMBRAQuery QryDescrArchiveMoveFromArchive;
  nimbra::TNIMBRAQuery QryDescrMoveFromArchive;
};

}  // namespace kellerwart
