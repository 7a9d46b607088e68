/*
 * Fills one process-wide map from English wordings to German ones and looks texts up in it.
 * InstallGridTexts copies two constant arrays into the map that Table() owns, and GridText reads
 * the same map, so a lookup made before the installation finds nothing and gives back its
 * argument. GridTextPairs bypasses the map and shows the first array as written. The map has no
 * lock, so the installation must be over before another thread calls GridText.
 */
#include "platform/ui/grid_texts.h"

#include <map>
#include <mutex>

namespace plat {
namespace {

// The grid's own texts by their English wording, replaced in this order; a
// text listed twice takes its last value.
const GridTextPair kPairs[] = {
    {"Delete record?", "Datensatz löschen?"},
    {"Delete all selected records?", "Alle markierten Datensätze löschen?"},
    {"<No data to display>", "<Keine Daten zum Anzeigen>"},
    {"Click here to add a new row", "Hier klicken um eine neue Zeile hinzuzufügen"},
    {"<Filter is Empty>", "<Kein Filter>"},
    {"Customization", "Feldauswahl"},
    {"Columns", "Felder"},
    {"Drag a column header here to group by that column", "Zum Gruppieren Spalte an diese Position ziehen"},
    {"Customize...", "Bearbeiten..."},
    {"Click here to show/hide/move columns", "Feldauswahl"},
    {"Bands", "Bänder"},
    {"Click here to show/hide/move bands", "Bänderauswahl"},
    {"AND", "UND"},
    {"OR", "ODER"},
    {"NOT AND", "NICHT UND"},
    {"NOT OR", "NICHT ODER"},
    {"Filter", "Filter"},
    {"Add &Condition", "&Bedingung hinzufügen"},
    {"Add &Group", "&Gruppe hinzufügen"},
    {"&Remove Row", "Zeile &löschen"},
    {"Clear &All", "&Alles löschen"},
    {"press the button to add a new condition", "Bedingung hinzufügen"},
    {"applies to the following conditions", "folgender Bedindung entspricht"},
    {"<root>", ""},
    {"<empty>", "<leer>"},
    {"Can't build filter from source", "Filter konnte nicht erstellt werden"},
    {"Custom Filter", "Benutzerdefinierter Filter"},
    {"Invalid value", "Falscher Wert"},
    {"Use", ""},
    {"to represent any single character", "- Platzhalter für ein Zeichen"},
    {"to represent any series of characters", "- Platzhalter für eine Zeichenfolge"},
    {"AND", "UND"},
    {"OR", "ODER"},
    {"Show rows where:", ""},
    {"Filter builder", "Filter"},
    {"untitled.flt", "unbenannt.flt"},
    {"Open an existing filter", "Filter aus Datei laden"},
    {"Save the active filter to file", "Filter in Datei speichern"},
    {"&Save As...", "&Speichern"},
    {"&Open...", "&Laden"},
    {"&Apply", "&Zuweisen"},
    {"OK", "OK"},
    {"Cancel", "Abbrechen"},
    {"flt", "flt"},
    {"Filters (*.flt)|*.flt", "Filter (*.flt)|*.flt"},
    {"Sort Ascending", "Aufsteigend sortieren "},
    {"Sort Descending", "Absteigend sortieren"},
    {"Clear Sorting", "Sortierung löschen"},
    {"Group By This Field", "Nach dieser Spalte gruppieren"},
    {"Remove from grouping", "Aus Gruppierung entfernen"},
    {"Group By Box", "Gruppierungsbereich"},
    {"Alignment", "Ausrichtung"},
    {"Align Left", "Links"},
    {"Align Right", "Rechts"},
    {"Align Center", "Zentriert"},
    {"Remove This Column", "Spalte entfernen"},
    {"Field Chooser", "Feldauswahl"},
    {"Best Fit", "Optimale Breite"},
    {"Best Fit (all columns)", "Optimale Breite (alle Spalten)"},
    {"Footer", "Fußzeile"},
    {"Group Footers", "Gruppenfußzeile"},
    {"Sum", "Summe"},
    {"Min", "Minimum"},
    {"Max", "Maximum"},
    {"Count", "Anzahl"},
    {"Average", "Durchschnitt"},
    {"None", "Keine"},
    {"equals", "gleich"},
    {"does not equal", "nicht gleich"},
    {"is less than", "ist kleiner als"},
    {"is less than or equal to", "ist kleiner als oder gleich"},
    {"is greater than", "ist größer als"},
    {"is greater than or equal to", "ist größer als oder gleich"},
    {"like", "LIKE"},
    {"not like", "nicht LIKE"},
    {"between", "zwischen"},
    {"not between", "nicht zwischen"},
    {"in", "in"},
    {"not in", "nicht in"},
    {"is yesterday", "ist gestern"},
    {"is today", "ist heute"},
    {"is tomorrow", "ist morgen"},
    {"is last week", "ist letzte Woche"},
    {"is last month", "ist letzen Monat"},
    {"is last year", "ist letztes Jahr"},
    {"is this week", "ist diese Woche"},
    {"is this month", "ist diesen Monat"},
    {"is this year", "ist dieses Jahr"},
    {"is next week", "ist nächste Woche"},
    {"is next month", "ist nächter Monat"},
    {"is next year", "ist nächstes Jahr"},
    {"and", "und"},
    {"or", "oder"},
    {"not", "nicht"},
    {"blank", "leer"},
    {"is blank", "ist leer"},
    {"is not blank", "ist nicht leer"},
    {"begins with", "beginnt mit"},
    {"does not begin with", "beginnt nicht mit"},
    {"ends with", "endet mit"},
    {"does not end with", "endet nicht mit"},
    {"contains", "beinhaltet"},
    {"does not contain", "beinhaltet nicht"},
    {"(All)", "(Alle)"},
    {"(Custom...)", "(Benutzerdefiniert...)"},
    {"(Blanks)", "(Leer)"},
    {"(NonBlanks)", "(Nicht leer)"},
    {"First record", "Erster Datensatz"},
    {"Prior record", "Vorhergehender Datensatz"},
    {"Prior page", "Vorhergehende Seite"},
    {"Next record", "Nächster Datensatz"},
    {"Next page", "Nächste Seite"},
    {"Last record", "Letzter Datensatz"},
    {"Insert record", "Datensatz einfügen"},
    {"Delete record", "Datensatz löschen"},
    {"Edit record", "Datensatz bearbeiten"},
    {"Post edit", "Datensatz speichern"},
    {"Cancel edit", "Bearbeitung abbrechen"},
    {"Refresh data", "Aktualisieren"},
    {"Save Bookmark", "Position speichern"},
    {"Goto Bookmark", "Zur gespeicherten Position springen"},
    {"Filter data", "Filtern"},
    {"Delete record?", "Datensatz löschen?"},
    {"Cancel", "Abbrechen"},
    {"Value out of bounds", "Wert außerhalb des zulässigen Bereichs"},
    {"&Cancel", "&Abbrechen"},
    {"Clear", "Löschen"},
    {"Now", "Jetzt"},
    {"Today", "Heute"},
    {"Invalid Date", "Ungültiges Datum"},
    {"&Add or Remove Buttons", "Schaltflächen hinzufügen oder entfernen"},
    {"&Undo", "&Rückgängig"},
    {"&Redo", "&Wiederholen"},
    {"Cu&t", "Aus&schneiden"},
    {"&Copy", "&Kopieren"},
    {"&Paste", "&Einfügen"},
    {"&Delete", "&Löschen"},
    {"Select &All", "&Alles markieren"}
};

// The check-box column's words and filter choices, which the grid shows in
// German too.
const GridTextPair kCheckBoxPairs[] = {{"Yes", "Ja"}, {"No", "Nein"}};

// The map is built at the first call and lives until the program ends, so it is there even for a
// caller that runs during static initialization. Callers must bind the result to a reference,
// since a copy would not receive what InstallGridTexts writes. std::less<> lets find() take a
// string_view without first building a std::string.
std::map<std::string, std::string, std::less<>>& Table() {
  static std::map<std::string, std::string, std::less<>> table;
  return table;
}

}  // namespace

// The span points into the constant array and stays valid for the whole run, with or without an
// installation. It keeps repeats, so "AND" appears twice although the map holds it once, and it
// leaves out the words in kCheckBoxPairs; it is therefore not a list of everything GridText can
// translate.
std::span<const GridTextPair> GridTextPairs() { return kPairs; }

// A second call writes the same values over the same keys and changes nothing.
void InstallGridTexts() {
  auto& table = Table();
  // operator[] is what makes a later pair win: it finds the existing entry and assigns over it,
  // where insert() or emplace() would keep the first value. Key and text are both copied into
  // strings that the map owns.
  for (const GridTextPair& pair : kPairs) table[pair.english] = pair.german;
  // Runs second, so a wording added to both arrays would take its value from this one.
  for (const GridTextPair& pair : kCheckBoxPairs) table[pair.english] = pair.german;
}

// The wording must match byte for byte, including case and ampersands: "AND" gives "UND" but "and"
// gives "und", and "Cancel" and "&Cancel" are separate entries. The result is a string of its own,
// so it does not depend on how long the argument lives.
std::string GridText(std::string_view english) {
  const auto& table = Table();
  auto it = table.find(english);
  // An entry found is returned whatever it holds; an empty German text stays empty and does not
  // fall back to the English.
  return it == table.end() ? std::string(english) : it->second;
}

}  // namespace plat
