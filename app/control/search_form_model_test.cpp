// The search form without widgets: the form check, the couplings, the
// modified flag, the history lists, the keystroke filters and the
// conversions to and from a TSearch.
#include "app/control/search_form_model.h"

#include <gtest/gtest.h>

#include "app/control/template_record.h"
#include "app/core/search_lists.h"
#include "testkit/fake_dialogs.h"

namespace hammerlook {
namespace {

// Fixture that owns what the form works on: the dialogs, the German locale and one history list
// per box. The lists are passed in the order search text, seller, excluded sellers, because the
// model picks one by its HistoryBox value; swapping two would file texts under the wrong box.
class SearchFormTest : public ::testing::Test {
 protected:
  SearchFormTest() : form_(dialogs_, locale_, {&search_, &seller_, &exclude_}) {
    form_.SetCategories({{"Alle", 0}, {"Auto", 9800}, {"Bücher", 267}});
  }
  // Look-ups that know a single category id and a single folder id. Anything else yields nullopt
  // or "", which lets a test reach the paths for unknown ids.
  SearchFormLookups Lookups() {
    return {[](int32_t id) -> std::optional<std::string> {
              if (id == 4711) return "Rennräder";
              return std::nullopt;
            },
            [](const std::string& id) { return id == "{F}" ? std::string("Fahrräder") : std::string(); }};
  }

