/*
 * Builds the search form's controls and ties each one to a field, list or check of the
 * SearchFormModel. The small factory methods create a control, enter it in a map under its model
 * key and connect its signal, so edits go straight to the model. Load runs the other way and
 * copies the model's values into the mapped controls, with loading_ set so that these writes are
 * not reported back as edits. Keys that need special treatment are taken in eventFilter before the
 * control sees them. Build has to run before Load, which relies on the filled maps and on the date
 * editors.
 */
#include "app/qt/search_form_widget.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractItemView>
#include <QStyle>
#include <QToolButton>

#include "app/control/template_record.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_text.h"

namespace hammerlook {
namespace {

using plat::Q;

// Seconds are the finest part carried over, here and in FromQt.
QDateTime ToQt(plat::TDateTime value) {
  const plat::DateTimeParts p = plat::DecodeDateTime(value);
  return QDateTime(QDate(p.Date.Year, p.Date.Month, p.Date.Day),
                   QTime(p.Time.Hour, p.Time.Minute, p.Time.Second));
}

plat::TDateTime FromQt(const QDateTime& value) {
  const QDate d = value.date();
  const QTime t = value.time();
  return plat::EncodeDate(d.year(), d.month(), d.day()) + plat::EncodeTime(t.hour(), t.minute(), t.second(), 0);
}

}  // namespace

// The model is held by reference and must outlive the widget.
SearchFormWidget::SearchFormWidget(SearchFormModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("TabTopSearchForm"));
  Build();
  Load();
}

// Inside the class the method's name hides the enum HistoryBox, hence the qualified parameter
// type. In HistoryBox::SearchText only types and namespaces are considered before the "::", so
// that form still finds the enum.
QComboBox* SearchFormWidget::HistoryBox(const char* name, FormText field, hammerlook::HistoryBox which) {
  auto* box = new QComboBox;
  box->setObjectName(QString::fromUtf8(name));
  box->setEditable(true);
  // Enter must not add the typed text to the list, because the entries come from the model alone.
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setMaxVisibleItems(15);
  texts_[field] = box;
  connect(box, &QComboBox::editTextChanged, this, [this, field](const QString& text) {
    if (!loading_) model_.Edit(field, text.toStdString());
  });
  // The activated signal comes only from a choice by the user, so it needs no loading_ check. The
  // model decides what the chosen row means, and Load then shows the result.
  connect(box, qOverload<int>(&QComboBox::activated), this, [this, which](int index) {
    model_.ListCloseUp(which, index);
    Load();
  });
  box->installEventFilter(this);
  // The list view is the key because its Show event tells eventFilter that the list is opening.
  popups_[box->view()] = which;
  box->view()->installEventFilter(this);
  return box;
}

QComboBox* SearchFormWidget::FixedBox(const char* name, FormList list, int rows) {
  auto* box = new QComboBox;
  box->setObjectName(QString::fromUtf8(name));
  box->setMaxVisibleItems(rows);
  lists_[list] = box;
  // This signal also fires when code sets the index, as Load does, hence the check of loading_.
  connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, list](int index) {
    if (!loading_) model_.Choose(list, index);
  });
  box->installEventFilter(this);
  return box;
}

QLineEdit* SearchFormWidget::Edit(const char* name, FormText field, int max_length) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromUtf8(name));
  // Zero means no limit of its own; the two price fields use it.
  if (max_length > 0) edit->setMaxLength(max_length);
  texts_[field] = edit;
  connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
    if (!loading_) model_.Edit(field, text.toStdString());
  });
  // Puts the field under the per-character check at the end of eventFilter.
  key_filtered_[edit] = field;
  edit->installEventFilter(this);
  return edit;
}

QCheckBox* SearchFormWidget::Check(const char* name, const char* caption, FormCheck box) {
  auto* check = new QCheckBox(QString::fromUtf8(caption));
  check->setObjectName(QString::fromUtf8(name));
  checks_[box] = check;
  connect(check, &QCheckBox::toggled, this, [this, box](bool on) {
    // Without this return, Load would call itself again through setChecked and this handler.
    if (loading_) return;
    model_.Check(box, on);
    Load();  // the couplings
  });
  return check;
}

