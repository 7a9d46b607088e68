// TemplatesPage: the page "Vorlagenverwaltung" bound to the template
// controller. It gives ViewTemplates its columns and display rules, turns
// clicks, Enter, Space and double clicks into loads and searches, runs the
// save and delete actions, follows the folder tree TreeTemplatesCat and
// names the selected folder in the save drop-down.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "app/control/app_lifecycle.h"
#include "app/control/folder_picker.h"
#include "app/control/template_controller.h"
#include "platform/ui/qt/grid_view.h"

namespace hammerlook {

class SearchPage;

class TemplatesPage final : public QObject {
  Q_OBJECT

 public:
  TemplatesPage(AppLifecycle& app, SearchPage& search, QObject* parent = nullptr);
  ~TemplatesPage() override;

  // The folder chooser; before Attach (the default answers Cancel).
  void UsePicker(FolderPicker& picker) { picker_ = &picker; }
  // After the start sequence. `refill_tree` rebuilds TreeTemplatesCat from
  // the frame's model.
  void Attach(plat::GridView& grid, std::function<void()> refill_tree);
  // The template actions; false for an action it does not handle.
  bool OnAction(ActionId id);
  // The tree's selection changed (the frame's model already follows it).
  void TreeChanged();
  // The caption of ActSaveTemplateCurrentCat before the drop-down opens.
  std::string CurrentCatCaption() const;
  // "Suchvorlagen blättern".
  void Navigate(NavigatorButton button);
  // The save at close.
  void SaveSearchFormTemplate();
  TemplateController* controller() { return controller_.get(); }

  // The column fields of ViewTemplates in order.
  static std::vector<plat::GridColumn> Columns();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool MoveFocus(NavigatorButton button);
  void LoadFocused();

  AppLifecycle& app_;
  SearchPage& search_;
  CancellingFolderPicker cancelling_;
  FolderPicker* picker_ = &cancelling_;
  std::unique_ptr<TemplateController> controller_;
  plat::GridView* grid_ = nullptr;
};

}  // namespace hammerlook
