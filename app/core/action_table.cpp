/*
 * Holds the fixed descriptions of the window's actions and gives them out either as a whole or one
 * at a time. Both accessors read the same constant array, so there is no setup and no state that
 * changes at run time. A lookup does not search: the numeric value of an ActionId is used directly
 * as the row index. That makes the row order part of the contract with the enum, and the size
 * check under the array guards only the number of rows.
 */
#include "app/core/action_table.h"

#include "app/core/maker.h"

namespace hammerlook {
namespace {

// Row n must describe the enumerator with value n. Rows that stop after the shortcut take the
// defaults: not checkable, no group, unchecked. "F3", true, 1, true means checkable, in group 1
// and checked at the start. Groups 1 and 2 each have exactly one row checked, while checkable rows
// with group 0 are independent toggles. Shortcuts are not unique: F7, Ctrl+N, Ctrl+B and F2 each
// occur twice, so a shortcut alone does not identify an action. Some captions and hints are empty,
// so code that displays them must cope with that.
constexpr ActionDef kActions[] = {
    {ActionId::ActShowSearchForm, "ActShowSearchForm", "Suchmaske", "Suchmaske anzeigen", "F3", true, 1, true},
    {ActionId::ActShowArticleDetails, "ActShowArticleDetails", "Artikeldetails", "Artikeldetails anzeigen", "F4", true, 1, false},
    {ActionId::ActSearch, "ActSearch", "Suchen", "Suche durchführen", "F7"},
    {ActionId::ActSaveTemplate, "ActSaveTemplate", "Als Vorlage speichern", "Sucheinstellungen als Vorlage speichern", ""},
    {ActionId::ActCancelSearch, "ActCancelSearch", "Abbrechen", "Suche abbrechen", ""},
    {ActionId::ActClearSearchForm, "ActClearSearchForm", "Maske leeren", "Suchmaske leeren", "Ctrl+N"},
    {ActionId::ActRefreshAuctionsResults, "ActRefreshAuctionsResults", "Aktualisieren", "Markierte Artikel aktualisieren und fehlende Daten einlesen", ""},
    {ActionId::ActSaveResultToWatcher, "ActSaveResultToWatcher", "Beobachten", "Auktion beobachten", ""},
    {ActionId::ActOpenAuction, "ActOpenAuction", "Aufrufen", "Markierte(n) Artikel im Webbrowser aufrufen", "Ctrl+B"},
    {ActionId::ActTransmit, "ActTransmit", "Funktionen", "Sonstige Funktionen", ""},
    {ActionId::ActCopyItemId, "ActCopyItemId", "Artikelnummer kopieren", "Artikelnummer in Zwischenablage kopieren", ""},
    {ActionId::ActCopyURL, "ActCopyURL", "Artikel-URL(s) kopieren", "Artikel-URL(s) in Zwischenablage kopieren", ""},
    {ActionId::ActMailURLs, "ActMailURLs", "Artikel-URL(s) mailen", "Artikel-URL(s) per E-Mail versenden", ""},
    {ActionId::ActOpenBewertungen, "ActOpenBewertungen", "Bewertungsprofil", "Bewertungsprofil des Verkäufers aufrufen", ""},
    {ActionId::ActOpenArtikel, "ActOpenArtikel", "Angebote", "Angebotene Artikel des Verkäufers aufrufen", ""},
    {ActionId::ActOpenShop, "ActOpenShop", "Shop", "Shop des Verkäufers aufrufen", ""},
    {ActionId::ActFieldSortResults, "ActFieldSortResults", "Feldauswahl", "Feldauswahl ein-/ausblenden", ""},
    {ActionId::ActFilterRowResult, "ActFilterRowResult", "Filterleiste", "Filterleiste ein-/ausblenden", "", true, 0, false},
    {ActionId::ActGroupPanelResults, "ActGroupPanelResults", "Gruppierung", "Gruppierungsbereich ein-/ausblenden", "", true, 0, false},
    {ActionId::ActDownloadPictures, "ActDownloadPictures", "Bilder", "Bilder anzeigen", "", true, 0, true},
    {ActionId::ActSwitchRowHeight, "ActSwitchRowHeight", "Zeilenhöhe", "Zeilenhöhe verändern", "", true, 0, false},
    {ActionId::ActDeleteTemplates, "ActDeleteTemplates", "Löschen", "Markierte Suchvorlage(n) löschen", ""},
    {ActionId::ActClearSearchFormTemplates, "ActClearSearchFormTemplates", "Maske leeren", "Suchmaske leeren", "Ctrl+N"},
    {ActionId::ActAddTemplatesCat, "ActAddTemplatesCat", "Hinzufügen", "Kategorie hinzufügen", ""},
    {ActionId::ActDeleteTemplatesCat, "ActDeleteTemplatesCat", "Löschen", "Kategorie löschen", ""},
    {ActionId::ActRenameTemplatesCat, "ActRenameTemplatesCat", "Umbenennen", "Kategorie umbenennen", "F2"},
    {ActionId::ActFilterRowTemplates, "ActFilterRowTemplates", "Filterleiste", "Filterleiste ein-/ausblenden", "", true, 0, false},
    {ActionId::ActGroupPanelTemplates, "ActGroupPanelTemplates", "Gruppierung", "Gruppierungsbereich ein-/ausblenden", "", true, 0, false},
    {ActionId::ActRefreshAuctionsWatcher, "ActRefreshAuctionsWatcher", "Aktualisieren", "Markierte Artikel aktualisieren und fehlende Daten einlesen", ""},
    {ActionId::ActCancelRefresh, "ActCancelRefresh", "Abbrechen", "Aktualisierung abbrechen", ""},
    {ActionId::ActAdd, "ActAdd", "Hinzufügen", "Artikel hinzufügen", ""},
    {ActionId::ActOpenAuctionWatcher, "ActOpenAuctionWatcher", "Aufrufen", "Markierte(n) Artikel im Webbrowser aufrufen", "Ctrl+B"},
    {ActionId::ActDeleteWatcher, "ActDeleteWatcher", "Löschen", "Markierte Auktion(en) löschen", ""},
    {ActionId::ActStatistic, "ActStatistic", "Auswertung", "Auswertung", ""},
    {ActionId::ActEditBemerk, "ActEditBemerk", "Notiz", "Notiz bearbeiten", ""},
    {ActionId::ActTransmitWatcher, "ActTransmitWatcher", "Funktionen", "Sonstige Funktionen", ""},
    {ActionId::ActCopyItemIdWatcher, "ActCopyItemIdWatcher", "Artikelnummer kopieren", "Artikelnummer in Zwischenablage kopieren", ""},
    {ActionId::ActCopyUrlWatcher, "ActCopyUrlWatcher", "Artikel-URL(s) kopieren", "Artikel-URL(s) in Zwischenablage kopieren", ""},
    {ActionId::ActMailURLsWatcher, "ActMailURLsWatcher", "Artikel-URL(s) mailen", "Artikel-URL(s) per E-Mail versenden", ""},
    {ActionId::ActAddWatcherCat, "ActAddWatcherCat", "Hinzufügen", "Kategorie hinzufügen", ""},
    {ActionId::ActDeleteWatcherCat, "ActDeleteWatcherCat", "Löschen", "Kategorie löschen", ""},
    {ActionId::ActRenameWatcherCat, "ActRenameWatcherCat", "Umbenennen", "Kategorie umbenennen", "F2"},
    {ActionId::ActOpenBewertungenWatcher, "ActOpenBewertungenWatcher", "Bewertungsprofil", "Bewertungsprofil des Verkäufers aufrufen", ""},
    {ActionId::ActOpenArtikelWatcher, "ActOpenArtikelWatcher", "Angebote", "Angebotene Artikel des Verkäufers aufrufen", ""},
    {ActionId::ActOpenShopWatcher, "ActOpenShopWatcher", "Shop", "Shop des Verkäufers aufrufen", ""},
    {ActionId::ActFilterRowWatcher, "ActFilterRowWatcher", "Filterleiste", "Filterleiste ein-/ausblenden", "", true, 0, false},
    {ActionId::ActGroupPanelWatcher, "ActGroupPanelWatcher", "Gruppierung", "Gruppierungsbereich ein-/ausblenden", "", true, 0, false},
    {ActionId::ActFilterWatcherAll, "ActFilterWatcherAll", "Alle Artikel", "Alle Artikel anzeigen", "", true, 2, true},
    {ActionId::ActFilterWatcherActiveAndNotRefreshed, "ActFilterWatcherActiveAndNotRefreshed", "Aktuelle", "Nur laufende und noch nicht aktualisierte, beendete Artikel anzeigen", "", true, 2, false},
    {ActionId::ActFilterWatcherActive, "ActFilterWatcherActive", "Nur laufende", "Nur laufende Artikel anzeigen", "", true, 2, false},
    {ActionId::ActFilterWatcherExpired, "ActFilterWatcherExpired", "Nur beendete", "Nur beendete Artikel anzeigen", "", true, 2, false},
    {ActionId::ActInfo, "ActInfo", "Info/Einstellungen", "Info/Einstellungen", ""},
    {ActionId::ActHelp, "ActHelp", "Hilfe", "Hilfe aufrufen", ""},
    {ActionId::ActManual, "ActManual", "PDF-Handbuch", "PDF-Handbuch aufrufen", ""},
    {ActionId::ActCheckUpdate, "ActCheckUpdate", "Nach Updates suchen...", "Nach Programmupdates suchen", ""},
    {ActionId::ActHomepage, "ActHomepage", kHomepageCaption, kHomepageHint, ""},
    {ActionId::ActExit, "ActExit", "Schließen", "Programm schließen", ""},
    {ActionId::ActRefreshAuctionsMarked, "ActRefreshAuctionsMarked", "Markierte Artikel", "Markierte Artikel aktualisieren und fehlende Daten einlesen", "F5"},
    {ActionId::ActRefreshAuctionsToRefresh, "ActRefreshAuctionsToRefresh", "Noch zu aktualisierende Artikel", "Noch zu aktualisierende Artikel aktualisieren und fehlende Daten einlesen", ""},
    {ActionId::ActRefreshAuctionsAll, "ActRefreshAuctionsAll", "Alle Artikel", "Alle Artikel aktualisieren und fehlende Daten einlesen", ""},
    {ActionId::ActSaveTemplateCurrentCat, "ActSaveTemplateCurrentCat", "Aktuelle Kategorie", "In aktuelle Kategorie speichern", "Ctrl+S"},
    {ActionId::ActSaveTemplateSelectCat, "ActSaveTemplateSelectCat", "Kategorie auswählen", "In ausgewählte Kategorie speichern", "Ctrl+Alt+S"},
    {ActionId::ActSaveResultVorgabe, "ActSaveResultVorgabe", "Vorgabekategorie", "In Vorgabekategorie speichern", "F8"},
    {ActionId::ActSaveResultCurrentCat, "ActSaveResultCurrentCat", "Aktuelle Kategorie", "In aktuelle Kategorie speichern", "Ctrl+F8"},
    {ActionId::ActSaveResultSelectCat, "ActSaveResultSelectCat", "Kategorie auswählen", "In ausgewählte Kategorie speichern", "Alt+F8"},
    {ActionId::ActSearchCurrent, "ActSearchCurrent", "Aktuelle Suchvorlage", "", "F7"},
    {ActionId::ActSearchSelected, "ActSearchSelected", "Markierte Suchvorlagen", "", ""},
    {ActionId::ActSearchAll, "ActSearchAll", "Alle Suchvorlagen", "", ""},
    {ActionId::ActAddByItemId, "ActAddByItemId", "Artikel-Nr.", "Artikel-Nr. hinzufügen", "F6"},
    {ActionId::ActAddByMail, "ActAddByMail", "eBay-Mail", "Artikel aus eBay-Mail hinzufügen", ""},
    {ActionId::ActSelectCategory, "ActSelectCategory", "", "Erweiterte Kategorieauswahl", ""},
    {ActionId::ActSearchAssistant, "ActSearchAssistant", "", "Suchbegriffs-Assistent aufrufen", ""},
    {ActionId::ActCopyPLZ, "ActCopyPLZ", "", "Postleitzahl aus Info-Dialog einfügen", ""},
};
// Stops the build when an action is added to the enum without a row here, or a row without an
// enumerator. With 73 actions, ActCopyPLZ has value 72 and Count is 73, which must equal the array
// size. Two swapped rows still pass, because the count stays the same; each lookup would then
// return the other action's texts and check settings. When adding an action, insert its row at the
// same position as its enumerator.
static_assert(std::size(kActions) == kActionCount);

}  // namespace

// The span refers to the constant array and copies nothing. The array lives as long as the
// program, so callers may keep the span or pointers to its entries. Walking it visits the actions
// in enum order, and the position of an entry equals the numeric value of its id.
std::span<const ActionDef> ActionTable() { return kActions; }

// Constant-time access by position: ActSearch has value 2 and gives the third row. The id stored
// in the row is not compared with the argument, so a correct answer rests on the matching order.
// There is no range check either: the id must be a real action, since Count or a cast from an
// outside number would index past the end. The returned reference stays valid for the whole run.
const ActionDef& Action(ActionId id) { return kActions[static_cast<size_t>(id)]; }

}  // namespace hammerlook
