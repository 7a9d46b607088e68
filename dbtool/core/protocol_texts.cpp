/*
 * Holds the longer German texts and builds the protocol lines from counts and names. Lines with a
 * count go through snprintf with a fixed format, and lines with a name are put together by
 * concatenation. Counted chooses between singular and plural where the noun changes. The functions
 * share no state, so they can be called in any order.
 */
#include "dbtool/core/protocol_texts.h"

#include <cstdio>

namespace kellerwart {

// The rows stand in the order of the Action values, so that row i describes the action with number
// i. The array size is fixed: a row left out would still compile and leave a last entry with null
// texts. Caption and button text differ only for the two archive moves.
const ActionText kActionTexts[kActionCount] = {
    {Action::OptimizeTables, "ActOptimizeTables", "Datenbank optimieren", "Datenbank optimieren",
     "Verbessert die Anwendungsperformance"},
    {Action::VerifyTable, "ActVerifyTable", "Datenbank überprüfen", "Datenbank überprüfen",
     "Überprüft die Datenbankdateien auf Fehler"},
    {Action::RepairTable, "ActRepairTable", "Datenbank reparieren", "Datenbank reparieren",
     "Repariert fehlerhafte Datenbankdateien"},
    {Action::MoveToArchive, "ActMoveToArchive", "Verkäufe archivieren", "Artikel archivieren",
     "Archiviert nicht mehr benötigte Verkäufe"},
    {Action::MoveFromArchive, "ActMoveFromArchive", "Verkäufe zurückspielen", "Artikel zurückspielen",
     "Spielt archivierte Verkäufe zurück in die Datenbank"},
    {Action::ShowArchive, "ActShowArchive", "Archiv einsehen", "Archiv einsehen",
     "Einsehen archivierter Verkäufe"},
    {Action::DeleteOldFiles, "ActDeleteOldFiles", "Obsolete Dateien löschen", "Obsolete Dateien löschen",
     "Löscht nicht mehr benötigte Dateien im Anwendungsdatenverzeichnis"},
    {Action::Help, "ActHelp", "Hilfe", "Hilfe", "Hilfedatei aufrufen"},
};

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const would otherwise be local to this file. The two-program test compares the message up to
// "exklusiven Zugriff", so a new wording of the opening must be made there too.
const char* const kInUseText =
    "Der Datenbank-Manager benötigt exklusiven Zugriff auf die Datenbank.\r\r"
    "Es wurde festgestellt, dass die Datenbank derzeit noch von einem Anwender verwendet wird. \r\r"
    "Bitte stellen Sie sicher, alle Anwender sowohl Hammerlook Pro als auch Quendel vollständig "
    "beendet haben.";

const char* const kDeleteOldFilesText =
    "Diese Funktion löscht alle nicht mehr benötigten Datenbankdateien im "
    "Anwendungsdatenverzeichnis des Hammerlook Pro. Dabei handelt es sich um bei "
    "Datenbankstrukturänderungen automatisch erstellte Sicherheitskopien der Datenbankdateien.\r"
    "Diese sollten nicht gelöscht werden wenn es bei einer gerade durchgeführten "
    "Datenbankstrukturänderung Probleme gab.\r\r"
    "Möchten Sie jetzt alle obsoleten Datenbankdateien\rlöschen?";

namespace {

// The format must contain exactly one %d. A result of 160 bytes or more would be cut off, and
// umlauts count as two bytes in UTF-8. The return copies the buffer into a string before it goes
// out of scope.
std::string Formatted(const char* format, int count) {
  char line[160];
  std::snprintf(line, sizeof line, format, count);
  return line;
}

// The singular form for exactly one, the plural for every other count.
std::string Counted(int count, const char* one, const char* other) {
  return Formatted(count == 1 ? one : other, count);
}

}  // namespace

std::string ErrorLine(std::string_view message) { return "Fehler: " + std::string(message); }

// The two-program test takes the table name from this line with substr(18), the length of the
// prefix including its final blank. A changed prefix needs a new offset there.
std::string OptimizingLine(std::string_view table) { return "Optimiere Tabelle " + std::string(table); }

std::string OptimizedLine(int count) {
  return Counted(count, "%d Tabelle optimiert", "%d Tabellen optimiert");
}

// No singular form is needed, since "Fehler" is the same in both: "1 Fehler", "3 Fehler".
std::string ErrorCountLine(int count) { return Formatted("%d Fehler", count); }

std::string DamagedFoundLine(int count) {
  return Counted(count, "%d beschädigte Tabelle gefunden", "%d beschädigte Tabellen gefunden");
}

std::string NoRepairNeededLine(std::string_view table) {
  return "Tabelle " + std::string(table) + " musste nicht repariert werden";
}

std::string RepairedTableLine(std::string_view table) {
  return "Tabelle " + std::string(table) + " wurde repariert";
}

// The noun follows damaged, not repaired: 1 and 2 give "1 von 2 beschädigte Tabellen repariert".
// The two numbers are why Formatted, with its single count, can't be used.
std::string RepairedCountLine(int repaired, int damaged) {
  char line[160];
  std::snprintf(line, sizeof line,
                damaged == 1 ? "%d von %d beschädigte Tabelle repariert"
                             : "%d von %d beschädigte Tabellen repariert",
                repaired, damaged);
  return line;
}

std::string ArchivedLine(int count) {
  return Formatted("%d Artikel in das Archiv verschoben", count);
}

std::string RestoredLine(int count) {
  return Formatted("%d Artikel aus dem Archiv zurückgespielt", count);
}

// The name is appended and never used as a format, so a percent sign in it comes through
// unchanged.
std::string DeletingFileLine(std::string_view file_name) {
  return "Lösche Datei " + std::string(file_name);
}

std::string DeletedCountLine(int count) {
  return Counted(count, "%d obsolete Datei gelöscht", "%d obsolete Dateien gelöscht");
}

}  // namespace kellerwart