  // form_ has to stay the last member. Members are built in declaration order, and the form is
  // handed references and pointers to the four above it, which must also outlive it.
  testkit::FakeDialogs dialogs_;
  plat::GermanLocale locale_;
  HistoryList search_, seller_, exclude_;
  SearchFormModel form_;
};

TEST_F(SearchFormTest, TheFormCheckNamesTheFirstProblem) {
  // A fixed clock handed to Validate. The whole part counts days and .5 is noon, so now - 1 is
  // noon of the day before and the outcome doesn't depend on when the test runs.
  const plat::TDateTime now = 46000.5;
  struct Case {
    const char* name;
    std::function<void(SearchFormModel&)> fill;
    std::optional<FormError> error;
  };
  const FormError range_from{"Ungültiger Zeitbereich", "Der Beginn (Von) des Zeitbereichs muss in der Zukunft liegen.",
                             "EdtEndTimeFrom"};
  // Shared by two cases: whichever half of the pair is missing, the message and the focused
  // control are the same.
  const FormError plz_radius{"Fehlende PLZ oder Umkreis",
                             "Für eine Umkreissuche müssen Sie Postleitzahl und Umkreis eingeben.", "EdtMaxDistance"};
  const Case cases[] = {
      {"nothing", [](SearchFormModel&) {},
       FormError{"Ungenügende Eingabeparameter",
                 "Um eine Suche durchzuführen muss ein Suchbegriff, ein Verkäufername oder eine Kategorie eingeben "
                 "bzw. ausgewählt werden.",
                 "CbxSearchText"}},
      {"blanks only", [](SearchFormModel& f) { f.Edit(FormText::SearchText, "   "); },
       FormError{"Ungenügende Eingabeparameter",
                 "Um eine Suche durchzuführen muss ein Suchbegriff, ein Verkäufername oder eine Kategorie eingeben "
                 "bzw. ausgewählt werden.",
                 "CbxSearchText"}},
      {"a seller alone", [](SearchFormModel& f) { f.Edit(FormText::Seller, "anna"); }, std::nullopt},
      {"a category alone", [](SearchFormModel& f) { f.Choose(FormList::Category, 1); }, std::nullopt},
      {"start in the past",
       [&](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         // Entry 15 of the end-time list is the one that switches the two dates on; without it the
         // past start below would not count.
         f.Choose(FormList::EndDate, 15);
         f.SetEndTimeFrom(now - 1);
       },
       range_from},
      {"a past start outside Zeitbereich",
       [&](SearchFormModel& f) {
         // Same past start as in the case before, but entry 15 isn't chosen. The dates are then
         // disabled and the check passes over them.
         f.Edit(FormText::SearchText, "Rad");
         f.SetEndTimeFrom(now - 1);
       },
       std::nullopt},
      {"end in the past",
       [&](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         // The start is left untouched here, and the check must not report it as lying in the past
         // but go on to the end.
         f.Choose(FormList::EndDate, 15);
         f.SetEndTimeTo(now - 1);
       },
       FormError{"Ungültiger Zeitbereich", "Das Ende (Bis) des Zeitbereichs muss in der Zukunft liegen.", "EdtEndTimeTo"}},
      {"end before start",
       [&](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         f.Choose(FormList::EndDate, 15);
         // Both dates lie in the future, so the two rules about the past are met and just the
         // order of the dates is wrong.
         f.SetEndTimeFrom(now + 2);
         f.SetEndTimeTo(now + 1);
       },
       FormError{"Ungültiger Zeitbereich", "Das Ende des Zeitbereichs (Bis) darf nicht vor dem Anfang (Von) liegen.",
                 "EdtEndTimeFrom"}},
      {"price with a point",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         f.Edit(FormText::PriceMin, "10.50");
       },
       FormError{"Ungültiger Mindestpreis", "Bitte geben Sie einen gültigen Mindespreis ein.", "EdtPriceMin"}},
      {"price with a comma",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         f.Edit(FormText::PriceMin, "10,50");
       },
       std::nullopt},
      {"pasted letters in the maximum",
       [](SearchFormModel& f) {
         // Edit takes a text as it is; the keystroke filter is a separate call. Letters that were
         // pasted therefore get as far as the form check, which has to catch them.
         f.Edit(FormText::SearchText, "Rad");
         f.Edit(FormText::PriceMax, "zehn");
       },
       FormError{"Ungültiger Maximalpreis", "Bitte geben Sie einen gültigen Maximalpreis ein.", "EdtPriceMax"}},
      {"minimum above maximum",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         // Each price is valid by itself, so the check gets as far as comparing them: 20 > 10
         // fails, and the focus goes to the minimum.
         f.Edit(FormText::PriceMin, "20");
         f.Edit(FormText::PriceMax, "10");
       },
       FormError{"Ungültiger Preisbereich", "Der Mindestpreis muss kleiner oder gleich dem Maximalpreis sein.",
                 "EdtPriceMin"}},
      {"four-digit PLZ",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         // Four digits are one too few. The radius is filled in so that the missing-pair rule
         // can't be what fails.
         f.Edit(FormText::PostalCode, "1234");
         f.Edit(FormText::MaxDistance, "10");
       },
       FormError{"Ungültige Postleitzahl", "Bitte geben Sie eine gültige Postleitzahl ein.", "EdtPostalCode"}},
      {"pasted letters in the PLZ",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         // Five characters long, so a length test alone would let it through. The radius is
         // missing too, yet the malformed postal code is reported ahead of that.
         f.Edit(FormText::PostalCode, "1a345");
       },
       FormError{"Ungültige Postleitzahl", "Bitte geben Sie eine gültige Postleitzahl ein.", "EdtPostalCode"}},
      {"radius no number",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         f.Edit(FormText::PostalCode, "12345");
         // The radius is present but no number, which gives its own message and not the one for a
         // missing radius.
         f.Edit(FormText::MaxDistance, "x");
       },
       FormError{"Ungültiger Umkreiseingabe", "Bitte geben Sie einen gültigen Wert für den Umkreis ein.",
                 "EdtMaxDistance"}},
      {"PLZ without radius",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         f.Edit(FormText::PostalCode, "12345");
       },
       plz_radius},
      {"radius without PLZ",
       [](SearchFormModel& f) {
         f.Edit(FormText::SearchText, "Rad");
         // An empty postal code counts as missing, not as malformed, so the pair message is
         // expected here.
         f.Edit(FormText::MaxDistance, "10");
       },
       plz_radius},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new form for each case, so no text, date or list choice from an earlier case can cause or
    // hide an error.
    SearchFormModel form(dialogs_, locale_, {&search_, &seller_, &exclude_});
    form.SetCategories({{"Alle", 0}, {"Auto", 9800}});
    c.fill(form);
    // Compares title, text and control together; nullopt stands for a form that passes.
    EXPECT_EQ(form.Validate(now), c.error);
  }
}

