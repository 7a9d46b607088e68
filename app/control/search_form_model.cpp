/*
 * Holds the state of the search form without any widgets: texts, check boxes, list positions,
 * dates and the chosen watch folder, in arrays indexed by enum. User input enters through Edit,
 * Check, Choose and the setters, which apply the couplings between fields, mark the form as
 * modified and report the change. Validate checks the input before a search, and FormToSearch
 * turns it into a TSearch. SearchToForm goes the other way, writes the fields directly and ends
 * with an unmodified form. List choices are positions, so the entry tables and the enums they are
 * cast to must keep the same order.
 */
#include "app/control/search_form_model.h"

#include <algorithm>

#include "app/control/template_record.h"
#include "app/core/search_lists.h"
#include "platform/rtl/number_text.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

using plat::SameText;

// Cuts control characters as well as blanks. The cast matters where char is signed: without it the
// bytes of an umlaut would be negative and be cut too. For " Uhr " first is 1 and last is 4,
// giving "Uhr"; a text of blanks ends with first equal to last and gives an empty text.
std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

bool IsInteger(const std::string& text) {
  int32_t value = 0;
  return plat::TryTextToInt(text, value);
}

std::vector<std::string> Copy(std::span<const char* const> entries) { return {entries.begin(), entries.end()}; }

// The codes a keyboard sends for Ctrl plus a letter are the letter's place in the alphabet: C is
// 3, V is 22, X is 24.
constexpr char32_t kBackspace = 8, kCopy = 3, kPaste = 22, kCut = 24;
constexpr const char* kTimeRangeTitle = "Ungültiger Zeitbereich";

}  // namespace

SearchFormModel::SearchFormModel(plat::Dialogs& dialogs, const plat::Locale& locale,
                                 std::array<HistoryList*, 3> histories)
    : dialogs_(dialogs), locale_(locale), histories_(histories) {}

// The positions in these lists are what Choose stores. The categories are the one list that
// changes at run time.
std::vector<std::string> SearchFormModel::Entries(FormList list) const {
  switch (list) {
    case FormList::Plattform: {
      std::vector<std::string> out;
      for (const SiteEntry& site : Sites()) out.push_back(SiteText(site));
      return out;
    }
    case FormList::Category: {
      std::vector<std::string> out;
      for (const CategoryChoice& c : categories_) out.push_back(c.text);
      return out;
    }
    case FormList::ItemCondition: return Copy(ItemConditionEntries());
    case FormList::ItemType: return Copy(ItemTypeEntries());
    case FormList::BidRange: return Copy(BidRangeEntries());
    case FormList::EndDate: return Copy(EndDateEntries());
    case FormList::Country: return Copy(Countries());
    case FormList::SellerBusinessType: return Copy(SellerTypeEntries());
    // Count is the number of lists, not a list, and yields no entries.
    case FormList::Count: break;
  }
  return {};
}

bool SearchFormModel::DatesEnabled() const { return Chosen(FormList::EndDate) == kEndDateTimeRange; }

bool SearchFormModel::CountryEnabled() const {
  return Checked(FormCheck::LocatedIn) || Checked(FormCheck::AvailableIn);
}

// CbxSearchTextPropertiesChange.
void SearchFormModel::PropertiesChange() {
  // While the search box holds the entry that clears the history, no change counts as an edit,
  // whichever field reported it. Otherwise merely picking that entry would mark the template as
  // changed.
  if (!SameText(Text(FormText::SearchText), kClearHistoryEntry)) FSearchFormModified = true;
}

void SearchFormModel::Edit(FormText field, const std::string& text) {
  texts_[Index(field)] = text;
  // A search names a seller or excludes one, not both, so filling one field empties the other.
  // Emptying a field leaves its partner alone.
  if (field == FormText::Seller && !text.empty()) texts_[Index(FormText::ExcludeSeller)].clear();
  if (field == FormText::ExcludeSeller && !text.empty()) texts_[Index(FormText::Seller)].clear();
  PropertiesChange();
  Changed();
}