// One value of the editor is reserved for "no date": its minimum, 1900-01-01 00:00. It is shown as
// blank, reported to the model as kNoDate, and set again by Load when the model has no date.
QDateTimeEdit* SearchFormWidget::DateEdit(const char* name, bool from) {
  auto* edit = new QDateTimeEdit;
  edit->setObjectName(QString::fromUtf8(name));
  edit->setCalendarPopup(true);
  edit->calendarWidget()->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
  edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
  // A single space is used because Qt takes an empty special text to mean that there is none.
  edit->setSpecialValueText(QStringLiteral(" "));  // the minimum stands for "no date"
  edit->setMinimumDateTime(QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
  connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this, edit, from](const QDateTime& value) {
    if (loading_) return;
    // Without this translation the model would receive the year 1900 as a real limit.
    const plat::TDateTime v = value == edit->minimumDateTime() ? kNoDate : FromQt(value);
    if (from) {
      model_.SetEndTimeFrom(v);
    } else {
      model_.SetEndTimeTo(v);
    }
  });
  return edit;
}

// Lays out the page in three column groups. Each factory call also fills the maps, so a control
// can be looked up in them only after the line that creates it.
void SearchFormWidget::Build() {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  auto label = [](const char* text) { return new QLabel(QString::fromUtf8(text)); };
  // The button keeps the address of the callback member and reads it at the click. The owner can
  // therefore assign or replace callbacks after construction, and an unset one does nothing.
  auto small = [this](const char* name, const char* text, std::function<void()>* hook) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromUtf8(name));
    b->setText(QString::fromUtf8(text));
    connect(b, &QToolButton::clicked, this, [hook] {
      if (*hook) (*hook)();
    });
    return b;
  };
  // Column 0/1: text, site, category, prices.
  grid->addWidget(label("Suchbegriff(e)"), 0, 0);
  grid->addWidget(HistoryBox("CbxSearchText", FormText::SearchText, HistoryBox::SearchText), 0, 1);
  grid->addWidget(small("BtnCopyAddressSell", "…", &OnSearchAssistant), 0, 2);
  // In a caption a single "&" marks a shortcut letter, so it is doubled to appear once; the
  // tooltip below needs no doubling.
  grid->addWidget(Check("ChkIncludeDescription", "Auch Beschreibung && Untertitel", FormCheck::IncludeDescription), 1, 1);
  checks_[FormCheck::IncludeDescription]->setToolTip(QStringLiteral("Auch in Beschreibung & Untertitel suchen"));
  grid->addWidget(Check("ChkTippfehler", "Tippfehlersuche", FormCheck::Tippfehler), 2, 1);
  grid->addWidget(label("Plattform"), 3, 0);
  grid->addWidget(FixedBox("CbxPlattform", FormList::Plattform, 20), 3, 1);
  grid->addWidget(label("Kategorie"), 4, 0);
  grid->addWidget(FixedBox("CbxCategory", FormList::Category, 15), 4, 1);
  grid->addWidget(small("cxButton1", "…", &OnSelectCategory), 4, 2);
  auto* prices = new QHBoxLayout;
  prices->addWidget(Edit("EdtPriceMin", FormText::PriceMin, 0));
  prices->addWidget(label("bis"));
  prices->addWidget(Edit("EdtPriceMax", FormText::PriceMax, 0));
  prices->addWidget(label("Euro"));
  grid->addWidget(label("Preis von"), 5, 0);
  grid->addLayout(prices, 5, 1);
  grid->addWidget(Check("ChkFreeShipping", "Kostenloser Versand", FormCheck::FreeShipping), 6, 1);
  grid->addWidget(Check("ChkPayPal", "Zahlungsmethode PayPal", FormCheck::PayPal), 7, 1);
  grid->addWidget(Check("ChkLocalPickUpOnly", "Abholung möglich", FormCheck::LocalPickUpOnly), 8, 1);
  // Column 3/4: listing filters and end time.
  grid->addWidget(label("Artikelzustand"), 0, 3);
  grid->addWidget(FixedBox("CbxItemCondition", FormList::ItemCondition, 8), 0, 4);
  grid->addWidget(label("Angebotstyp"), 1, 3);
  grid->addWidget(FixedBox("CbxItemType", FormList::ItemType, 8), 1, 4);
  grid->addWidget(label("Anzahl Gebote"), 2, 3);
  grid->addWidget(FixedBox("CbxBidRange", FormList::BidRange, 10), 2, 4);
  grid->addWidget(label("Angebotsende"), 3, 3);
  grid->addWidget(FixedBox("CbxEndDate", FormList::EndDate, 16), 3, 4);
  grid->addWidget(label("Von"), 4, 3);
  grid->addWidget(from_ = DateEdit("EdtEndTimeFrom", true), 4, 4);
  grid->addWidget(label("Bis"), 5, 3);
  grid->addWidget(to_ = DateEdit("EdtEndTimeTo", false), 5, 4);
  grid->addWidget(Check("ChkLocatedIn", "Artikelstandort", FormCheck::LocatedIn), 6, 3);
  grid->addWidget(Check("ChkAvailableIn", "Artikelverfügbarkeit", FormCheck::AvailableIn), 7, 3);
  grid->addWidget(label("Land"), 8, 3);
  grid->addWidget(FixedBox("CbxCountry", FormList::Country, 15), 8, 4);
  // Column 5/6: place and seller.
  grid->addWidget(label("PLZ"), 0, 5);
  auto* place = new QHBoxLayout;
  place->addWidget(Edit("EdtPostalCode", FormText::PostalCode, 5));
  place->addWidget(small("cxButton2", "…", &OnCopyPLZ));
  place->addWidget(label("Umkreis"));
  // Three characters limit the radius to 999 km.
  QLineEdit* radius = Edit("EdtMaxDistance", FormText::MaxDistance, 3);
  radius->setToolTip(QStringLiteral("Postleitzahl"));
  place->addWidget(radius);
  place->addWidget(label("km"));
  grid->addLayout(place, 0, 6);
  auto* seller = new QGroupBox(QStringLiteral("Verkäufer"));
  seller->setObjectName(QStringLiteral("GrpSeller"));
  auto* sl = new QGridLayout(seller);
  sl->addWidget(label("Verkäufer"), 0, 0);
  sl->addWidget(HistoryBox("CbxSeller", FormText::Seller, HistoryBox::Seller), 0, 1);
  sl->addWidget(label("Ausschließen"), 1, 0);
  sl->addWidget(HistoryBox("CbxExcludeSeller", FormText::ExcludeSeller, HistoryBox::ExcludeSeller), 1, 1);
  sl->addWidget(label("Verkäufertyp"), 2, 0);
  sl->addWidget(FixedBox("CbxSellerBusinessType", FormList::SellerBusinessType, 8), 2, 1);
  sl->addWidget(Check("ChkTopRatedSellerOnly", "Nur mit Top-Bewertung", FormCheck::TopRatedSellerOnly), 3, 1);
  checks_[FormCheck::TopRatedSellerOnly]->setToolTip(QStringLiteral("Nur Verkäufer mit Top-Bewertung"));
  sl->addWidget(label("Bewertungspunktestand mindestens"), 4, 0);
  sl->addWidget(Edit("EdtFeedbackScoreMin", FormText::FeedbackScoreMin, 7), 4, 1);
  sl->addWidget(label("Verfügbare Menge mindestens"), 5, 0);
  sl->addWidget(Edit("EdtMinQuantity", FormText::MinQuantity, 5), 5, 1);
  // The group covers rows 1 to 6 of columns 5 and 6, so the next free row there is 7.
  grid->addWidget(seller, 1, 5, 6, 2);
  grid->addWidget(label("Vorgabekategorie für Artikelbeobachtung"), 7, 5);
  auto* folder = new QHBoxLayout;
  watcher_cat_ = new QLineEdit;
  watcher_cat_->setObjectName(QStringLiteral("EdtWatcherCat"));
  // The text cannot be typed; it comes from the model through Load, and eventFilter turns Cut into
  // clearing it.
  watcher_cat_->setReadOnly(true);
  watcher_cat_->installEventFilter(this);
  folder->addWidget(watcher_cat_);
  folder->addWidget(small("BtnWatcherCat", "...", &OnChooseWatcherCat));
  grid->addLayout(folder, 8, 5, 1, 2);
  for (auto& [list, box] : lists_) box->setMinimumContentsLength(12);
  lists_[FormList::Plattform]->setMinimumContentsLength(24);
  lists_[FormList::Country]->setMinimumContentsLength(18);
  // The width now follows the minimum lengths set above and not the longest entry, so a long
  // category name cannot widen the form. This line has to come after the controls are placed,
  // since findChildren sees only widgets that a layout has already given a parent.
  for (QComboBox* box : findChildren<QComboBox*>()) box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);
  grid->setColumnStretch(6, 1);
  grid->addWidget(Navigator(), 9, 1, Qt::AlignLeft);
  // The empty row 10 takes the spare height and keeps the form at the top.
  grid->setRowStretch(10, 1);
  for (auto& [list, box] : lists_) {
    for (const std::string& entry : model_.Entries(list)) box->addItem(Q(entry));
  }
}

