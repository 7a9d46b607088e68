/*
 * Moves search templates between the form, the QryTemplates dataset and the folder tree. The
 * dataset's current row is shared state: ChooseSaveKind puts it on the form's template, WriteRow
 * then edits that row or appends one, and loading, stepping and deleting work through it too. A
 * folder change runs through TreeTemplatesCatChange, which reopens the list for the selected node.
 * The form can call back into a save through SaveChangedTemplate while a template is being loaded,
 * so the load reads the row first.
 */
#include "app/control/template_controller.h"

#include "app/control/template_record.h"
#include "app/core/search_text_parts.h"
#include "app/core/template_rules.h"
#include "app/data/controls_disabled.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

// The answers ChooseSaveKind gets back, counting up in the order of the links in
// SaveTemplateDialog: 100 is the first link, 101 the second, 102 the third. Reordering the links
// means changing these too.
constexpr int kOverwrite = 100;
constexpr int kCreateNew = 101;
constexpr int kDiscard = 102;

using plat::SameText;

}  // namespace

plat::TaskDialogOptions SaveTemplateDialog(bool changed) {
  plat::TaskDialogOptions o;
  o.caption = "Bestätigen";
  o.icon = plat::MessageKind::Confirmation;
  o.instruction = "Suchvorlage speichern";
  if (changed) {
    o.content = "Die aktuelle Suchvorlage wurde geändert. Sollen die Änderungen gespeichert werden?";
    o.links = {"Ja, aktuelle Vorlage überschreiben", "Ja, neue Vorlage erstellen", "Nein, Änderungen verwerfen"};
  } else {
    o.links = {"Aktuelle Vorlage überschreiben", "Neue Vorlage erstellen"};
    o.cancel_button = true;
  }
  return o;
}

DeleteTemplatesQuestion DeleteQuestion(size_t selected, const std::string& query) {
  if (selected == 1) return {"Suchvorlage löschen?", "Soll die Suchvorlage \"" + query + "\" wirklich gelöscht werden?"};
  return {"Suchvorlagen löschen?", "Sollen alle markierten Suchvorlagen wirklich gelöscht werden?"};
}

TemplateController::TemplateController(TemplateControllerPorts ports, MainController& frame, SearchFormModel& form,
                                       TDMDB& db)
    : ports_(ports), frame_(frame), form_(form), db_(db) {
  // SearchToForm step 1: the list's current row survives the save.
  form_.SaveChangedTemplate = [this] {
    plat::TDataSet& t = db_.QryTemplates;
    const plat::TBookmark mark = t.Active() ? t.Bookmark() : plat::TBookmark();
    ActSaveTemplateExecute(SaveTemplateAction::None);
    // Saving moves the current row, by Locate when the template is found or by Append for a new
    // one; the bookmark brings back the row the user was on.
    if (t.Active() && !mark.empty() && t.BookmarkValid(mark)) t.GotoBookmark(mark);
  };
}

// The hook captures this, and the form is only referenced here and can live on, so it must not
// keep the hook.
TemplateController::~TemplateController() { form_.SaveChangedTemplate = nullptr; }

// ---- saving ---------------------------------------------------------------------------

bool TemplateController::EmptySearchError() {
  const std::string& text = form_.Text(FormText::SearchText);
  const std::string trimmed = TrimmedText(text);
  // The trimmed text goes back into the form before FormToSearch reads it, so a text of three
  // blanks becomes empty even though the save is then refused.
  if (trimmed != text) form_.Edit(FormText::SearchText, trimmed);
  if (!trimmed.empty() || !form_.Text(FormText::Seller).empty() || form_.Chosen(FormList::Category) != 0) {
    return false;
  }
  ports_.dialogs.Message(plat::MessageKind::Error, "Ungenügende Eingabeparameter",
                         "Um eine Suche zu speichern muss ein Suchbegriff, ein Verkäufername oder eine Kategorie "
                         "eingeben bzw. ausgewählt werden.",
                         plat::MessageButtons::Ok);
  if (SearchFormShown && SearchFormShown()) ports_.ui.Focus("CbxSearchText");
  return true;
}

