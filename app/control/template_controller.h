// TemplateController: the search templates without widgets. It saves the
// search form as a template (new or overwriting, into the selected or a
// chosen folder), loads a template into the form, steps through the list,
// deletes templates and lists the templates of the selected folder.
//
// The template list is QryTemplates; its current row is the grid's focused
// row. The folder tree is the frame's TemplatesTree: "Alle" first,
// "Ohne Kategorie" (ID "-1") last.
//
// Saving asks, when the form belongs to a template the list still holds,
// whether to overwrite it or make a new one (the changed-template question
// for a save without an action, at close or before the form is replaced).
// A new row gets its Id from the data module and the form belongs to it
// from then on. Posting errors propagate; the row's edit is cancelled first
// so the list stays usable.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/control/folder_picker.h"
#include "app/control/main_controller.h"
#include "app/control/search_form_model.h"
#include "app/core/navigator_button.h"
#include "app/data/dm_database.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

enum class SaveTemplateAction { None, Save, CurrentCat, SelectCat };

struct TemplateControllerPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  FolderPicker& picker;
};

// DlgSaveTemplate, or with `changed` DlgSaveTemplateChanged.
plat::TaskDialogOptions SaveTemplateDialog(bool changed);

// The question before deleting `selected` templates; `query` is the one
// template's Query when a single one is selected.
struct DeleteTemplatesQuestion {
  std::string title;
  std::string text;
};
DeleteTemplatesQuestion DeleteQuestion(size_t selected, const std::string& query);

class TemplateController {
 public:
  TemplateController(TemplateControllerPorts ports, MainController& frame, SearchFormModel& form, TDMDB& db);
  ~TemplateController();
  TemplateController(const TemplateController&) = delete;
  TemplateController& operator=(const TemplateController&) = delete;

  // ---- saving -------------------------------------------------------------------
  void ActSaveTemplateExecute(SaveTemplateAction action);
  // Runs the chooser; `folder_id` becomes the chosen folder on OK. Returns
  // whether the user chose one.
  bool ChooseTemplatesCat(std::string& folder_id);
  // Selects the first folder (never "Alle" nor "Ohne Kategorie") whose ID
  // matches without regard to case; false when none does.
  bool SelectTemplatesCatNode(const std::string& id);
  // MnuSubSaveTemplatePopup: the caption of ActSaveTemplateCurrentCat.
  std::string CurrentCatCaption() const;
  // The save at close: only when the form was changed and belongs to a
  // template.
  void SaveSearchFormTemplate();

  // ---- the list ---------------------------------------------------------------------
  // The template half of TreeTemplatesCatChange: the actions, then the list.
  void TreeTemplatesCatChange();
  void ApplyTemplatesFilter();
  void LoadTemplateIntoForm();
  // A click (not on the filter row), Enter or Space: loads the focused
  // template unless the form already belongs to it.
  void LoadFocusedTemplate();
  // A double click: a search with the form.
  void CellDblClick();
  // "Suchvorlagen blättern": moves the focus, then loads.
  void NavigatorClick(NavigatorButton button);
  // `selected`: the bookmarks of the selected rows, in selection order.
  void ActDeleteTemplatesExecute(std::vector<plat::TBookmark> selected);

  // ---- hooks set by the window --------------------------------------------------
  std::function<SearchFormLookups()> Lookups;
  // Moves the view's focus in its own (sorted, filtered) order; false when
  // it could not move. Unset: the list's table order.
  std::function<bool(NavigatorButton)> MoveFocus;
  std::function<void()> SearchCurrent;     // ActSearchCurrent
  std::function<bool()> SearchFormShown;   // the page "Suchmaske" is shown
  std::function<void()> OnTreeChanged;     // the tree's nodes or selection changed
  std::function<void()> OnListChanged;     // the list was reopened or a row removed

 private:
  bool EmptySearchError();
  bool ChooseSaveKind(SaveTemplateAction action, const TSearch& search, int& choice);
  void StoreRow(const TSearch& search, bool overwrite, bool set_folder, const std::string& folder);
  std::string WriteRow(const TSearch& search, bool overwrite, bool set_folder, const std::string& folder);
  void MoveInTable(NavigatorButton button);
  std::vector<std::string> SelectedFolderIds() const;
  void Fire(const std::function<void()>& hook) {
    if (hook) hook();
  }
  SearchFormLookups CurrentLookups() const { return Lookups ? Lookups() : SearchFormLookups{}; }

  TemplateControllerPorts ports_;
  MainController& frame_;
  SearchFormModel& form_;
  TDMDB& db_;
};

}  // namespace hammerlook
