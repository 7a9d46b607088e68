/*
 * Fills a tool dialog with a caption-sorted, drag-only list of columns. SetEntries replaces the
 * items and keeps each column number under Qt::UserRole, where the double click and DraggedColumn
 * read it back, so the sorted position of an item never matters. A double click just calls
 * OnShowColumn; the list itself changes when SetEntries is called again.
 */
#include "platform/ui/qt/grid_column_chooser.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "platform/ui/grid_texts.h"

namespace plat {

GridColumnChooser::GridColumnChooser(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("ColumnChooser"));
  setWindowTitle(QString::fromStdString(GridText("Customization")));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(new QLabel(QString::fromStdString(GridText("Columns"))));
  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("ColumnChooserList"));
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  list_->setSortingEnabled(true);
  layout->addWidget(list_);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (OnShowColumn) OnShowColumn(item->data(Qt::UserRole).toInt());
  });
  resize(200, 280);
}

void GridColumnChooser::SetEntries(const std::vector<Entry>& entries) {
  list_->clear();
  for (const Entry& entry : entries) {
    auto* item = new QListWidgetItem(QString::fromStdString(entry.caption), list_);
    item->setData(Qt::UserRole, entry.column);
  }
}

std::vector<std::string> GridColumnChooser::Captions() const {
  std::vector<std::string> captions;
  for (int i = 0; i < list_->count(); ++i) captions.push_back(list_->item(i)->text().toStdString());
  return captions;
}

// Relies on the mouse press that starts a drag also making the pressed item current.
int GridColumnChooser::DraggedColumn() const {
  QListWidgetItem* item = list_->currentItem();
  return item ? item->data(Qt::UserRole).toInt() : -1;
}

}  // namespace plat