// cxNavigator1: first, previous, next and last template of the list.
QWidget* SearchFormWidget::Navigator() {
  auto* navigator = new QWidget;
  navigator->setObjectName(QStringLiteral("cxNavigator1"));
  navigator->setToolTip(QStringLiteral("Suchvorlagen blättern"));
  auto* row = new QHBoxLayout(navigator);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  const std::pair<NavigatorButton, QStyle::StandardPixmap> buttons[] = {
      {NavigatorButton::First, QStyle::SP_MediaSkipBackward},
      {NavigatorButton::Prior, QStyle::SP_MediaSeekBackward},
      {NavigatorButton::Next, QStyle::SP_MediaSeekForward},
      {NavigatorButton::Last, QStyle::SP_MediaSkipForward}};
  // Runs parallel to the table above: both must keep the same order and length.
  const char* names[] = {"NavFirst", "NavPrior", "NavNext", "NavLast"};
  for (size_t i = 0; i < std::size(buttons); ++i) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromUtf8(names[i]));
    b->setIcon(style()->standardIcon(buttons[i].second));
    b->setAutoRaise(true);
    b->setToolTip(QStringLiteral("Suchvorlagen blättern"));
    // Each handler gets its own copy, as the table is local and gone by the time of a click.
    const NavigatorButton which = buttons[i].first;
    connect(b, &QToolButton::clicked, this, [this, which] {
      if (OnNavigate) OnNavigate(which);
    });
    row->addWidget(b);
  }
  return navigator;
}