void SearchFormModel::SetStoredSellerTexts(const std::string& seller, const std::string& exclude_seller) {
  // Edit is used for its coupling but also marks the form as modified, so the flag is put back
  // afterwards. When both texts are given, the excluded seller is set last and wins, leaving
  // Seller empty.
  const bool modified = FSearchFormModified;
  if (!seller.empty()) Edit(FormText::Seller, seller);
  if (!exclude_seller.empty()) Edit(FormText::ExcludeSeller, exclude_seller);
  FSearchFormModified = modified;
  Changed();
}

void SearchFormModel::Check(FormCheck box, bool checked) {
  checks_[Index(box)] = checked;
  // The two location boxes exclude each other, yet both may be off; FormToSearch relies on at most
  // one being set.
  if (box == FormCheck::LocatedIn && checked) checks_[Index(FormCheck::AvailableIn)] = false;
  if (box == FormCheck::AvailableIn && checked) checks_[Index(FormCheck::LocatedIn)] = false;
  PropertiesChange();
  Changed();
}

void SearchFormModel::Choose(FormList list, int index) {
  const int count = static_cast<int>(list == FormList::Category ? categories_.size() : Entries(list).size());
  // An index outside the list, such as -1 for no choice, falls back to entry 0. Stored positions
  // thus stay usable as indexes in FormToSearch.
  lists_[Index(list)] = index >= 0 && index < count ? index : 0;
  // The site and the country have no change handler.
  if (list != FormList::Plattform && list != FormList::Country) PropertiesChange();
  Changed();
}

void SearchFormModel::SetEndTimeFrom(plat::TDateTime value) {
  end_from_ = value;
  PropertiesChange();
  Changed();
}

void SearchFormModel::SetEndTimeTo(plat::TDateTime value) {
  end_to_ = value;
  PropertiesChange();
  Changed();
}

void SearchFormModel::SetWatcherCat(const TWatcherItem& item) {
  watcher_cat_ = item;
  PropertiesChange();
  Changed();
}

// Clearing goes through the setter, so it counts as an edit like choosing a folder.
void SearchFormModel::ClearWatcherCat() { SetWatcherCat({}); }

void SearchFormModel::SetCategories(std::vector<CategoryChoice> categories) {
  // Entry 0 must exist and mean no restriction: position 0 is the fallback elsewhere, and
  // FormToSearch reads the chosen entry without testing for an empty list. The old position is
  // reset because it may point to another category in the new list. Neither step counts as an
  // edit.
  if (categories.empty()) categories = {{"Alle", 0}};
  categories_ = std::move(categories);
  lists_[Index(FormList::Category)] = 0;
  Changed();
}

void SearchFormModel::ChooseCategory(int32_t id, const std::string& name) {
  int index = -1;
  // Takes the first entry with this id, entry 0 included, so id 0 can choose "Alle" again.
  for (size_t i = 0; i < categories_.size() && index < 0; ++i) {
    if (categories_[i].id == id) index = static_cast<int>(i);
  }
  if (index < 0) {
    // A category outside the loaded list is appended with a ".../" prefix, which FormToSearch cuts
    // off again. It stays until SetCategories replaces the list.
    categories_.push_back({".../" + name, id});
    index = static_cast<int>(categories_.size() - 1);
  }
  Choose(FormList::Category, index);
}

// ---- history lists ------------------------------------------------------------------

std::string& SearchFormModel::BoxText(HistoryBox box) {
  // Indexed by HistoryBox, so the order here must follow the order of its enumerators.
  static constexpr FormText kFields[] = {FormText::SearchText, FormText::Seller, FormText::ExcludeSeller};
  return texts_[Index(kFields[Index(box)])];
}

std::vector<std::string> SearchFormModel::DropDown(HistoryBox box) const { return History(box).DropDown(); }

