// The archive browser's data: "SELECT EndTime, ItemId, Title FROM
// WatcherArchive ORDER BY EndTime", a read-only canned result opened when the
// browser is made and closed when it goes (also when making it failed), with
// the columns labelled "Angebotsende", "Artikel-Nr." and
// "Artikelbezeichnung". Read-only because a delete in a canned result would
// remove the row from the temporary result only, while the archive kept it.
#pragma once

#include <string>

#include "engine/components/nimbra_query.h"
#include "platform/data/data_link.h"

namespace kellerwart {

class ArchiveBrowser {
 public:
  explicit ArchiveBrowser(const std::string& database_name);
  ~ArchiveBrowser();
  ArchiveBrowser(const ArchiveBrowser&) = delete;
  ArchiveBrowser& operator=(const ArchiveBrowser&) = delete;

  nimbra::TNIMBRAQuery& Query() { return qry_watcher_archive_; }
  plat::TDataSource& Source() { return dsr_sell_archive_; }

 private:
  nimbra::TNIMBRAQuery qry_watcher_archive_;
  plat::TDataSource dsr_sell_archive_;
};

}  // namespace kellerwart
