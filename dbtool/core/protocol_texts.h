// Kellerwart's own texts: the captions and hints of its eight actions, the
// messages and dialog texts, and the protocol lines with their singular and
// plural forms. Every text is the program's as it stands ("\r" is a line
// break of a message).
#pragma once

#include <string>
#include <string_view>

namespace kellerwart {

inline constexpr const char* kApplicationTitle = "Datenbank-Manager für Hammerlook Pro";
inline constexpr const char* kCaptionFormat = "Datenbank-Manager für Hammerlook %s";
inline constexpr int kHelpContext = 33;
inline constexpr const char* kDatabaseName = "DBKellerwart";

enum class Action {
  OptimizeTables,
  VerifyTable,
  RepairTable,
  MoveToArchive,
  MoveFromArchive,
  ShowArchive,
  DeleteOldFiles,
  Help,
};
inline constexpr int kActionCount = 8;

struct ActionText {
  Action action;
  const char* name;     // the action's component name
  const char* caption;  // the action's caption
  const char* button;   // the text its button shows
  const char* hint;
};

// In the order of the window's buttons.
extern const ActionText kActionTexts[kActionCount];

// Labels of the main window.
inline constexpr const char* kPathLabel = "Anwendungsdatenverz.: ";
inline constexpr const char* kPathHint = "Anwendungsdatenverzeichnis";
inline constexpr const char* kBackupAdvice[3] = {
    "Vor der Benutzung des Datenbank-Managers sollten Sie",
    "im Hammerlook (Dialog Einstellungen/Seite Datensicherung)",
    "eine Datensicherung durchführen.",
};
inline constexpr const char* kProtocolLabel = "Protokoll";

// Messages.
inline constexpr const char* kConnectedWarning = "Achtung: Database ist Connected";
inline constexpr const char* kInUseTitle = "Datenbank in Verwendung";
extern const char* const kInUseText;
inline constexpr const char* kDeleteOldFilesTitle = "Obsolete Dateien löschen?";
extern const char* const kDeleteOldFilesText;
// The text of a thrown object that is no std::exception.
inline constexpr const char* kUnknownError = "Unbekannter Fehler";

// Date dialogs: title and text.
struct DateDialogText {
  const char* title;
  const char* text;
};
inline constexpr DateDialogText kDlgArchive = {"Artikel archivieren",
                                               "Bis zu welchem Datum sollen Artikel archiviert werden?"};
inline constexpr DateDialogText kDlgRestoreArchiveFrom = {
    "Artikel zurückspielen", "Ab welchem Datum sollen Artikel zurückgespielt werden?"};
inline constexpr DateDialogText kDlgRestoreArchiveTo = {
    "Artikel zurückspielen", "Bis zu welchem Datum sollen Artikel zurückgespielt werden?"};

// The archive browser.
inline constexpr const char* kArchiveCaption = "Archiv einsehen";

// Protocol lines.
inline constexpr const char* kSeparatorLine = "-";
std::string ErrorLine(std::string_view message);
std::string OptimizingLine(std::string_view table);
std::string OptimizedLine(int count);
std::string ErrorCountLine(int count);
std::string DamagedFoundLine(int count);
std::string NoRepairNeededLine(std::string_view table);
std::string RepairedTableLine(std::string_view table);
std::string RepairedCountLine(int repaired, int damaged);
std::string ArchivedLine(int count);
std::string RestoredLine(int count);
std::string DeletingFileLine(std::string_view file_name);
std::string DeletedCountLine(int count);

}  // namespace kellerwart
