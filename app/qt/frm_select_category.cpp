/*
 * Shows the category tree of a CategoryController in a modal dialog and lets the user pick a node
 * or refresh the list. The dialog keeps no selection of its own: a new current row is written to
 * the controller's tree, and CategoryId and CategoryName read it from there. The controller
 * reports back through three callbacks, which bracket a refill with a model reset and update the
 * buttons. While a download runs, the dialog refuses to close.
 */
#include "app/qt/frm_select_category.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/core/vlm_ini_file.h"
#include "app/qt/category_item_model.h"
#include "app/qt/qt_guard.h"

namespace hammerlook {
namespace {

constexpr const char* kSection = "FrmSelectCategory";
constexpr int kMinimumSize = 300;

}  // namespace

TFrmSelectCategory::TFrmSelectCategory(CategoryController& controller, SelectCategoryPlacement placement,
                                       QWidget* parent)
    : QDialog(parent), controller_(controller), placement_(std::move(placement)) {
  setObjectName(QStringLiteral("FrmSelectCategory"));
  setWindowTitle(QStringLiteral("Kategorie auswählen"));
  setMinimumSize(kMinimumSize, kMinimumSize);
  resize(360, 460);
  model_ = new CategoryItemModel(controller_.Tree(), this);
  tree_ = new QTreeView;
  tree_->setObjectName(QStringLiteral("Tree"));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setUniformRowHeights(true);
  tree_->setModel(model_);
  // The selection stays visible while the tree has no focus.
  tree_->setStyleSheet(QStringLiteral("QTreeView::item:selected:!active { background: palette(highlight); "
                                      "color: palette(highlighted-text); }"));
  ok_ = new QPushButton(QStringLiteral("OK"));
  ok_->setObjectName(QStringLiteral("BtnOK"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Abbrechen"));
  cancel_->setObjectName(QStringLiteral("BtnCancel"));
  refresh_ = new QPushButton(QStringLiteral("Aktualisieren"));
  refresh_->setObjectName(QStringLiteral("BtnRefreshCategories"));
  busy_ = new QProgressBar;
  busy_->setObjectName(QStringLiteral("BusyBar"));
  // Equal bounds make Qt show a moving busy indicator instead of a percentage.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setVisible(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(refresh_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addWidget(busy_);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(refresh_, &QPushButton::clicked, this, [this] { Guarded([this] { controller_.Refresh(); }); });
  // Must follow setModel, which gives the view a new selection model; a connection made earlier
  // would hang on the old one.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            controller_.Tree().Select(model_->NodeOf(current));
            EnableControls();
          });
  controller_.BeforeTreeFill = [this] { model_->BeginReset(); };
  // After a fill the tree is collapsed with "Alle" open.
  controller_.AfterTreeFill = [this] {
    // A model reset clears the current row without raising currentChanged, so the controls are
    // updated by hand below and OK goes off until a row is current again.
    model_->EndReset();
    tree_->expand(model_->IndexOf(0));
    EnableControls();
  };
  controller_.OnControlsChanged = [this] { EnableControls(); };
  LoadPlacement();
  // Comes last because a fill works through the callbacks and touches the widgets, which must
  // exist by now.
  FillTree();
}

// The callbacks capture this dialog, while the controller is only referenced and can live on. Left
// in place, they would call into a destroyed object at the next fill.
TFrmSelectCategory::~TFrmSelectCategory() {
  controller_.BeforeTreeFill = nullptr;
  controller_.AfterTreeFill = nullptr;
  controller_.OnControlsChanged = nullptr;
}

void TFrmSelectCategory::FillTree() { controller_.FillTree(); }

int32_t TFrmSelectCategory::CategoryId() const { return controller_.Tree().CategoryId(); }

std::string TFrmSelectCategory::CategoryName() const { return controller_.Tree().CategoryName(); }

// When the tree does not accept the id, the view keeps its current row. Otherwise setCurrentIndex
// in SelectNode raises currentChanged, which also brings OK up to date.
void TFrmSelectCategory::SetCategoryId(int32_t id) {
  if (!controller_.Tree().SetCategoryId(id)) return;
  SelectNode(controller_.Tree().Selected());
}

// Shows a node of the tree model as the view's current row, its path open.
void TFrmSelectCategory::SelectNode(int node) {
  const std::vector<int> path = controller_.Tree().PathTo(node);
  // Opens the ancestors but not the node itself: a path of 0, 4, 9 expands 0 and 4. Writing i + 1
  // on the left keeps an empty path from wrapping around, as size() - 1 would.
  for (size_t i = 0; i + 1 < path.size(); ++i) tree_->expand(model_->IndexOf(path[i]));
  const QModelIndex index = model_->IndexOf(node);
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index);
}

// The one place that sets the button states. OK needs a current row besides the controller's
// consent, and the busy bar shows exactly while the controls are locked.
void TFrmSelectCategory::EnableControls() {
  const bool enabled = controller_.ControlsEnabled();
  tree_->setEnabled(enabled);
  cancel_->setEnabled(enabled);
  refresh_->setEnabled(enabled);
  ok_->setEnabled(enabled && tree_->currentIndex().isValid());
  busy_->setVisible(!enabled);
}

// With no settings file name the dialog keeps the size from the constructor. A stored width of 250
// is raised to 300.
void TFrmSelectCategory::LoadPlacement() {
  if (placement_.ini_file_name.empty()) return;
  const TvlmIniFile ini(placement_.ini_file_name);
  const Placement current{x(), y(), width(), height(), WindowState::Normal};
  const Placement p = RestoreFormPlacement(ini, kSection, current, placement_.limits, true);
  move(p.left, p.top);
  resize(std::max(p.width, kMinimumSize), std::max(p.height, kMinimumSize));
  // Set after move and resize, so the normal geometry is already known when the user leaves the
  // maximized state.
  if (p.state == WindowState::Maximized) setWindowState(Qt::WindowMaximized);
}

void TFrmSelectCategory::SavePlacement() {
  if (placement_.ini_file_name.empty()) return;
  TvlmIniFile ini(placement_.ini_file_name);
  // pos() includes the window frame, just as move() does on loading, so the window does not creep
  // by the frame's width from one use to the next.
  SaveFormPlacement(ini, kSection,
                    {pos().x(), pos().y(), size().width(), size().height(),
                     isMaximized() ? WindowState::Maximized : WindowState::Normal});
  ini.UpdateFile();
}

// OK, "Abbrechen" and Escape all arrive here, so one early return blocks them during a download,
// before any placement is written.
void TFrmSelectCategory::done(int result) {
  // No completion may land in a dialog the user thinks is gone.
  if (controller_.Downloading()) return;
  Guarded([this] { SavePlacement(); });
  QDialog::done(result);
}

// Ignoring the event keeps the window open during a download. Otherwise the base class turns the
// close into a reject, which reaches done and saves the placement.
void TFrmSelectCategory::closeEvent(QCloseEvent* event) {
  if (controller_.Downloading()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace hammerlook
