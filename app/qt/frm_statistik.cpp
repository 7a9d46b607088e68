/*
 * Builds the modal statistics window and sends each edit down one path: a widget's signal hands a
 * controller setter to Recompute, which then redraws dates, key figures, note and chart from the
 * controller's result. The flag loading_ is raised while code fills the widgets, so values set by
 * the program don't come back as edits. Construction builds the widgets, fills the tree, reads the
 * settings and only then lowers the flag; selecting a node afterwards starts the first
 * computation. Closing the window writes the placement and the choices back to the settings file.
 */
#include "app/qt/frm_statistik.h"

#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "app/core/folder_condition.h"
#include "app/qt/qt_guard.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

using plat::Q;

constexpr int kHelpStatistics = 15;
constexpr const char* kSection = "FrmStatistik";
const QDate kNoDate(1900, 1, 1);  // the editors' minimum stands for "empty"

QDate ToQDate(plat::TDateTime day) {
  const plat::DateParts p = plat::DecodeDate(day);
  return QDate(p.Year, p.Month, p.Day);
}

// The placeholder date becomes "no bound", so the earliest day that counts as a real bound is
// 02.01.1900.
std::optional<plat::TDateTime> FromEdit(const QDateEdit* edit) {
  const QDate d = edit->date();
  if (d <= kNoDate) return std::nullopt;
  return plat::EncodeDate(d.year(), d.month(), d.day());
}

// Ctrl+X empties a date editor (its text editor would take the key as "cut").
class CtrlXClears final : public QObject {
 public:
  // The editor is the filter's parent and deletes it, so edit_ stays valid for as long as the
  // filter exists.
  explicit CtrlXClears(QDateEdit* edit) : QObject(edit), edit_(edit) {}
  bool eventFilter(QObject*, QEvent* event) override {
    // Qt offers a key as ShortcutOverride before it sends the KeyPress. Accepting the first keeps
    // a shortcut from taking the key; the date is cleared only on the second, so one keystroke
    // clears once.
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_X || key->modifiers() != Qt::ControlModifier) return false;
    event->accept();
    if (event->type() == QEvent::KeyPress) edit_->setDate(kNoDate);
    return true;
  }

 private:
  QDateEdit* edit_;
};

QImage SquareMarker(const QColor& colour) {
  QImage image(7, 7, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

Rect WorkArea() {
  std::vector<Monitor> monitors;
  for (QScreen* screen : QGuiApplication::screens()) {
    // QRect::right() and bottom() name the last pixel inside, while the limits are built with
    // exclusive edges: a screen 1920 wide at 0 has right() 1919 and is passed on as 1920.
    const QRect b = screen->geometry(), w = screen->availableGeometry();
    monitors.push_back({{b.left(), b.top(), b.right() + 1, b.bottom() + 1},
                        {w.left(), w.top(), w.right() + 1, w.bottom() + 1}});
  }
  return WorkAreaLimits(monitors);
}

}  // namespace

// The header declares ports_ before controller_, so ports_ is filled first and the controller must
// be built from it; the argument ports has already been moved from at that point.
TFrmStatistik::TFrmStatistik(FrmStatistikPorts ports, const FolderTreeModel& tree, QWidget* parent)
    : QDialog(parent),
      ports_(std::move(ports)),
      tree_model_(tree),
      controller_({ports_.source, ports_.ui, ports_.clock, ports_.locale.DecimalSeparator()}) {
  setObjectName(QStringLiteral("FrmStatistik"));
  setWindowTitle(QStringLiteral("Auswertung"));
  setMinimumSize(400, 300);
  resize(820, 520);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->addWidget(BuildLeftPanel());
  splitter_->addWidget(BuildResults());
  splitter_->setStretchFactor(1, 1);
  layout->addWidget(splitter_, 1);
  auto* status = new QStatusBar;
  note_ = new QLabel;
  note_->setObjectName(QStringLiteral("StatusBar"));
  note_->setStyleSheet(QStringLiteral("color: red"));
  status->addWidget(note_, 1);
  layout->addWidget(status);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { Guarded([this] { ports_.shell.OpenHelp(kHelpStatistics); }); });
  FillTree();
  // The signals of the currency list and the shipping box are already connected here. They come to
  // nothing because loading_ is still true; lowering it earlier would compute before a folder is
  // chosen.
  LoadSettings();
  loading_ = false;
}