// The order matters: the check trims the text before FormToSearch copies it, and the folder is
// settled before ChooseSaveKind looks into the list, which a folder change reopens. Backing out at
// a step returns before StoreRow and before the modified flag is cleared.
void TemplateController::ActSaveTemplateExecute(SaveTemplateAction action) {
  if (EmptySearchError()) return;
  TSearch search;
  form_.FormToSearch(search);
  std::string folder = frame_.TemplatesTree().SelectedId();
  if (action == SaveTemplateAction::SelectCat && !ChooseTemplatesCat(folder)) return;
  int choice = kCreateNew;
  if (!ChooseSaveKind(action, search, choice)) return;
  // With "Alle" or "Ohne Kategorie" selected the folder field is not written here, so an
  // overwritten row in folder C stays in C; with "Autos" selected it moves to A. A folder picked
  // in the chooser is written whatever its ID.
  const bool set_folder = action == SaveTemplateAction::SelectCat || (!folder.empty() && folder != "-1");
  StoreRow(search, choice == kOverwrite, set_folder, folder);
  form_.FSearchFormModified = false;
  Fire(form_.OnChanged);
}

// Step 4: the question, when the form's template is in the list (which
// makes it the current row). False ends the action.
bool TemplateController::ChooseSaveKind(SaveTemplateAction action, const TSearch& search, int& choice) {
  plat::TDataSet& t = db_.QryTemplates;
  // Returning here leaves choice at the caller's kCreateNew, so a template missing from the
  // current list is saved as a new row without a question.
  if (search.Id.empty() || !t.Active() || !t.Locate("Id", plat::Variant(search.Id), {})) return true;
  const bool changed = action == SaveTemplateAction::SelectCat || action == SaveTemplateAction::None;
  choice = ports_.dialogs.TaskDialog(SaveTemplateDialog(changed));
  return choice == kOverwrite || choice == kCreateNew;
  static_assert(kDiscard != kOverwrite && kDiscard != kCreateNew);
}

void TemplateController::StoreRow(const TSearch& search, bool overwrite, bool set_folder,
                                  const std::string& folder) {
  plat::TDataSet& t = db_.QryTemplates;
  if (!t.Active()) t.Open();
  std::string id;
  {
    // A bound grid that re-reads the list at the new row would end the
    // insert before the values are in; it catches up once the row is posted.
    ControlsDisabled quiet(t);
    id = WriteRow(search, overwrite, set_folder, folder);
  }
  if (!overwrite) form_.FSearchFormTemplateId = id;
  Fire(OnListChanged);
}