// Clearing and filling an editable box also changes its edit text. The caller must therefore have
// loading_ set and write the proper text afterwards, as Load does.
void SearchFormWidget::FillHistory(QComboBox* box, hammerlook::HistoryBox which) {
  box->clear();
  for (const std::string& entry : model_.DropDown(which)) box->addItem(Q(entry));
}

// Copies the whole model into the controls, whatever changed. The order matters: histories come
// before texts, and the category entries before the chosen rows, because refilling a box disturbs
// its text or selection.
void SearchFormWidget::Load() {
  loading_ = true;
  const std::pair<FormText, hammerlook::HistoryBox> boxes[] = {{FormText::SearchText, HistoryBox::SearchText},
                                                             {FormText::Seller, HistoryBox::Seller},
                                                             {FormText::ExcludeSeller, HistoryBox::ExcludeSeller}};
  // The cast holds because these three fields are created by HistoryBox.
  for (auto [field, which] : boxes) FillHistory(static_cast<QComboBox*>(texts_[field]), which);
  for (auto& [field, widget] : texts_) {
    const QString text = Q(model_.Text(field));
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
      box->setEditText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget); edit->text() != text) {
      // Reached only when the text differs. Setting it moves the cursor to the end, which would
      // disturb typing in the middle of a field.
      edit->setText(text);
    }
  }
  for (auto& [box, check] : checks_) check->setChecked(model_.Checked(box));
  QComboBox* categories = lists_[FormList::Category];
  // The category list is rebuilt when its count differs from the model's, for example 13
  // categories against 12 rows shown; the other fixed lists keep the entries from Build.
  if (categories->count() != static_cast<int>(model_.Categories().size())) {
    categories->clear();
    for (const std::string& entry : model_.Entries(FormList::Category)) categories->addItem(Q(entry));
  }
  // Row numbers are the shared key: the model's choice is used as the row here, and FixedBox hands
  // the row back unchanged.
  for (auto& [list, box] : lists_) box->setCurrentIndex(model_.Chosen(list));
  for (auto [edit, value] : {std::pair{from_, model_.EndTimeFrom()}, {to_, model_.EndTimeTo()}}) {
    // Both kNoDate and 0 select the minimum, which the editor shows as blank.
    edit->setDateTime(value == kNoDate || value == 0 ? edit->minimumDateTime() : ToQt(value));
    edit->setEnabled(model_.DatesEnabled());
  }
  lists_[FormList::Country]->setEnabled(model_.CountryEnabled());
  watcher_cat_->setText(Q(model_.WatcherCat().Txt));
  // Must come last; while the flag is set, the edit, check, list and date handlers ignore the
  // user.
  loading_ = false;
}

