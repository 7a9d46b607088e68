// The controller of Kellerwart's main window: the start sequence (caption,
// data folder, database, table list), the exclusive-access check at show and
// the eight actions. It reaches the user only through the Dialogs, Ui and
// Shell ports and its MainView, and touches no widget.
//
// Actions run on the calling (main) thread, one at a time: while one runs
// the eight actions are disabled, and every protocol line and every engine
// progress report pumps the event loop so the window keeps painting. The
// three maintenance actions catch everything a table throws, write
// "Fehler: " + its message and go on; an archive move that fails rolls its
// article back and raises to the caller (the central error display).
//
// Between actions Kellerwart holds no table open and no lock: the database
// component closes with its last dataset.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbtool/control/archive_move.h"
#include "dbtool/control/archive_queries.h"
#include "dbtool/control/main_view.h"
#include "dbtool/core/protocol_texts.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_table.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui.h"

namespace kellerwart {

struct ControllerPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  plat::Shell& shell;
};

class TQDKController {
 public:
  // program_folder ends in "/".
  TQDKController(ControllerPorts ports, MainView& view, std::string program_folder);
  ~TQDKController();
  TQDKController(const TQDKController&) = delete;
  TQDKController& operator=(const TQDKController&) = delete;

  // Caption, data folder (created with its parents; the program folder when
  // that fails), database directory, private directory, table list.
  void FormCreate();
  // Opens Watcher exclusively and closes it again. False (after the "in use"
  // message) when that failed: the window then closes.
  bool FormShow();

  void Execute(Action action);
  void ActOptimizeTablesExecute();
  void ActVerifyTableExecute();
  void ActRepairTableExecute();
  void ActMoveToArchiveExecute();
  void ActMoveFromArchiveExecute();
  void ActShowArchiveExecute();
  void ActDeleteOldFilesExecute();
  void ActHelpExecute();

  const std::string& Caption() const { return caption_; }
  const std::string& IniFileName() const { return ini_file_name_; }
  // The folder of the settings file, with a trailing "/".
  std::string DataFolder() const;
  const std::vector<std::string>& TableList() const { return table_list_; }
  bool Busy() const { return busy_; }

  nimbra::TNIMBRADatabase& Database() { return database_; }
  ArchiveQueries& Queries() { return queries_; }

 private:
  class ActionScope;
  using TableStep = std::function<void(const std::string& table)>;

  void LocateSettingsFile();
  void AddLine(const std::string& line);
  // Runs step for each table; returns the number of tables that threw, each
  // written as "Fehler: " + its message.
  int ForEachTable(const TableStep& step);
  void DeleteOptimizeBackups();
  bool DeleteFileLogged(const std::string& file_name);
  // Moves the route's articles; after at least one move optimises Watcher
  // and WatcherArchive (backups made). Returns the number moved.
  int RunArchiveMove(ArchiveRoute route);
  void PointTableAt(const std::string& table);

  ControllerPorts ports_;
  MainView& view_;
  std::string program_folder_;
  std::string caption_;
  std::string ini_file_name_;
  std::vector<std::string> table_list_;
  bool busy_ = false;
  nimbra::TNIMBRADatabase database_;
  nimbra::TNIMBRATable tbl_;
  nimbra::TNIMBRATable tbl_check_exclusive_;
  ArchiveQueries queries_;
};

}  // namespace kellerwart