// Edits the current row or appends one, writes it and posts it; returns its Id.
std::string TemplateController::WriteRow(const TSearch& search, bool overwrite, bool set_folder,
                                         const std::string& folder) {
  plat::TDataSet& t = db_.QryTemplates;
  if (overwrite) {
    t.Edit();
  } else {
    t.Append();
  }
  // Read before posting: a row outside the folder filter leaves the list.
  const std::string id = t.FieldByName("Id").AsString();
  try {
    SearchToTemplate(search, t);
    if (set_folder) t.FieldByName("TemplatesCatId").SetAsString(folder);
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
  return id;
}

bool TemplateController::ChooseTemplatesCat(std::string& folder_id) {
  FolderTreeModel& tree = frame_.TemplatesTree();
  const std::string remembered = tree.SelectedId();
  FolderPickerResult result = ports_.picker.Run(tree, folder_id);
  if (result.modified) {
    tree = std::move(result.tree);
    // The main tree's selection comes back after a cancel; "Alle" and
    // "Ohne Kategorie" are found by their own IDs.
    if (!result.ok && !SelectTemplatesCatNode(remembered)) tree.SelectById(remembered);
    TreeTemplatesCatChange();
    Fire(OnTreeChanged);
  }
  if (!result.ok) return false;
  folder_id = result.selected_id;
  SelectTemplatesCatNode(folder_id);
  return true;
}

bool TemplateController::SelectTemplatesCatNode(const std::string& id) {
  FolderTreeModel& tree = frame_.TemplatesTree();
  const int count = static_cast<int>(tree.Nodes().size());
  // Skips node 0 and the last node. With six nodes i runs from 1 to 4; the count is an int so that
  // with fewer than two nodes count - 2 is negative and the loop does not run.
  for (int i = 1; i <= count - 2; ++i) {
    if (!SameText(tree.Nodes()[static_cast<size_t>(i)].item.ID, id)) continue;
    if (tree.Selected() != i) {
      tree.Select(i);
      TreeTemplatesCatChange();
      Fire(OnTreeChanged);
    }
    return true;
  }
  return false;
}

std::string TemplateController::CurrentCatCaption() const {
  const FolderTreeModel& tree = frame_.TemplatesTree();
  const FolderTreeModel::Node* node = tree.SelectedNode();
  // Under "Alle" a new row goes to no folder, so the caption names "Ohne Kategorie"; the last node
  // gives the same words through its own text.
  if (node == nullptr || tree.Selected() == 0) return "Aktuelle Kategorie (Ohne Kategorie)";
  return "Aktuelle Kategorie (" + node->item.Txt + ")";
}

void TemplateController::SaveSearchFormTemplate() {
  if (form_.FSearchFormModified && !form_.FSearchFormTemplateId.empty()) {
    ActSaveTemplateExecute(SaveTemplateAction::None);
  }
}

// ---- the list ------------------------------------------------------------------------------

void TemplateController::TreeTemplatesCatChange() {
  frame_.UpdateTemplateActions();
  ApplyTemplatesFilter();
}

// The selected folder's ID, then its descendants' in tree order.
std::vector<std::string> TemplateController::SelectedFolderIds() const {
  const FolderTreeModel& tree = frame_.TemplatesTree();
  std::vector<std::string> ids{tree.SelectedId()};
  const std::vector<std::string> descendants = tree.DescendantIds(tree.Selected());
  ids.insert(ids.end(), descendants.begin(), descendants.end());
  return ids;
}

void TemplateController::ApplyTemplatesFilter() {
  plat::HourglassGuard hourglass(ports_.ui);
  plat::TDataSet& t = db_.QryTemplates;
  t.Close();
  const FolderTreeModel& tree = frame_.TemplatesTree();
  std::string sql;
  // Tested before Selected() > 0, which is true for the last node as well and would treat it as an
  // ordinary folder.
  if (tree.SelectedIsLast()) {
    sql = TemplatesFilterStatement(TemplateFolderKind::WithoutFolder);
  } else if (tree.Selected() > 0) {
    sql = TemplatesFilterStatement(TemplateFolderKind::Folder, SelectedFolderIds());
  } else {
    sql = TemplatesFilterStatement(TemplateFolderKind::All);
  }
  db_.QryTemplates.SetSQL(sql);
  t.Open();
  t.First();
  Fire(OnListChanged);
}

void TemplateController::LoadTemplateIntoForm() {
  plat::TDataSet& t = db_.QryTemplates;
  if (!t.Active() || t.IsEmpty()) return;
  TSearch search;
  // Copied out before SearchToForm, whose save of a changed form can move the dataset's current
  // row.
  TemplateToSearch(t, search);
  form_.SearchToForm(search, CurrentLookups());
}

void TemplateController::LoadFocusedTemplate() {
  plat::TDataSet& t = db_.QryTemplates;
  if (!t.Active() || t.IsEmpty()) return;
  // Case is ignored, so "{tc}" and "{TC}" are the same template. The second click of a double
  // click ends here, and edits to the loaded template are not replaced by a reload.
  if (!SameText(t.FieldByName("Id").AsString(), form_.FSearchFormTemplateId)) LoadTemplateIntoForm();
}

void TemplateController::CellDblClick() { Fire(SearchCurrent); }

void TemplateController::NavigatorClick(NavigatorButton button) {
  if (MoveFocus) {
    MoveFocus(button);
  } else {
    MoveInTable(button);
  }
  LoadTemplateIntoForm();
}

void TemplateController::MoveInTable(NavigatorButton button) {
  plat::TDataSet& t = db_.QryTemplates;
  if (!t.Active()) return;
  switch (button) {
    case NavigatorButton::First: t.First(); break;
    case NavigatorButton::Prior: t.Prior(); break;
    case NavigatorButton::Next: t.Next(); break;
    case NavigatorButton::Last: t.Last(); break;
  }
}

void TemplateController::ActDeleteTemplatesExecute(std::vector<plat::TBookmark> selected) {
  plat::TDataSet& t = db_.QryTemplates;
  if (!t.Active() || t.IsEmpty()) return;
  // No marked rows means the focused one, so selected is never empty from here on and
  // DeleteQuestion needs no case for 0.
  if (selected.empty()) selected.push_back(t.Bookmark());
  std::string query;
  if (selected.size() == 1) {
    t.GotoBookmark(selected.front());
    query = t.FieldByName("Query").AsString();
  }
  const DeleteTemplatesQuestion question = DeleteQuestion(selected.size(), query);
  if (ports_.dialogs.Message(plat::MessageKind::Confirmation, question.title, question.text,
                             plat::MessageButtons::YesNo) != plat::MessageResult::Yes) {
    return;
  }
  {
    ControlsDisabled quiet(t);
    for (const plat::TBookmark& mark : selected) {
      // A mark whose row has left the list is passed over and the rest are still deleted.
      if (!t.BookmarkValid(mark)) continue;
      t.GotoBookmark(mark);
      t.Delete();
    }
  }
  Fire(OnListChanged);
}

}  // namespace hammerlook
