/*
 * Builds the archive dialog around a single grid fed by the query of the ArchiveBrowser it owns;
 * the grid only borrows that data source.
 */
#include "dbtool/qt/frm_qdk_show_archive.h"

#include <QVBoxLayout>

#include "dbtool/core/protocol_texts.h"
#include "platform/ui/qt/grid_view.h"

namespace kellerwart {

TFrmQDKShowArchive::TFrmQDKShowArchive(plat::Dialogs& dialogs, const plat::Locale& locale, QWidget* parent)
    : QDialog(parent), browser_(std::make_unique<ArchiveBrowser>(kDatabaseName)) {
  setObjectName(QStringLiteral("FrmQDKShowArchive"));
  setWindowTitle(QString::fromUtf8(kArchiveCaption));
  setMinimumSize(400, 300);
  resize(560, 400);
  auto* layout = new QVBoxLayout(this);
  grid_ = new plat::GridView("DBGrid1", dialogs, locale, this);
  std::vector<plat::GridColumn> columns;
  for (const char* field : {"EndTime", "ItemId", "Title"}) {
    plat::GridColumn column;
    column.field = field;
    // The comparison goes through std::string because comparing two char pointers would compare
    // addresses.
    column.width = field == std::string("Title") ? 260 : field == std::string("EndTime") ? 150 : 110;
    columns.push_back(column);
  }
  grid_->SetColumns(std::move(columns));
  grid_->SetDeleteAllowed(false);
  grid_->SetDataSource(&browser_->Source());
  layout->addWidget(grid_);
}

TFrmQDKShowArchive::~TFrmQDKShowArchive() {
  // The members, browser_ included, die before QDialog deletes its child widgets, so the grid must
  // let go of the source first.
  grid_->SetDataSource(nullptr);
}

}  // namespace kellerwart
