// The grid's "Feldauswahl" window: the hidden columns a view offers, each
// brought back by a double click or by dragging it onto the header. A
// header dragged onto the window hides its column. The window lists and
// reports; GridView shows and hides.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QListWidget;

namespace plat {

class GridColumnChooser final : public QDialog {
 public:
  explicit GridColumnChooser(QWidget* parent);

  struct Entry {
    int column;
    std::string caption;
  };
  void SetEntries(const std::vector<Entry>& entries);
  std::vector<std::string> Captions() const;
  QListWidget* list() const { return list_; }
  // The column of the entry being dragged, -1 when none.
  int DraggedColumn() const;

  std::function<void(int column)> OnShowColumn;

 private:
  QListWidget* list_;
};

}  // namespace plat