TEST_F(SearchFormTest, CouplingsAndTheModifiedFlag) {
  form_.Edit(FormText::Seller, "anna");
  // The two seller boxes exclude each other: text entered in one empties the other, in both
  // directions.
  form_.Edit(FormText::ExcludeSeller, "bert");
  EXPECT_EQ(form_.Text(FormText::Seller), "");
  form_.Edit(FormText::Seller, "carl");
  EXPECT_EQ(form_.Text(FormText::ExcludeSeller), "");
  form_.Check(FormCheck::LocatedIn, true);
  EXPECT_TRUE(form_.CountryEnabled());
  // Ticking one location box unticks the other. The country list stays enabled as long as one of
  // them is ticked and is disabled once neither is.
  form_.Check(FormCheck::AvailableIn, true);
  EXPECT_FALSE(form_.Checked(FormCheck::LocatedIn));
  EXPECT_TRUE(form_.CountryEnabled());
  form_.Check(FormCheck::AvailableIn, false);
  EXPECT_FALSE(form_.CountryEnabled());
  form_.Choose(FormList::EndDate, 15);
  EXPECT_TRUE(form_.DatesEnabled());
  form_.Choose(FormList::EndDate, 3);
  EXPECT_FALSE(form_.DatesEnabled());

  struct Case {
    const char* name;
    std::function<void(SearchFormModel&)> change;
    bool modifies;
  };
  // Changes paired with whether they mark the form as changed. The sentinel text is among those
  // that don't, since it reaches the box as a list entry and not as a search term.
  const Case cases[] = {
      {"site", [](SearchFormModel& f) { f.Choose(FormList::Plattform, 4); }, false},
      {"country", [](SearchFormModel& f) { f.Choose(FormList::Country, 9); }, false},
      {"text", [](SearchFormModel& f) { f.Edit(FormText::SearchText, "x"); }, true},
      {"the sentinel text", [](SearchFormModel& f) { f.Edit(FormText::SearchText, "[EINTRÄGE löschen]"); }, false},
      {"price", [](SearchFormModel& f) { f.Edit(FormText::PriceMin, "1"); }, true},
      {"check box", [](SearchFormModel& f) { f.Check(FormCheck::PayPal, true); }, true},
      {"end-time list", [](SearchFormModel& f) { f.Choose(FormList::EndDate, 2); }, true},
      {"date", [](SearchFormModel& f) { f.SetEndTimeTo(46001); }, true},
      {"watch folder cleared", [](SearchFormModel& f) { f.ClearWatcherCat(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share form_, so it is cleared first. Clear ends with the flag down, and what is
    // read afterwards comes from this one change.
    form_.Clear(Lookups());
    EXPECT_FALSE(form_.FSearchFormModified);
    c.change(form_);
    EXPECT_EQ(form_.FSearchFormModified, c.modifies);
  }
}

TEST_F(SearchFormTest, HistoriesMoveEntriesToTheTopAndTheSentinelAsks) {
  search_.SetEntries({"Rad", "Auto"});
  // Differs from the stored "Auto" in case only. Recording treats both as one entry: the old one
  // goes and the new spelling is put on top, giving "auto", "Rad". The empty exclude box adds
  // nothing.
  form_.Edit(FormText::SearchText, "auto");
  form_.Edit(FormText::Seller, "anna");
  form_.RecordHistories();
  EXPECT_EQ(search_.Entries(), (std::vector<std::string>{"auto", "Rad"}));
  EXPECT_EQ(seller_.Entries(), std::vector<std::string>{"anna"});
  EXPECT_TRUE(exclude_.Entries().empty());
  // No has to come first: it keeps both entries, which the Yes round then needs in order to show
  // that they are deleted.
  for (auto answer : {plat::MessageResult::No, plat::MessageResult::Yes}) {
    form_.FSearchFormModified = false;
    // The calls follow a real selection: the list opens, the chosen entry lands in the box as an
    // edit, then the list closes. Afterwards the box must hold "auto" again and the flag must be
    // as it was before opening.
    form_.ListPopup(HistoryBox::SearchText);
    form_.Edit(FormText::SearchText, kClearHistoryEntry);
    // Queued ahead of ListCloseUp, which asks the question during the call.
    dialogs_.QueueMessage(answer);
    // With two history entries at 0 and 1, index 2 is the sentinel behind them.
    form_.ListCloseUp(HistoryBox::SearchText, 2);
    EXPECT_EQ(form_.Text(FormText::SearchText), "auto");
    EXPECT_FALSE(form_.FSearchFormModified);
    EXPECT_EQ(search_.Entries().size(), answer == plat::MessageResult::Yes ? 0u : 2u);
  }
  EXPECT_EQ(dialogs_.Log()[0], "Message(Confirmation|Historie löschen?|Sollen wirklich alle Einträge der Historie "
                               "gelöscht werden?|YesNo)");
  // Even an emptied history still offers the sentinel.
  EXPECT_EQ(form_.DropDown(HistoryBox::SearchText), std::vector<std::string>{kClearHistoryEntry});
}

TEST_F(SearchFormTest, KeystrokeFilters) {
  EXPECT_TRUE(form_.AcceptKey(FormText::PostalCode, U'7'));
  EXPECT_FALSE(form_.AcceptKey(FormText::PostalCode, U'a'));
  EXPECT_FALSE(form_.AcceptKey(FormText::PostalCode, U','));
  EXPECT_TRUE(form_.AcceptKey(FormText::PostalCode, 22));  // Ctrl+V
  EXPECT_TRUE(form_.AcceptKey(FormText::PriceMin, U','));
  EXPECT_FALSE(form_.AcceptKey(FormText::PriceMin, U'.'));
  // AcceptKey looks at the text the field already holds: "10,5" has its comma, so another is
  // refused, while the still empty maximum accepts one.
  form_.Edit(FormText::PriceMin, "10,5");
  EXPECT_FALSE(form_.AcceptKey(FormText::PriceMin, U','));  // a second comma
  EXPECT_TRUE(form_.AcceptKey(FormText::PriceMax, U','));
  EXPECT_TRUE(form_.AcceptKey(FormText::PriceMin, 8));
}

TEST_F(SearchFormTest, FormAndSearchRoundTrip) {
  TSearch s;
  s.Id = "{T}";
  s.Query = "Rad";
  s.Tippfehler = s.InDescription = s.PayPal = s.FreeShipping = s.LocalPickUpOnly = s.SellerTopRated = true;
  s.Country = "Schweiz (CH)";
  s.ItemLocation = ilLocatedIn;
  s.Plattform = "EBAY-ENCA";
  s.ItemType = itAllFixedPriceItemTypes;
  s.SellerType = stPrivate;
  s.ItemCondition = icNew;
  s.BidRange = 4;
  // Entry 15 again, so that the two dates below belong to the search.
  s.EndDate = 15;
  s.EndTimeFrom = 46100.5;
  s.EndTimeTo = 46101.5;
  s.MinPrice = 10.5;
  s.MaxPrice = 99;
  s.PostalCode = "10115";
  s.MaxDistance = 20;
  // This id is in the fixture's category list. The look-up doesn't know it, so the entry must be
  // found in the list itself.
  s.CategoryId = "267";
  s.Category = "Bücher";
  s.Seller = "anna;bert";
  s.MinFeedbackScore = "10";
  s.MinQuantity = "3";
  s.WatcherCatId = "{F}";
  // Raised beforehand to show that loading a search lowers it.
  form_.FSearchFormModified = true;
  form_.SearchToForm(s, Lookups());
  EXPECT_FALSE(form_.FSearchFormModified);
  // 10.5 is written with the locale's comma and without a trailing zero.
  EXPECT_EQ(form_.Text(FormText::PriceMin), "10,5");
  // Checks the text of the selected entry, not its index, so reordering the sites doesn't break
  // the test.
  EXPECT_NE(form_.Entries(FormList::Plattform)[static_cast<size_t>(form_.Chosen(FormList::Plattform))].find("(Kanada)"),
            std::string::npos);
  EXPECT_EQ(form_.WatcherCat().Txt, "Fahrräder");
  TSearch back;
  form_.FormToSearch(back);
  EXPECT_EQ(back, s);
  // An empty form: no prices (-1), no location, the first site.
  form_.Clear(Lookups());
  TSearch empty;
  form_.FormToSearch(empty);
  EXPECT_EQ(empty.MinPrice, -1);
  EXPECT_EQ(empty.Plattform, "EBAY-DE");
  EXPECT_EQ(empty.ItemLocation, ilNone);
  EXPECT_EQ(empty.EndTimeFrom, kNoDate);
}

TEST_F(SearchFormTest, StoredValuesSelectTheirEntries) {
  TSearch s;
  s.Plattform = "unbekannt";
  // The bytes C2 81 are the control character U+0081, sitting where the ü belongs. A country
  // stored this way must still select the properly spelled entry.
  s.Country = "Elfenbeink\xC2\x81ste (CI)";
  // Like the unknown site and the bid range of 40, a value without a list entry falls back to
  // entry 0.
  s.ItemType = static_cast<TItemType>(7);
  s.BidRange = 40;
  s.CategoryId = "4711";
  form_.SearchToForm(s, Lookups());
  EXPECT_EQ(form_.Chosen(FormList::Plattform), 0);
  EXPECT_EQ(form_.Entries(FormList::Country)[static_cast<size_t>(form_.Chosen(FormList::Country))],
            "Elfenbeinküste (CI)");
  EXPECT_EQ(form_.Chosen(FormList::ItemType), 0);
  EXPECT_EQ(form_.Chosen(FormList::BidRange), 0);
  // A third-level category is appended once and selected again later.
  EXPECT_EQ(form_.Categories().back().text, ".../Rennräder");
  // Taken after the first load has appended the entry: three categories plus one make 4, so the
  // second load must select index 3 and add nothing.
  const size_t count = form_.Categories().size();
  form_.SearchToForm(s, Lookups());
  EXPECT_EQ(form_.Categories().size(), count);
  EXPECT_EQ(form_.Chosen(FormList::Category), static_cast<int>(count - 1));
  TSearch back;
  form_.FormToSearch(back);
  // The ".../" belongs to the list entry alone; the search gets the bare name back.
  EXPECT_EQ(back.Category, "Rennräder");
  EXPECT_EQ(back.CategoryId, "4711");
  // Neither the list nor the look-up knows this id, so the selection returns to "Alle".
  s.CategoryId = "999";
  form_.SearchToForm(s, Lookups());
  EXPECT_EQ(form_.Chosen(FormList::Category), 0);
}

}  // namespace
}  // namespace hammerlook
