// DatabaseSchema: the table maintenance of the data module's start: create a
// missing table from its script, upgrade an older one, finish an upgrade a
// kill interrupted. It works through components of its own on the data
// module's database "Hammerlook" and lives only while OpenDatabase runs.
//
// Creating: a script that fails part-way (a refused CREATE INDEX after its
// CREATE TABLE, a full disk) deletes the table it created and re-raises, so
// the next start creates the table whole.
//
// Upgrading table T from version v to its script's version, as a swap:
//   1. the backup name T_Old_n (the first n = 1, 2, ... not taken), the
//      warning, for "Watcher" the wait until the sibling tool is gone, and
//      the hourglass until the end;
//   2. the script runs under the temporary name T_Upgrade;
//   3. every row of T, in natural order, is copied into "SELECT * FROM
//      T_Upgrade": fields by name without regard to case (NULL included, so
//      the old Id stays), then the fix-ups judged by v, then Post;
//   4. T is renamed to T_Old_n, then T_Upgrade to T.
// Any failure closes both datasets, deletes T_Upgrade, renames T_Old_n back
// to T when step 4 had moved it, and re-raises: T is as it was.
//
// A kill leaves at most: T_Upgrade beside T (deleted at the next start), or
// T_Upgrade and T_Old_n without T (the copy was complete, since T moves only
// after it: T_Upgrade becomes T).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/creation_scripts.h"
#include "app/data/sibling_tool_probe.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_table.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

// The points of an upgrade a test hook sees (to kill the process there).
enum class UpgradeStep { TemporaryTableCreated, RowCopied, OldTableRenamed, NewTableRenamed };

struct DatabaseSchemaPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  SiblingToolProbe& sibling_tool;
  const std::function<void(UpgradeStep)>* on_step = nullptr;
};

class DatabaseSchema {
 public:
  // DatabaseName: the open database component's name.
  DatabaseSchema(const std::string& DatabaseName, DatabaseSchemaPorts Ports);

  // OpenDatabase's step 2 for one table: finish an interrupted upgrade,
  // then create the table, upgrade it, or leave it (same or newer version).
  void PrepareTable(const CreationScript& Script);

  bool TableExists(const std::string& TableName);
  int TableUserMajorVersion(const std::string& TableName);
  void CreateTable(const std::string& TableName, const std::string& ScriptText);
  void UpgradeTable(const CreationScript& Script);
  void FinishInterruptedUpgrade(const std::string& TableName);

  static std::string TemporaryName(const std::string& TableName) { return TableName + "_Upgrade"; }
  // "Die Struktur der Datenbanktabelle »T« ..." with both names.
  static std::string UpgradeWarningText(const std::string& TableName, const std::string& BackupName);
  static const char* const kUpgradeWarningTitle;
  static const char* const kSiblingToolTitle;
  static const char* const kSiblingToolText;

 private:
  std::string BackupName(const std::string& TableName);
  void WaitForSiblingTool(const std::string& TableName);
  void SwapInUpgradedTable(const CreationScript& Script, const std::string& Backup, bool& OldMoved);
  void CopyRows(const std::string& TableName, int OldVersion);
  void CopyRow(const std::string& TableName, int OldVersion, const std::vector<std::pair<plat::TField*, plat::TField*>>& Pairs);
  void RestoreAfterFailedUpgrade(const std::string& TableName, const std::string& Backup, bool OldMoved);
  void RenameTable(const std::string& From, const std::string& To);
  void DeleteTable(const std::string& TableName);
  void Step(UpgradeStep Step);

  std::string FDatabaseName;
  DatabaseSchemaPorts FPorts;
  nimbra::TNIMBRATable TblExists, TblOld;
  nimbra::TNIMBRAQuery QryInsert, QryCreate;
};

// The fix-up of a template copied from a version before 3: the site follows
// the old row's country (exact comparison), anything but Austria and
// Switzerland becomes Germany.
void FixTemplateCountry(const plat::TDataSet& Old, plat::TDataSet& New);

}  // namespace hammerlook