TFrmStatistik::~TFrmStatistik() = default;

QDateEdit* TFrmStatistik::DateEdit(const char* name) {
  auto* edit = new QDateEdit;
  edit->setObjectName(QString::fromUtf8(name));
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  // Qt shows this text in place of the minimum date, so an editor at kNoDate looks blank. It must
  // be a space, since an empty text switches the feature off.
  edit->setSpecialValueText(QStringLiteral(" "));
  edit->setMinimumDate(kNoDate);
  edit->setDate(kNoDate);
  edit->installEventFilter(new CtrlXClears(edit));
  return edit;
}

QWidget* TFrmStatistik::BuildLeftPanel() {
  pnl_left_ = new QWidget;
  pnl_left_->setObjectName(QStringLiteral("PnlLeft"));
  auto* v = new QVBoxLayout(pnl_left_);
  auto group = [v](const char* title, QWidget* content, int stretch = 0) {
    auto* box = new QGroupBox(QString::fromUtf8(title));
    auto* l = new QVBoxLayout(box);
    l->addWidget(content);
    v->addWidget(box, stretch);
  };
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("TreeWatcherCat"));
  tree_->setHeaderHidden(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  group("Kategorie", tree_, 1);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // No item is current, for example when the tree is emptied; the last folder condition then
    // stays in force.
    if (item == nullptr) return;
    const int index = item->data(0, Qt::UserRole).toInt();
    tree_model_.Select(index);
    // The condition is built inside the change, not before it, so that an exception from building
    // it also ends in Guarded.
    Recompute([&] { controller_.SetFolderCondition(FolderCondition(tree_model_, index, "WatcherCatId")); });
  });

  auto* dates = new QWidget;
  auto* dl = new QVBoxLayout(dates);
  dl->setContentsMargins(0, 0, 0, 0);
  dl->addWidget(new QLabel(QStringLiteral("Von")));
  dl->addWidget(date_from_ = DateEdit("CbxDateFrom"));
  dl->addWidget(new QLabel(QStringLiteral("Bis")));
  dl->addWidget(date_to_ = DateEdit("CbxDateTo"));
  group("Angebotsende", dates);
  // The slot reads the editor through FromEdit instead of taking the signal's date, because
  // kNoDate must reach the controller as "no bound".
  connect(date_from_, &QDateEdit::dateChanged, this,
          [this] { Recompute([&] { controller_.SetDateFrom(FromEdit(date_from_)); }); });
  connect(date_to_, &QDateEdit::dateChanged, this,
          [this] { Recompute([&] { controller_.SetDateTo(FromEdit(date_to_)); }); });

  currency_ = new QComboBox;
  currency_->setObjectName(QStringLiteral("CbxCurrency"));
  group("Währung", currency_);
  connect(currency_, &QComboBox::currentIndexChanged, this,
          [this](int index) { Recompute([&] { controller_.SetCurrencyIndex(index); }); });

  shipping_ = new QCheckBox(QStringLiteral("Versandkosten berücksichtigen"));
  shipping_->setObjectName(QStringLiteral("ChkIncludeShippingCost"));
  group("Versandkosten", shipping_);
  connect(shipping_, &QCheckBox::toggled, this,
          [this](bool on) { Recompute([&] { controller_.SetIncludeShipping(on); }); });
  return pnl_left_;
}