// The names are the object names given in Build. An unknown name leaves the focus where it is.
void SearchFormWidget::FocusControl(const std::string& name) {
  if (auto* w = findChild<QWidget*>(Q(name))) w->setFocus();
}

// Serves several kinds of control, told apart by the watched object. Returning true consumes the
// key, and whatever no rule claims goes on to the control.
bool SearchFormWidget::eventFilter(QObject* watched, QEvent* event) {
  // Tells the model which history list is opening. The event is not consumed, so the list still
  // appears.
  if (event->type() == QEvent::Show && popups_.contains(watched)) model_.ListPopup(popups_[watched]);
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // While the list is open its view gets the keys, and Enter there chooses a row without starting
  // a search.
  if (watched == texts_[FormText::SearchText] && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
    auto* box = static_cast<QComboBox*>(watched);
    // The entry for clearing the history is not a search text, so Enter on it is swallowed without
    // a search, in upper or lower case alike.
    const bool sentinel = box->currentText().compare(QString::fromUtf8(kClearHistoryEntry), Qt::CaseInsensitive) == 0;
    if (!sentinel && OnSearch) OnSearch();
    return true;  // one key, one action
  }
  // A read-only field ignores Cut by itself, so the model is cleared here and the empty state is
  // shown by Load.
  if (watched == watcher_cat_ && key->matches(QKeySequence::Cut)) {
    model_.ClearWatcherCat();
    Load();
    return true;
  }
  // Editable boxes are left out because Delete has to edit their text. Moving to row 0 fires the
  // box's signal, which informs the model.
  if (auto* box = qobject_cast<QComboBox*>(watched); box && !box->isEditable() && key->key() == Qt::Key_Delete) {
    box->setCurrentIndex(0);
    return true;
  }
  const auto filtered = key_filtered_.find(watched);
  if (filtered != key_filtered_.end() && !key->text().isEmpty()) {
    // The conversion yields a whole code point, even for a character that QString stores as two
    // units.
    const char32_t ch = key->text().toUcs4().value(0);
    // Control characters skip the check, so Backspace (0x08) still works in a field that accepts
    // few characters. A refused character is dropped before it reaches the field.
    if (ch >= 0x20 && !model_.AcceptKey(filtered->second, ch)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace hammerlook
