/*
 * Sets up the queries for both directions of an archive move. Each direction has four: one
 * selecting the articles by end time, one selecting descriptions by WatcherId, and an empty result
 * on each of the two receiving tables. The parameters are left open here and have to be set before
 * a selecting query is opened.
 */
#include "dbtool/control/archive_queries.h"

#include <initializer_list>

namespace kellerwart {
namespace {

void Define(nimbra::TNIMBRAQuery& query, const std::string& database_name,
            std::initializer_list<const char*> lines) {
  query.SetDatabaseName(database_name);
  query.SetRequestLive(true);
  for (const char* line : lines) query.SQL().Add(line);
}

}  // namespace

ArchiveQueries::ArchiveQueries(const std::string& database_name) {
  // The bound is exclusive: with 1.1.2018 an article ending on 31.12.2017 at 23:59 is selected,
  // one ending at the midnight after it is not, nor one whose EndTime is NULL.
  Define(QryWatcherMoveToArchive, database_name, {"SELECT * FROM Watcher", "WHERE EndTime < :EndTime"});
  Define(QryWatcherArchiveMoveToArchive, database_name, {"SELECT * FROM WatcherArchive", "WHERE Id IS NULL"});
  Define(QryDescrMoveToArchive, database_name, {"SELECT * FROM Descr", "WHERE WatcherId=:WatcherId"});
  Define(QryDescrArchiveMoveToArchive, database_name, {"SELECT * FROM DescrArchive", "WHERE Id IS NULL"});
  Define(QryWatcherArchiveMoveFromArchive, database_name,
         {"SELECT * FROM WatcherArchive", "WHERE EndTime >= :DatFrom AND", "EndTime < :DatTo"});
  Define(QryWatcherMoveFromArchive, database_name, {"SELECT * FROM Watcher", "WHERE Id IS NULL"});
  Define(QryDescrArchiveMoveFromArchive, database_name,
         {"SELECT * FROM DescrArchive", "WHERE WatcherId=:WatcherId"});
  Define(QryDescrMoveFromArchive, database_name, {"SELECT * FROM Descr", "WHERE Id IS NULL"});
}

void ArchiveQueries::CloseAll() {
  for (nimbra::TNIMBRAQuery* query :
       {&QryWatcherMoveToArchive, &QryWatcherArchiveMoveToArchive, &QryDescrMoveToArchive,
        &QryDescrArchiveMoveToArchive, &QryWatcherArchiveMoveFromArchive, &QryWatcherMoveFromArchive,
        &QryDescrArchiveMoveFromArchive, &QryDescrMoveFromArchive}) {
    // Caught for each query, so that one failing to close does not leave the following ones open.
    try {
      if (query->State() == plat::dsInsert || query->State() == plat::dsEdit) query->Cancel();
      // Unprepared too: no statement outlives its open result.
      query->Disconnect();
    } catch (...) {
      // Closing after a failure: the failure itself is what gets reported.
    }
  }
}

}  // namespace kellerwart