QWidget* TFrmStatistik::BuildResults() {
  auto* right = new QSplitter(Qt::Vertical);
  lv_stat_ = new QTreeWidget;
  lv_stat_->setObjectName(QStringLiteral("LvStat"));
  lv_stat_->setColumnCount(2);
  lv_stat_->setHeaderHidden(true);
  lv_stat_->setRootIsDecorated(false);
  lv_stat_->header()->setStretchLastSection(false);
  lv_stat_->setColumnWidth(0, 160);
  lv_stat_->setColumnWidth(1, 80);
  right->addWidget(lv_stat_);

  chart_ = new QChart;
  chart_->setTitle(QStringLiteral("Preisentwicklung"));
  chart_->legend()->hide();
  chart_->setLocalizeNumbers(true);
  chart_->setLocale(QLocale(QLocale::German, QLocale::Germany));
  const char* names[] = {"Verkaufspreis", "Min. Verkaufspreis", "Max. Verkaufspreis", "Durschnittlicher Verkaufspreis"};
  const QColor colours[] = {QColor(255, 128, 0), Qt::blue, QColor(200, 0, 0), QColor(0, 140, 0)};
  auto* x = new QBarCategoryAxis;
  x->setTitleText(QStringLiteral("Datum"));
  x->setLabelsAngle(-60);
  x->setTruncateLabels(false);
  auto* y = new QValueAxis;
  y->setTitleText(QStringLiteral("Verkaufspreis"));
  y->setLabelFormat(QStringLiteral("%.2f"));
  chart_->addAxis(x, Qt::AlignBottom);
  chart_->addAxis(y, Qt::AlignLeft);
  for (int i = 0; i < 4; ++i) {
    auto* s = new QLineSeries;
    s->setName(QString::fromUtf8(names[i]));
    s->setObjectName(QStringLiteral("Series%1").arg(i + 1));
    QPen pen(colours[i]);
    pen.setWidth(i == 0 ? 2 : 1);
    s->setPen(pen);
    s->setPointsVisible(true);
    s->setMarkerSize(i == 0 ? 3 : 5);
    if (i > 0) s->setLightMarker(SquareMarker(colours[i]));
    // A series can be attached to an axis only after both belong to the chart, so addAxis and
    // addSeries come first. The chart then owns them, and series_ only keeps pointers for
    // DrawChart.
    chart_->addSeries(s);
    s->attachAxis(x);
    s->attachAxis(y);
    series_[i] = s;
  }
  auto* view = new QChartView(chart_);
  view->setObjectName(QStringLiteral("Chart"));
  view->setRenderHint(QPainter::Antialiasing);
  view->setRubberBand(QChartView::NoRubberBand);
  right->addWidget(view);
  right->setStretchFactor(1, 1);
  return right;
}

// Turns the flat node list into a tree by level. parents[k] is the latest item on level k, and
// resize drops deeper entries, so a node can't land under a branch that has ended. With levels 0,
// 1, 2, 0 the fourth node cuts the list to one entry and becomes a top-level item.
void TFrmStatistik::FillTree() {
  std::vector<QTreeWidgetItem*> parents;
  const auto& nodes = tree_model_.Nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto level = static_cast<std::size_t>(std::max(nodes[i].level, 0));
    parents.resize(level + 1);
    // If a level is skipped, say from 0 to 2, resize leaves a null at level 1 and the node goes to
    // the top level instead of being lost.
    auto* item = level == 0 || !parents[level - 1] ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(parents[level - 1]);
    item->setText(0, Q(nodes[i].item.Txt));
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    parents[level] = item;
  }
}

// An index that isn't in the tree changes nothing. Neither does the node that is already current,
// because Qt then sends no change signal and nothing is recomputed.
void TFrmStatistik::SelectNode(int index) {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    if ((*it)->data(0, Qt::UserRole).toInt() != index) continue;
    tree_->setCurrentItem(*it);
    return;
  }
}

void TFrmStatistik::LoadSettings() {
  const TvlmIniFile ini(ports_.ini_file_name);
  const Placement design{x(), y(), width(), height(), WindowState::Normal};
  const Placement p = RestoreFormPlacement(ini, kSection, design, WorkArea(), true);
  // With no stored section the dialog is not moved, which leaves Qt free to place it over its
  // parent; move() would switch that off.
  if (ini.SectionExists(kSection)) {
    move(p.left, p.top);
    resize(p.width, p.height);
  }
  if (p.state == WindowState::Maximized) setWindowState(Qt::WindowMaximized);
  controller_.SetPanelWidth(220);
  controller_.Create(ini);
  // A splitter size of 0 would collapse the results, hence at least 1. With a width of 820 and a
  // panel of 220 the sizes are 220 and 600.
  splitter_->setSizes({controller_.PanelWidth(), std::max(width() - controller_.PanelWidth(), 1)});
  // Adding the first entry makes it current and sends a change to index 0. Because loading_ blocks
  // it, the controller still holds its own index when the next line reads it.
  for (const std::string& c : controller_.Currencies()) currency_->addItem(Q(c));
  currency_->setCurrentIndex(controller_.CurrencyIndex());
  shipping_->setChecked(controller_.IncludeShipping());
}