void SearchFormModel::ListPopup(HistoryBox box) {
  // Remembers the text and the modified flag before a choice in the list can overwrite them.
  // ListCloseUp restores both, so this call has to come first and for the same box.
  FLastCbxSearchText = BoxText(box);
  modified_before_popup_ = FSearchFormModified;
}

void SearchFormModel::ListCloseUp(HistoryBox box, int index) {
  HistoryList& history = History(box);
  // The clearing entry stands right behind the stored ones: with 3 entries, positions 0 to 2 are
  // history and 3 is the sentinel.
  if (index != static_cast<int>(history.Entries().size())) return;  // not the sentinel
  const plat::MessageResult answer =
      dialogs_.Message(plat::MessageKind::Confirmation, "Historie löschen?",
                       "Sollen wirklich alle Einträge der Historie gelöscht werden?", plat::MessageButtons::YesNo);
  if (answer == plat::MessageResult::Yes) history.SetEntries({});
  // Restored after Yes and No alike, since picking the sentinel has put its label into the box.
  // The flag goes back as well, because clearing the history does not change the template.
  BoxText(box) = FLastCbxSearchText;
  FSearchFormModified = modified_before_popup_;
  Changed();
}

void SearchFormModel::RecordHistories() {
  for (HistoryBox box : {HistoryBox::SearchText, HistoryBox::Seller, HistoryBox::ExcludeSeller}) {
    const std::string text = BoxText(box);
    if (text.empty()) continue;
    std::vector<std::string> entries = History(box).Entries();
    // Removing equal entries before inserting moves a repeated text to the front instead of
    // listing it twice: "Uhr, Ring" with "Ring" in the box becomes "Ring, Uhr".
    std::erase_if(entries, [&](const std::string& e) { return SameText(e, text); });
    entries.insert(entries.begin(), text);
    History(box).SetEntries(std::move(entries));
  }
  Changed();
}

// ---- keystroke filters -----------------------------------------------------------------

bool SearchFormModel::AcceptKey(FormText field, char32_t key) const {
  // Editing keys have to pass in the filtered fields too, or the user could neither delete nor
  // paste. Pasted text is not looked at here, which is why Validate parses the fields again.
  const bool control = key == kBackspace || key == kCopy || key == kPaste || key == kCut;
  const bool digit = key >= U'0' && key <= U'9';
  if (field == FormText::PostalCode) return control || digit;
  if (field == FormText::PriceMin || field == FormText::PriceMax) {
    if (control || digit) return true;
    const char sep = locale_.DecimalSeparator();
    // One separator per price, and only the locale's own: with a comma, "12" accepts it and "12,5"
    // refuses another.
    return key == static_cast<unsigned char>(sep) && Text(field).find(sep) == std::string::npos;
  }
  return true;
}

// ---- form check ---------------------------------------------------------------------------

std::optional<double> SearchFormModel::Price(FormText field) const {
  plat::Extended value = 0;
  // Only the result tells a bad text from a number. Callers test for an empty field themselves,
  // since that means no limit rather than an error.
  if (!plat::TryTextToFloat(Text(field), locale_.DecimalSeparator(), value)) return std::nullopt;
  return static_cast<double>(value);
}

