#include "dbtool/control/archive_browser.h"

#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"

namespace kellerwart {
namespace {

struct ColumnLabel {
  const char* field;
  const char* label;
};
constexpr ColumnLabel kColumnLabels[] = {
    {"EndTime", "Angebotsende"}, {"ItemId", "Artikel-Nr."}, {"Title", "Artikelbezeichnung"}};

}  // namespace

ArchiveBrowser::ArchiveBrowser(const std::string& database_name) {
  qry_watcher_archive_.SetDatabaseName(database_name);
  qry_watcher_archive_.SetReadOnly(true);
  for (const char* line : {"SELECT EndTime, ItemId, Title", "FROM WatcherArchive", "ORDER BY EndTime"}) {
    qry_watcher_archive_.SQL().Add(line);
  }
  // The dataset framework lets a delete through to a read-only result;
  // this one refuses it as it refuses an edit.
  qry_watcher_archive_.BeforeDelete = [](plat::TDataSet& query) {
    plat::DatabaseError(plat::db_texts::kDataSetReadOnly, &query);
  };
  dsr_sell_archive_.SetDataSet(&qry_watcher_archive_);
  qry_watcher_archive_.Open();
  for (const ColumnLabel& column : kColumnLabels) {
    qry_watcher_archive_.FieldByName(column.field).SetDisplayLabel(column.label);
  }
}

ArchiveBrowser::~ArchiveBrowser() {
  dsr_sell_archive_.SetDataSet(nullptr);
  try {
    qry_watcher_archive_.Disconnect();
  } catch (...) {
    // Closing a result table; nothing stored depends on it.
  }
}

}  // namespace kellerwart
