// Binds the link, copy and mail actions of the results and the watch list,
// and the postal-code button of the search form, to LinkActions: reads the
// active grid's rows from its dataset (by bookmark, the current record
// restored afterwards) and hands the desktop's clipboard to the handlers.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/control/link_actions.h"
#include "platform/data/dataset.h"
#include "platform/ui/qt/qt_ports.h"

namespace plat {
class GridView;
}

namespace hammerlook {

// The active grid and its dataset, asked at the moment an action runs.
struct ActiveGrid {
  plat::GridView* grid = nullptr;
  plat::TDataSet* dataset = nullptr;
  bool templates_tab = false;
};

class ArticleLinkBinding {
 public:
  ArticleLinkBinding(plat::Shell& shell, plat::Dialogs& dialogs, std::function<ActiveGrid()> active_grid);

  // Runs the handler of a link, copy, mail or "Funktionen" action; false
  // for any other action.
  bool OnAction(ActionId id);
  void CopyPostalCode(const PostalCodeSteps& steps) { actions_.ActCopyPLZExecute(steps); }

  // The row values of the given bookmarks, read from the dataset.
  static std::vector<ArticleRow> ReadRows(plat::TDataSet& dataset, const std::vector<plat::TBookmark>& marks);

 private:
  plat::QtClipboard clipboard_;
  LinkActions actions_;
  std::function<ActiveGrid()> active_grid_;
};

}  // namespace hammerlook
