// SearchFormModel: the search page "Suchmaske" without widgets. It holds
// the value of every control, runs the change handlers and couplings, the
// keystroke filters, the form check and the history lists, converts the
// form to and from a TSearch, and tracks whether the form was changed
// since a template was last loaded or saved (FSearchFormModified).
//
// Site and country changes never mark the form as changed; SearchToForm
// ends with it false. Numbers are read and written through the Locale
// ("10,50" is a price there, "10.50" is not).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/database_module.h"
#include "app/core/history_list.h"
#include "app/core/records.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"

namespace hammerlook {

enum class FormText { SearchText, PriceMin, PriceMax, PostalCode, MaxDistance, Seller, ExcludeSeller,
                      FeedbackScoreMin, MinQuantity, Count };
enum class FormCheck { IncludeDescription, Tippfehler, FreeShipping, PayPal, LocalPickUpOnly, LocatedIn,
                       AvailableIn, TopRatedSellerOnly, Count };
enum class FormList { Plattform, Category, ItemCondition, ItemType, BidRange, EndDate, Country,
                      SellerBusinessType, Count };
enum class HistoryBox { SearchText, Seller, ExcludeSeller };

// The first failing rule of the form check: the dialog and the control to
// focus.
struct FormError {
  std::string title;
  std::string text;
  std::string control;
  bool operator==(const FormError&) const = default;
};

// The look-ups SearchToForm needs of the data module.
struct SearchFormLookups {
  // A category's name by id; nullopt when the table has none.
  std::function<std::optional<std::string>(int32_t id)> category_name;
  // A watch folder's name by id; "" when none has it.
  std::function<std::string(const std::string& id)> watcher_folder_name;
};

class SearchFormModel {
 public:
  SearchFormModel(plat::Dialogs& dialogs, const plat::Locale& locale, std::array<HistoryList*, 3> histories);

  // ---- values ---------------------------------------------------------------
  const std::string& Text(FormText field) const { return texts_[Index(field)]; }
  bool Checked(FormCheck box) const { return checks_[Index(box)]; }
  int Chosen(FormList list) const { return lists_[Index(list)]; }
  plat::TDateTime EndTimeFrom() const { return end_from_; }
  plat::TDateTime EndTimeTo() const { return end_to_; }
  const TWatcherItem& WatcherCat() const { return watcher_cat_; }
  const std::vector<CategoryChoice>& Categories() const { return categories_; }
  // The entries of a fixed list (the category list included).
  std::vector<std::string> Entries(FormList list) const;

  bool DatesEnabled() const;
  bool CountryEnabled() const;

  // ---- changes (the change handlers) ----------------------------------------
  void Edit(FormText field, const std::string& text);
  void Check(FormCheck box, bool checked);
  void Choose(FormList list, int index);
  void SetEndTimeFrom(plat::TDateTime value);
  void SetEndTimeTo(plat::TDateTime value);
  void SetWatcherCat(const TWatcherItem& item);
  void ClearWatcherCat();  // Ctrl+X
  void SetCategories(std::vector<CategoryChoice> categories);
  // The category dialog's OK: selects the entry carrying the id, or
  // appends ".../" + name carrying it and selects that; the form counts as
  // changed either way.
  void ChooseCategory(int32_t id, const std::string& name);

  // ---- history lists ----------------------------------------------------------
  std::vector<std::string> DropDown(HistoryBox box) const;
  void ListPopup(HistoryBox box);
  // The list closed with entry `index` chosen; the last entry asks whether
  // to empty the history.
  void ListCloseUp(HistoryBox box, int index);
  void RecordHistories();

  // ---- keystroke filters ----------------------------------------------------------
  // True when the key may reach the field holding `text` (Backspace is 8,
  // Ctrl+C/V/X are 3, 22, 24).
  bool AcceptKey(FormText field, char32_t key) const;

  // ---- form check and conversions ------------------------------------------------
  // Trims the search text and the seller first; nullopt when the form passes.
  std::optional<FormError> Validate(plat::TDateTime now);
  void FormToSearch(TSearch& search) const;
  void SearchToForm(const TSearch& search, const SearchFormLookups& lookups);
  void Clear(const SearchFormLookups& lookups) { SearchToForm(TSearch{}, lookups); }
  // The seller boxes' texts stored in the settings, set at start as the
  // boxes' change handlers would take them; the form still counts as
  // unchanged.
  void SetStoredSellerTexts(const std::string& seller, const std::string& exclude_seller);

  std::string FSearchFormTemplateId;
  bool FSearchFormModified = false;
  std::string FLastCbxSearchText;

  // Runs after every change, for the widgets to follow.
  std::function<void()> OnChanged;
  // SearchToForm's first step: runs when the form was changed and belongs
  // to a template, so that the template part can offer to save it.
  std::function<void()> SaveChangedTemplate;

 private:
  template <class E>
  static size_t Index(E e) {
    return static_cast<size_t>(e);
  }
  void PropertiesChange();
  void Changed() {
    if (OnChanged) OnChanged();
  }
  std::optional<double> Price(FormText field) const;
  HistoryList& History(HistoryBox box) const { return *histories_[Index(box)]; }
  std::string& BoxText(HistoryBox box);
  void SelectCategory(const std::string& id, const SearchFormLookups& lookups);

  plat::Dialogs& dialogs_;
  const plat::Locale& locale_;
  std::array<HistoryList*, 3> histories_;
  std::array<std::string, static_cast<size_t>(FormText::Count)> texts_{};
  std::array<bool, static_cast<size_t>(FormCheck::Count)> checks_{};
  std::array<int, static_cast<size_t>(FormList::Count)> lists_{};
  plat::TDateTime end_from_ = -700000, end_to_ = -700000;
  TWatcherItem watcher_cat_;
  std::vector<CategoryChoice> categories_{{"Alle", 0}};
  bool modified_before_popup_ = false;
};

}  // namespace hammerlook
