/*
 * Runs the category dialog for the search form: the form's current choice goes in, the dialog runs
 * modally, and only an accepted result goes back to the form. Dialog supplies the one instance
 * that later uses share.
 */
#include "app/qt/category_selection.h"

#include "app/control/category_controller.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "app/qt/frm_select_category.h"
#include "app/qt/search_page.h"

namespace hammerlook {

CategorySelection::CategorySelection(AppLifecycle& app, SearchPage& search, QWidget& owner)
    : app_(app), search_(search), owner_(owner) {}

CategorySelection::~CategorySelection() {
  // The dialog works on a reference to the controller, so it has to go first.
  delete dialog_;
  controller_.reset();
}

TFrmSelectCategory* CategorySelection::Dialog() {
  if (dialog_ != nullptr) return dialog_;
  auto* db = dynamic_cast<TDMDB*>(app_.database());
  auto* ebay = dynamic_cast<TDMeBay*>(app_.marketplace());
  // Nothing is stored on this path, so a later call tries again once the modules are there.
  if (db == nullptr || ebay == nullptr) return nullptr;
  const AppPorts& ports = app_.ports();
  controller_ = std::make_unique<CategoryController>(CategoryControllerPorts{ports.dialogs, ports.ui}, *ebay, *db,
                                                     app_.settings().categories);
  dialog_ = new TFrmSelectCategory(*controller_, {app_.IniFileName(), app_.settings().layout.work_area_limits},
                                   &owner_);
  return dialog_;
}

void CategorySelection::ActSelectCategoryExecute() {
  TFrmSelectCategory* dialog = Dialog();
  if (dialog == nullptr) return;
  SearchFormModel& form = search_.form();
  const auto& choices = form.Categories();
  const size_t chosen = static_cast<size_t>(form.Chosen(FormList::Category));
  // A negative choice becomes a huge size_t in the cast, so the one comparison catches both ends
  // and falls back to 0.
  dialog->SetCategoryId(chosen < choices.size() ? choices[chosen].id : 0);
  if (dialog->exec() != QDialog::Accepted) return;
  form.ChooseCategory(dialog->CategoryId(), dialog->CategoryName());
  search_.widget()->Load();
}

}  // namespace hammerlook
