// CategorySelection: ActSelectCategoryExecute, the search form's extended
// category choice. The dialog TFrmSelectCategory and its controller are
// made on first use and kept for the run; each use preselects the id of
// the form's category entry (0 for "Alle"), and OK selects the entry
// carrying the chosen id in the form, appending ".../" + its name when the
// form has none.
#pragma once

#include <QObject>
#include <memory>

#include "app/control/app_lifecycle.h"

class QWidget;

namespace hammerlook {

class CategoryController;
class SearchPage;
class TFrmSelectCategory;

class CategorySelection final {
 public:
  CategorySelection(AppLifecycle& app, SearchPage& search, QWidget& owner);
  ~CategorySelection();
  CategorySelection(const CategorySelection&) = delete;
  CategorySelection& operator=(const CategorySelection&) = delete;

  void ActSelectCategoryExecute();
  // Made on first use (nullptr before, and without the program's modules).
  TFrmSelectCategory* Dialog();

 private:
  AppLifecycle& app_;
  SearchPage& search_;
  QWidget& owner_;
  std::unique_ptr<CategoryController> controller_;
  TFrmSelectCategory* dialog_ = nullptr;  // a child of owner_, deleted first
};

}  // namespace hammerlook
