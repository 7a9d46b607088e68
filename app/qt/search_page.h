// SearchPage: the search of the main window put together. It owns the
// search form (model and widget), the search run and the picture download,
// and binds them to the frame, the actions, the results grid and the tree
// TreeResults. Made with the window; Attach runs once the start sequence
// has created the data modules.
#pragma once

#include <QObject>
#include <memory>

#include "app/control/app_lifecycle.h"
#include "app/control/picture_downloader.h"
#include "app/control/results_view_input.h"
#include "app/control/search_form_model.h"
#include "app/control/search_run_controller.h"
#include "app/qt/search_form_widget.h"
#include "platform/ui/locale.h"

class QTreeWidget;

namespace plat {
class GridView;
struct GridColumn;
class Clock;
}

namespace hammerlook {

// ViewResults' 38 columns: the countdown worded at paint time from `clock`.
std::vector<plat::GridColumn> ResultsGridColumns(plat::Clock& clock);

class SearchPage final : public QObject {
  Q_OBJECT

 public:
  SearchPage(AppLifecycle& app, const plat::Locale& locale, QObject* parent = nullptr);
  ~SearchPage() override;

  SearchFormWidget* widget() const { return widget_; }
  SearchFormModel& form() { return form_; }
  SearchRunController* run() { return run_.get(); }
  // The search's gallery pictures, shared with the detail page; emptied
  // when a search starts.
  GalleryPictures& gallery() { return gallery_; }

  // After the start sequence: the controllers on the modules; the results
  // grid's columns and the template tree.
  void Attach(plat::Dispatcher& dispatcher, plat::GridView& results, QTreeWidget& tree);
  // The actions of the search; false for an action it does not handle.
  bool OnAction(ActionId id, bool checked, const std::vector<std::string>& selected_templates);
  void StopPictureDownload();
  SearchFormLookups Lookups();
  void ActSearchAssistantExecute();
  // Runs an action of the window (the results grid's double click runs
  // ActOpenAuction); set by the window.
  std::function<void(ActionId)> TriggerAction;

 private:
  bool PrepareFormSearch(TSearch& search);
  void StartPictureDownload();
  void FillTree();

  AppLifecycle& app_;
  const plat::Locale& locale_;
  SearchFormModel form_;
  SearchFormWidget* widget_;
  GalleryPictures gallery_;  // outlives the downloader's workers
  std::unique_ptr<SearchRunController> run_;
  std::unique_ptr<PictureDownloader> pictures_;
  QTreeWidget* tree_ = nullptr;
  ResultsViewInput input_;
};

}  // namespace hammerlook