// Returns the first failure with the name of the field to focus, so the order of the checks
// decides what the user sees. It also changes the form: search text and seller are trimmed first,
// so that blanks do not pass as input.
std::optional<FormError> SearchFormModel::Validate(plat::TDateTime now) {
  texts_[Index(FormText::SearchText)] = Trim(Text(FormText::SearchText));
  texts_[Index(FormText::Seller)] = Trim(Text(FormText::Seller));
  const bool range = DatesEnabled();
  // Category position 0 is the unrestricted entry and does not count as a criterion.
  if (Text(FormText::SearchText).empty() && Text(FormText::Seller).empty() && Chosen(FormList::Category) == 0) {
    return FormError{"Ungenügende Eingabeparameter",
                     "Um eine Suche durchzuführen muss ein Suchbegriff, ein Verkäufername oder eine Kategorie "
                     "eingeben bzw. ausgewählt werden.",
                     "CbxSearchText"};
  }
  // Dates matter only while the time range is chosen, and a value not above 0 counts as not set.
  // Either end may therefore be left open.
  if (range && end_from_ > 0 && now > end_from_) {
    return FormError{kTimeRangeTitle, "Der Beginn (Von) des Zeitbereichs muss in der Zukunft liegen.", "EdtEndTimeFrom"};
  }
  if (range && end_to_ > 0 && now > end_to_) {
    return FormError{kTimeRangeTitle, "Das Ende (Bis) des Zeitbereichs muss in der Zukunft liegen.", "EdtEndTimeTo"};
  }
  // Equal times pass; only an end before the start is refused.
  if (range && end_from_ > 0 && end_to_ > 0 && end_to_ < end_from_) {
    return FormError{kTimeRangeTitle, "Das Ende des Zeitbereichs (Bis) darf nicht vor dem Anfang (Von) liegen.",
                     "EdtEndTimeFrom"};
  }
  const auto min = Price(FormText::PriceMin), max = Price(FormText::PriceMax);
  if (!Text(FormText::PriceMin).empty() && !min) {
    return FormError{"Ungültiger Mindestpreis", "Bitte geben Sie einen gültigen Mindespreis ein.", "EdtPriceMin"};
  }
  if (!Text(FormText::PriceMax).empty() && !max) {
    return FormError{"Ungültiger Maximalpreis", "Bitte geben Sie einen gültigen Maximalpreis ein.", "EdtPriceMax"};
  }
  // Compared only when both limits are given, and equal limits pass: 10 to 10 is a range, 10 to 5
  // is not.
  if (min && max && *min > *max) {
    return FormError{"Ungültiger Preisbereich", "Der Mindestpreis muss kleiner oder gleich dem Maximalpreis sein.",
                     "EdtPriceMin"};
  }
  const std::string& plz = Text(FormText::PostalCode);
  // The length is tested on the text because a leading zero would be lost in the number: "01067"
  // passes, "1067" does not.
  if (!plz.empty() && (plz.size() != 5 || !IsInteger(plz))) {
    return FormError{"Ungültige Postleitzahl", "Bitte geben Sie eine gültige Postleitzahl ein.", "EdtPostalCode"};
  }
  const std::string& radius = Text(FormText::MaxDistance);
  if (!radius.empty() && !IsInteger(radius)) {
    return FormError{"Ungültiger Umkreiseingabe", "Bitte geben Sie einen gültigen Wert für den Umkreis ein.",
                     "EdtMaxDistance"};
  }
  // True when exactly one of the two is filled; both empty means no distance search.
  if (plz.empty() != radius.empty()) {
    return FormError{"Fehlende PLZ oder Umkreis", "Für eine Umkreissuche müssen Sie Postleitzahl und Umkreis eingeben.",
                     "EdtMaxDistance"};
  }
  return std::nullopt;
}

// ---- conversions ------------------------------------------------------------------------------

