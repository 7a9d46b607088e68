// SearchFormWidget: the page "Suchmaske". It shows a SearchFormModel and
// reports every change back to it; the model holds the state and the rules.
// History boxes are editable combo boxes (the sentinel last, 15 rows), the
// fixed lists non-editable ones (Delete selects the first entry), the two
// date editors have a "no date" state (shown empty) with "Löschen" and
// "Jetzt", and Enter in the search text runs OnSearch exactly once while
// its list is closed and its text is not the sentinel.
#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "app/control/search_form_model.h"
#include "app/core/navigator_button.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;

namespace hammerlook {

class SearchFormWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit SearchFormWidget(SearchFormModel& model, QWidget* parent = nullptr);

  // Shows the model's values (after a change the model made itself).
  void Load();
  // Focuses a control by its name ("EdtPostalCode").
  void FocusControl(const std::string& name);

  std::function<void()> OnSearch;            // Enter in the search text
  std::function<void()> OnChooseWatcherCat;  // the "..." button
  std::function<void()> OnSelectCategory;
  std::function<void()> OnSearchAssistant;
  std::function<void()> OnCopyPLZ;
  std::function<void(NavigatorButton)> OnNavigate;  // "Suchvorlagen blättern"

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  QComboBox* HistoryBox(const char* name, FormText field, hammerlook::HistoryBox box);
  QComboBox* FixedBox(const char* name, FormList list, int rows);
  QLineEdit* Edit(const char* name, FormText field, int max_length);
  QCheckBox* Check(const char* name, const char* caption, FormCheck box);
  QDateTimeEdit* DateEdit(const char* name, bool from);
  void FillHistory(QComboBox* box, hammerlook::HistoryBox which);
  QWidget* Navigator();

  SearchFormModel& model_;
  bool loading_ = false;
  std::map<FormText, QWidget*> texts_;
  std::map<FormCheck, QCheckBox*> checks_;
  std::map<FormList, QComboBox*> lists_;
  std::map<QObject*, FormText> key_filtered_;
  std::map<QObject*, hammerlook::HistoryBox> popups_;  // the history boxes' lists
  QDateTimeEdit* from_ = nullptr;
  QDateTimeEdit* to_ = nullptr;
  QLineEdit* watcher_cat_ = nullptr;
};

}  // namespace hammerlook
