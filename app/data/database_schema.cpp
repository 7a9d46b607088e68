/*
 * Brings one table at a time to the state its script describes. PrepareTable first clears up what
 * an interrupted run left, then creates or upgrades. An upgrade fills a second table and swaps the
 * names at the end, so the old rows stay in place until the copy is complete. The components are
 * shared: TblExists answers questions about tables, TblOld reads the old rows and also renames and
 * deletes, and both are closed before they get another name.
 */
#include "app/data/database_schema.h"

#include "app/data/controls_disabled.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

using FieldPairs = std::vector<std::pair<plat::TField*, plat::TField*>>;

using plat::SameText;

// Runs a clean-up step of a failed upgrade; its own error must not hide the
// error that made the upgrade fail.
template <typename Body>
void Quietly(Body body) {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

const char* const DatabaseSchema::kUpgradeWarningTitle = "Datenbankaktualisierung notwendig";
const char* const DatabaseSchema::kSiblingToolTitle = "Quendel ist gestartet";
const char* const DatabaseSchema::kSiblingToolText =
    "Das Zusatztool Quendel ist derzeit gestartet. Zur Fortsetzung der Datenbankaktualisierung muss der "
    "Quendel beendet werden.\r\rBitte beenden Sie den Quendel indem Sie mit der rechten Maustaste auf das "
    "Quendel-Symbol im Infobereich der Taskleiste (Links der Uhr) klicken und den Menüpunkt \"Schließen\" "
    "auswählen.";

std::string DatabaseSchema::UpgradeWarningText(const std::string& TableName, const std::string& BackupName) {
  return "Die Struktur der Datenbanktabelle »" + TableName + "« hat sich geändert. Die alte Tabelle wird nun in »" +
         BackupName +
         "« umbenannt und der Inhalt in eine neu erstellte Tabelle der neuen Datenbankstruktur übertragen!\r\r"
         "Dieser Vorgang kann einige Zeit dauern und darf nicht unterbrochen werden!";
}

DatabaseSchema::DatabaseSchema(const std::string& DatabaseName, DatabaseSchemaPorts Ports)
    : FDatabaseName(DatabaseName), FPorts(Ports) {
  TblExists.SetDatabaseName(DatabaseName);
  TblOld.SetDatabaseName(DatabaseName);
  QryInsert.SetDatabaseName(DatabaseName);
  // The copied rows are appended through this query's result, so it has to be an editable one.
  QryInsert.SetRequestLive(true);
  QryCreate.SetDatabaseName(DatabaseName);
}

void DatabaseSchema::PrepareTable(const CreationScript& Script) {
  // Must come before the existence check: after a kill between the two renames the table is
  // missing, and creating it afresh would leave its rows behind in the temporary table.
  FinishInterruptedUpgrade(Script.table);
  if (!TableExists(Script.table)) {
    CreateTable(Script.table, Script.text);
  } else if (TableUserMajorVersion(Script.table) < ScriptUserMajorVersion(Script.text)) {
    UpgradeTable(Script);
  }
}

bool DatabaseSchema::TableExists(const std::string& TableName) {
  TblExists.Close();
  TblExists.SetTableName(TableName);
  return TblExists.Exists();
}

// Read through an opened table: opening runs the engine's checks of the
// table's files, so a damaged or foreign table stops the start here instead
// of being taken for one of some version.
int DatabaseSchema::TableUserMajorVersion(const std::string& TableName) {
  TblExists.Close();
  TblExists.SetTableName(TableName);
  TblExists.Open();
  const int version = TblExists.UserMajorVersion();
  TblExists.Close();
  return version;
}

// No table of this name may exist beforehand, because a failure deletes whatever bears the name.
// PrepareTable checks this for the real name, and FinishInterruptedUpgrade has removed a leftover
// temporary table.
void DatabaseSchema::CreateTable(const std::string& TableName, const std::string& ScriptText) {
  try {
    QryCreate.SetSQL(ScriptQueryText(ScriptText));
    QryCreate.ExecSQL();
    QryCreate.Disconnect();
  } catch (...) {
    // The statement is let go first, so that it does not hold the table that is deleted next.
    Quietly([&] { QryCreate.Disconnect(); });
    Quietly([&] {
      if (TableExists(TableName)) DeleteTable(TableName);
    });
    // Raises the script's own error again; errors of the clean-up were caught inside Quietly and
    // do not replace it.
    throw;
  }
}

void DatabaseSchema::FinishInterruptedUpgrade(const std::string& TableName) {
  const std::string temporary = TemporaryName(TableName);
  if (!TableExists(temporary)) return;
  // Asking for number 1 is enough: BackupName takes the first free number, so after an old table
  // has been moved, _Old_1 exists, be it this backup or an earlier one. If the table is missing
  // without a backup, nothing shows that the copy was completed, and the temporary table is
  // deleted.
  if (!TableExists(TableName) && TableExists(TableName + "_Old_1")) {
    RenameTable(temporary, TableName);
  } else {
    DeleteTable(temporary);
  }
}

std::string DatabaseSchema::BackupName(const std::string& TableName) {
  // Gaps are filled: with _Old_1 and _Old_3 present the result is _Old_2.
  for (int n = 1;; ++n) {
    std::string name = TableName + "_Old_" + std::to_string(n);
    if (!TableExists(name)) return name;
  }
}

void DatabaseSchema::WaitForSiblingTool(const std::string& TableName) {
  if (!SameText(TableName, "Watcher")) return;
  // Asks again after each confirmed message and has no way to cancel; the upgrade goes on once the
  // tool is gone.
  while (FPorts.sibling_tool.IsSiblingToolRunning()) {
    FPorts.dialogs.Message(plat::MessageKind::Error, kSiblingToolTitle, kSiblingToolText, plat::MessageButtons::Ok);
  }
}

void DatabaseSchema::UpgradeTable(const CreationScript& Script) {
  // Chosen before the warning, because its text names the backup, and then passed on so that the
  // swap uses the name the user was shown.
  const std::string backup = BackupName(Script.table);
  FPorts.dialogs.Message(plat::MessageKind::Warning, kUpgradeWarningTitle, UpgradeWarningText(Script.table, backup),
                         plat::MessageButtons::Ok);
  WaitForSiblingTool(Script.table);
  plat::HourglassGuard hourglass(FPorts.ui);
  // Filled by reference: when the swap throws there is no return value, yet the restore has to
  // know how far it got.
  bool old_moved = false;
  try {
    SwapInUpgradedTable(Script, backup, old_moved);
  } catch (...) {
    RestoreAfterFailedUpgrade(Script.table, backup, old_moved);
    throw;
  }
}

void DatabaseSchema::SwapInUpgradedTable(const CreationScript& Script, const std::string& Backup, bool& OldMoved) {
  const std::string& table = Script.table;
  const std::string temporary = TemporaryName(table);
  // Read while the old table still bears its name; the fix-ups for each row depend on it.
  const int old_version = TableUserMajorVersion(table);
  CreateTable(temporary, ScriptForTableName(Script.text, table, temporary));
  Step(UpgradeStep::TemporaryTableCreated);
  CopyRows(table, old_version);
  RenameTable(table, Backup);
  // Set right after the rename and before the next step, so that an error from there on brings the
  // old table back. If the rename itself throws, the flag stays false.
  OldMoved = true;
  Step(UpgradeStep::OldTableRenamed);
  RenameTable(temporary, table);
  Step(UpgradeStep::NewTableRenamed);
}

void DatabaseSchema::CopyRows(const std::string& TableName, int OldVersion) {
  QryInsert.SetSQL("SELECT * FROM " + TemporaryName(TableName));
  QryInsert.Open();
  TblOld.SetTableName(TableName);
  TblOld.Open();
  {
    // The guards end with this block, before the two datasets are closed below.
    ControlsDisabled quiet_new(QryInsert), quiet_old(TblOld);
    FieldPairs pairs;
    for (plat::TField* to : QryInsert.Fields()) {
      // Pairs are found once for the whole copy. A new column without an old counterpart gets no
      // pair and stays as Append left it; an old column the new table lacks is not copied.
      if (plat::TField* from = TblOld.FindField(to->FieldName())) pairs.emplace_back(from, to);
    }
    for (TblOld.First(); !TblOld.Eof(); TblOld.Next()) CopyRow(TableName, OldVersion, pairs);
  }
  // Unprepared, the query's statement lets go of the table, which is
  // renamed next.
  QryInsert.Disconnect();
  TblOld.Close();
}

void DatabaseSchema::CopyRow(const std::string& TableName, int OldVersion, const FieldPairs& Pairs) {
  QryInsert.Append();
  // The plain copy comes first because the fix-ups below overwrite some of its values.
  for (const auto& [from, to] : Pairs) to->Assign(*from);
  // Applies to versions 1 and 2; a template table of version 3 is copied as it is.
  if (SameText(TableName, "Templates") && OldVersion < 3) FixTemplateCountry(TblOld, QryInsert);
  if (SameText(TableName, "Watcher") && OldVersion < 2) QryInsert.FieldByName("Plattform").SetAsString("EBAY-DE");
  QryInsert.Post();
  Step(UpgradeStep::RowCopied);
}

void DatabaseSchema::RestoreAfterFailedUpgrade(const std::string& TableName, const std::string& Backup,
                                               bool OldMoved) {
  // Each step is guarded on its own, so one that fails does not keep the later ones from running.
  // The datasets are closed first because they use the tables that are deleted or renamed next.
  Quietly([&] { QryInsert.Disconnect(); });
  Quietly([&] { TblOld.Close(); });
  Quietly([&] {
    if (TableExists(TemporaryName(TableName))) DeleteTable(TemporaryName(TableName));
  });
  Quietly([&] {
    // The second check matters when the error came after the last rename: the new table then
    // already bears the name, and the backup keeps its own.
    if (OldMoved && !TableExists(TableName)) RenameTable(Backup, TableName);
  });
}

void DatabaseSchema::RenameTable(const std::string& From, const std::string& To) {
  TblOld.Close();
  TblOld.SetTableName(From);
  TblOld.RenameTable(To);
}

void DatabaseSchema::DeleteTable(const std::string& TableName) {
  TblOld.Close();
  TblOld.SetTableName(TableName);
  TblOld.DeleteTable();
}

void DatabaseSchema::Step(UpgradeStep Step) {
  // The hook is optional twice over: the pointer may be null, and the function it points to may be
  // empty.
  if (FPorts.on_step && *FPorts.on_step) (*FPorts.on_step)(Step);
}

void FixTemplateCountry(const plat::TDataSet& Old, plat::TDataSet& New) {
  const plat::TField* country = Old.FindField("Country");
  // An old table without a Country column counts as an empty country and so ends up with the
  // German defaults.
  const std::string old_country = country ? country->AsString() : std::string();
  // "Schweiz (CH)" gives EBAY-CH and keeps its country, while "Frankreich (FR)" matches neither
  // line below and becomes EBAY-DE with "Deutschland (DE)".
  std::string site = "EBAY-DE", new_country = "Deutschland (DE)";
  if (old_country == "Österreich (AT)") site = "EBAY-AT", new_country = old_country;
  if (old_country == "Schweiz (CH)") site = "EBAY-CH", new_country = old_country;
  New.FieldByName("Plattform").SetAsString(site);
  New.FieldByName("Country").SetAsString(new_country);
}

}  // namespace hammerlook