void SearchFormModel::FormToSearch(TSearch& s) const {
  // Country, category, feedback score and quantity are written only under a condition. Otherwise
  // they keep what s brought along, so the caller's starting values matter.
  s.Id = FSearchFormTemplateId;
  s.Query = Text(FormText::SearchText);
  s.Tippfehler = Checked(FormCheck::Tippfehler);
  if (CountryEnabled()) {
    s.Country = Countries()[static_cast<size_t>(Chosen(FormList::Country))];
    s.ItemLocation = Checked(FormCheck::LocatedIn) ? ilLocatedIn : ilAvailableIn;
  } else {
    s.ItemLocation = ilNone;
  }
  s.InDescription = Checked(FormCheck::IncludeDescription);
  s.PayPal = Checked(FormCheck::PayPal);
  s.LocalPickUpOnly = Checked(FormCheck::LocalPickUpOnly);
  // The position becomes the enum value directly, so reordering the entries would silently change
  // the meaning of a choice.
  s.ItemType = static_cast<TItemType>(Chosen(FormList::ItemType));
  s.SellerType = static_cast<TSellerType>(Chosen(FormList::SellerBusinessType));
  s.ItemCondition = static_cast<TItemConditionType>(Chosen(FormList::ItemCondition));
  s.BidRange = Chosen(FormList::BidRange);
  s.EndDate = Chosen(FormList::EndDate);
  s.EndTimeFrom = end_from_;
  s.EndTimeTo = end_to_;
  // An empty field gives -1 for no limit, while an unreadable one gives 0. SearchToForm shows
  // neither, because it fills the field only for prices above 0.
  s.MinPrice = Text(FormText::PriceMin).empty() ? -1 : Price(FormText::PriceMin).value_or(0);
  s.MaxPrice = Text(FormText::PriceMax).empty() ? -1 : Price(FormText::PriceMax).value_or(0);
  s.FreeShipping = Checked(FormCheck::FreeShipping);
  s.PostalCode = Text(FormText::PostalCode);
  int32_t radius = 0;
  s.MaxDistance = plat::TryTextToInt(Text(FormText::MaxDistance), radius) ? radius : 0;
  const CategoryChoice& category = categories_[static_cast<size_t>(Chosen(FormList::Category))];
  if (Chosen(FormList::Category) > 0) {
    s.CategoryId = std::to_string(category.id);
    // Cuts the 4 characters of the prefix added for appended categories: ".../Uhren" is stored as
    // "Uhren".
    s.Category = category.text.starts_with(".../") ? category.text.substr(4) : category.text;
  }
  s.Seller = Trim(Text(FormText::Seller));
  s.SellerExclude = Trim(Text(FormText::ExcludeSeller));
  s.SellerTopRated = Checked(FormCheck::TopRatedSellerOnly);
  int32_t number = 0;
  const std::string& score = Text(FormText::FeedbackScoreMin);
  // The number is parsed only as a test; the text itself is stored. -1 is treated like an empty
  // field.
  if (plat::TryTextToInt(score, number) && number != -1) s.MinFeedbackScore = score;
  const std::string& quantity = Text(FormText::MinQuantity);
  if (plat::TryTextToInt(quantity, number) && number != -1) s.MinQuantity = quantity;
  s.Plattform = Sites()[static_cast<size_t>(Chosen(FormList::Plattform))].global_id;
  // The folder id is handed on only together with a name. An id whose name could not be looked up
  // is dropped here.
  s.WatcherCatId = watcher_cat_.Txt.empty() ? "" : watcher_cat_.ID;
}

void SearchFormModel::SelectCategory(const std::string& id, const SearchFormLookups& lookups) {
  int32_t number = 0;
  // Set first, so that each early return below leaves the unrestricted entry chosen: for an empty
  // id, one that is not a number, or one the lookup does not know.
  lists_[Index(FormList::Category)] = 0;
  if (id.empty() || !plat::TryTextToInt(id, number)) return;
  // Starts at 1 because entry 0 is already the fallback.
  for (size_t i = 1; i < categories_.size(); ++i) {
    if (categories_[i].id == number) {
      lists_[Index(FormList::Category)] = static_cast<int>(i);
      return;
    }
  }
  const auto name = lookups.category_name ? lookups.category_name(number) : std::nullopt;
  if (!name) return;
  categories_.push_back({".../" + *name, number});
  lists_[Index(FormList::Category)] = static_cast<int>(categories_.size() - 1);
}