void TFrmStatistik::SaveSettings() {
  TvlmIniFile ini(ports_.ini_file_name);
  SaveFormPlacement(ini, kSection,
                    {pos().x(), pos().y(), size().width(), size().height(),
                     isMaximized() ? WindowState::Maximized : WindowState::Normal});
  controller_.SetPanelWidth(pnl_left_->width());
  controller_.SaveSettings(ini);
  ini.UpdateFile();
}

// OK, Esc and the window's close button all end here through QDialog. Saving comes first and is
// guarded, so a settings file that can't be written doesn't keep the window open.
void TFrmStatistik::done(int result) {
  Guarded([this] { SaveSettings(); });
  QDialog::done(result);
}

void TFrmStatistik::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first branch is opened only when the first node is the selected one; an empty tree has no
  // item to open.
  if (tree_model_.Selected() == 0 && tree_->topLevelItem(0)) tree_->topLevelItem(0)->setExpanded(true);
}

// A change of one editor: the controller's rules may move the dates, so
// they are shown again without recomputing once more.
void TFrmStatistik::Recompute(const std::function<void()>& change) {
  if (loading_) return;
  // If the change fails, the steps below still run, so the editors go back to what the controller
  // holds.
  Guarded(change);
  loading_ = true;
  ShowDates();
  loading_ = false;
  ShowResult();
}

// setDate sends dateChanged when the date differs, so the caller must hold loading_ or each
// correction would start another computation.
void TFrmStatistik::ShowDates() {
  const auto from = controller_.DateFrom(), to = controller_.DateTo();
  date_from_->setDate(from ? ToQDate(*from) : kNoDate);
  date_to_->setDate(to ? ToQDate(*to) : kNoDate);
}

void TFrmStatistik::ShowResult() {
  const StatisticsResult& r = controller_.Result();
  // The items are deleted and made anew on each result, so pointers to them must not be kept
  // across an edit.
  lv_stat_->clear();
  for (const StatLine& line : r.lines) {  // AddStatLine
    auto* item = new QTreeWidgetItem(lv_stat_, {Q(line.first), Q(line.second)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
  note_->setText(Q(r.note));
  // At least the design's 160 pixels; a wider font must not cut a caption.
  lv_stat_->resizeColumnToContents(0);
  lv_stat_->setColumnWidth(0, std::max(160, lv_stat_->columnWidth(0)));
  DrawChart();
}

// Points are placed by their index, not by date: sales on 10.12. and 12.12. get x 0 and 1, with no
// gap for the day between. Minimum, maximum and average are repeated at each x, which draws them
// as level lines.
void TFrmStatistik::DrawChart() {
  const StatChart& chart = controller_.Result().chart;
  QStringList days;
  QList<QPointF> points[4];
  for (std::size_t i = 0; i < chart.points.size(); ++i) {
    days << Q(ports_.locale.DateToText(chart.points[i].day));
    const double x = static_cast<double>(i);
    points[0] << QPointF(x, chart.points[i].price);
    points[1] << QPointF(x, chart.FMin);
    points[2] << QPointF(x, chart.FMax);
    points[3] << QPointF(x, chart.FAvr);
  }
  auto* x_axis = static_cast<QBarCategoryAxis*>(chart_->axes(Qt::Horizontal).first());
  x_axis->clear();
  x_axis->append(days);
  for (int i = 0; i < 4; ++i) series_[i]->replace(points[i]);
  // The axis starts at 0 and reaches at least 1, so an empty chart still has a range, 0 to 1.1.
  // FMax takes part because a day's average can lie below its dearest sale. A top value of 30
  // gives 33 before rounding to even ticks.
  double low = 0, high = 1;
  for (const QPointF& p : points[0]) high = std::max(high, p.y());
  high = std::max(high, chart.FMax);
  auto* y_axis = static_cast<QValueAxis*>(chart_->axes(Qt::Vertical).first());
  y_axis->setRange(low, high * 1.1);
  y_axis->applyNiceNumbers();
}

void ShowStatistics(FrmStatistikPorts ports, const FolderTreeModel& tree, QWidget* parent) {
  TFrmStatistik window(std::move(ports), tree, parent);
  // The main tree may have no selection (-1); the first node stands in for it. Selecting before
  // exec() means the window opens with its figures already shown.
  window.SelectNode(tree.Selected() < 0 ? 0 : tree.Selected());
  window.exec();
}

}  // namespace hammerlook
