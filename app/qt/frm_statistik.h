// TFrmStatistik: the statistics window "Auswertung". It binds a copy of the
// watch-folder tree, the end-date range, the currency and the shipping box
// to the StatisticsController, and shows its key figures, its chart (Qt
// Charts: the day's average price and the overall minimum, maximum and
// average as lines over a category axis of days) and its red note.
//
// It reads the settings file at creation and writes [FrmStatistik] when it
// closes; it changes nothing in the database.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "app/control/statistics_controller.h"
#include "app/core/folder_tree_model.h"
#include "platform/ui/locale.h"
#include "platform/ui/shell.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QSplitter;
class QTreeWidget;
class QChart;
class QLineSeries;

namespace hammerlook {

struct FrmStatistikPorts {
  StatisticsSource& source;
  plat::Ui& ui;
  plat::Clock& clock;
  const plat::Locale& locale;
  plat::Shell& shell;  // the help page
  std::string ini_file_name;
};

class TFrmStatistik final : public QDialog {
  Q_OBJECT

 public:
  // FormCreate: the tree is copied; nothing is computed until a node is
  // selected.
  TFrmStatistik(FrmStatistikPorts ports, const FolderTreeModel& tree, QWidget* parent = nullptr);
  ~TFrmStatistik() override;

  // Selects the node at the absolute index (the main tree's selection);
  // this runs the first computation.
  void SelectNode(int index);

  StatisticsController& controller() { return controller_; }
  QTreeWidget* TreeWatcherCat() const { return tree_; }
  QTreeWidget* LvStat() const { return lv_stat_; }
  QChart* Chart() const { return chart_; }
  QLineSeries* Series(int n) const { return series_[n - 1]; }  // 1..4
  QLabel* Note() const { return note_; }
  QDateEdit* CbxDateFrom() const { return date_from_; }
  QDateEdit* CbxDateTo() const { return date_to_; }
  QComboBox* CbxCurrency() const { return currency_; }
  QCheckBox* ChkIncludeShippingCost() const { return shipping_; }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildLeftPanel();
  QWidget* BuildResults();
  QDateEdit* DateEdit(const char* name);
  void FillTree();
  void LoadSettings();
  void SaveSettings();
  void ShowDates();
  void ShowResult();
  void DrawChart();
  void Recompute(const std::function<void()>& change);

  FrmStatistikPorts ports_;
  FolderTreeModel tree_model_;
  StatisticsController controller_;
  QSplitter* splitter_ = nullptr;
  QWidget* pnl_left_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QDateEdit *date_from_ = nullptr, *date_to_ = nullptr;
  QComboBox* currency_ = nullptr;
  QCheckBox* shipping_ = nullptr;
  QTreeWidget* lv_stat_ = nullptr;
  QChart* chart_ = nullptr;
  QLineSeries* series_[4] = {};
  QLabel* note_ = nullptr;
  bool loading_ = true;
};

// ActStatisticExecute: the window on the application database, the main
// tree's selection copied, shown modally.
void ShowStatistics(FrmStatistikPorts ports, const FolderTreeModel& tree, QWidget* parent);

}  // namespace hammerlook