void SearchFormModel::SearchToForm(const TSearch& s, const SearchFormLookups& lookups) {
  // Must run before the first assignment: the hook still finds the old template's id and values in
  // the form. A form without a template id has nothing to save into.
  if (SaveChangedTemplate && FSearchFormModified && !FSearchFormTemplateId.empty()) SaveChangedTemplate();
  FSearchFormTemplateId = s.Id;
  texts_[Index(FormText::SearchText)] = s.Query;
  checks_[Index(FormCheck::Tippfehler)] = s.Tippfehler;
  const int country = CountryIndexOf(s.Country);
  lists_[Index(FormList::Country)] = country < 0 ? 0 : country;
  checks_[Index(FormCheck::LocatedIn)] = s.ItemLocation == ilLocatedIn;
  checks_[Index(FormCheck::AvailableIn)] = s.ItemLocation == ilAvailableIn;
  lists_[Index(FormList::Plattform)] = SiteIndexOf(s.Plattform);
  checks_[Index(FormCheck::IncludeDescription)] = s.InDescription;
  checks_[Index(FormCheck::PayPal)] = s.PayPal;
  // Stored values may lie outside today's lists; such a value selects entry 0, so a position never
  // points past its entries.
  const auto clamp = [](int value, size_t count) { return value >= 0 && value < static_cast<int>(count) ? value : 0; };
  lists_[Index(FormList::ItemType)] = clamp(s.ItemType, ItemTypeEntries().size());
  lists_[Index(FormList::SellerBusinessType)] = clamp(s.SellerType, SellerTypeEntries().size());
  lists_[Index(FormList::ItemCondition)] = clamp(s.ItemCondition, ItemConditionEntries().size());
  lists_[Index(FormList::BidRange)] = clamp(s.BidRange, BidRangeEntries().size());
  lists_[Index(FormList::EndDate)] = clamp(s.EndDate, EndDateEntries().size());
  // A stored 0 means no date and is turned into the form's own marker.
  end_from_ = s.EndTimeFrom != 0 ? s.EndTimeFrom : kNoDate;
  end_to_ = s.EndTimeTo != 0 ? s.EndTimeTo : kNoDate;
  const char sep = locale_.DecimalSeparator();
  texts_[Index(FormText::PriceMin)] = s.MinPrice > 0 ? plat::FloatToText(s.MinPrice, sep) : "";
  texts_[Index(FormText::PriceMax)] = s.MaxPrice > 0 ? plat::FloatToText(s.MaxPrice, sep) : "";
  checks_[Index(FormCheck::FreeShipping)] = s.FreeShipping;
  checks_[Index(FormCheck::LocalPickUpOnly)] = s.LocalPickUpOnly;
  texts_[Index(FormText::PostalCode)] = s.PostalCode;
  texts_[Index(FormText::MaxDistance)] = s.MaxDistance >= 1 ? std::to_string(s.MaxDistance) : "";
  SelectCategory(s.CategoryId, lookups);
  // The folder is emptied first so that no name of the previous template remains when the new one
  // has no id or no lookup is set.
  watcher_cat_ = {};
  watcher_cat_.ID = s.WatcherCatId;
  if (!s.WatcherCatId.empty() && lookups.watcher_folder_name) watcher_cat_.Txt = lookups.watcher_folder_name(s.WatcherCatId);
  texts_[Index(FormText::FeedbackScoreMin)] = s.MinFeedbackScore;
  texts_[Index(FormText::MinQuantity)] = s.MinQuantity;
  texts_[Index(FormText::Seller)] = s.Seller;
  texts_[Index(FormText::ExcludeSeller)] = s.SellerExclude;
  // The fields were written directly, past the coupling in Edit, so it is applied here: if a
  // template carries both, the excluded seller wins.
  if (!s.SellerExclude.empty()) texts_[Index(FormText::Seller)].clear();  // the seller coupling
  checks_[Index(FormCheck::TopRatedSellerOnly)] = s.SellerTopRated;
  // Cleared after all fields are filled, so the loaded template counts as unmodified until the
  // user's next edit.
  FSearchFormModified = false;
  Changed();
}

}  // namespace hammerlook
