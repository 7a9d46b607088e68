/*
 * Carries out the window's actions on the tables and files of the data folder and reports them
 * line by line through the view and the ports. FormCreate settles the data folder and the table
 * list that the maintenance actions walk later; FormShow then tests whether Watcher can be had
 * exclusively. Optimise, verify and repair share one loop, ForEachTable, and one table component,
 * tbl_, which is pointed at table after table. The two archive moves share RunArchiveMove and
 * differ in their queries, dates and source tables.
 */
#include "dbtool/control/main_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/core/maker.h"
#include "app/core/vlm_globals.h"
#include "dbtool/control/archive_move.h"
#include "dbtool/core/data_folder.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "engine/util/os_file.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace kellerwart {
namespace {

// The text of whatever the current handler caught.
std::string CaughtMessage() {
  // The bare throw raises the exception being handled once more, so this may be called only from
  // inside a catch block; with none in flight the program would terminate.
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return kUnknownError;
  }
}

plat::TDateTime Today() { return std::floor(plat::Now()); }

// The bound after the chosen day, so that articles ending on that day count:
// the next day, but no later than the last millisecond a date-time can hold
// (the day after 31.12.9999 is no date).
plat::TDateTime DayAfter(plat::TDateTime day) {
  // A date-time counts days, with the time of day as the fraction: 43000 gives 43001, and an
  // article that ended at 43000.5 lies before that bound.
  return std::min(day + 1, plat::kMaxDateTime - 1.0 / plat::kMSecsPerDay);
}

}  // namespace

// One action from start to end: the eight actions disabled and the
// hourglass shown; both come back on every path.
class TQDKController::ActionScope {
 public:
  // The hourglass guard is a member, so it is set up before the actions are disabled and released
  // after the destructor body has enabled them again. Scopes must not nest: the end of an inner
  // one would clear busy_ while the outer action still runs.
  explicit ActionScope(TQDKController& owner) : owner_(owner), hourglass_(owner.ports_.ui) {
    owner_.busy_ = true;
    owner_.view_.SetActionsEnabled(false);
  }
  ~ActionScope() {
    owner_.busy_ = false;
    owner_.view_.SetActionsEnabled(true);
  }
  ActionScope(const ActionScope&) = delete;
  ActionScope& operator=(const ActionScope&) = delete;

 private:
  TQDKController& owner_;
  plat::HourglassGuard hourglass_;
};

TQDKController::TQDKController(ControllerPorts ports, MainView& view, std::string program_folder)
    : ports_(ports), view_(view), program_folder_(std::move(program_folder)), queries_(kDatabaseName) {
  database_.SetDatabaseName(kDatabaseName);
  database_.SetSessionName("Default");
  // Closed with its last dataset, so that no lock outlives an action.
  database_.SetKeepConnection(false);
  tbl_.SetDatabaseName(kDatabaseName);
  // The handlers capture this; that holds because tbl_ is a member and the controller cannot be
  // copied.
  tbl_.OnVerifyLog = [this](plat::TDataSet&, const std::string& line) { AddLine(line); };
  tbl_.OnRepairLog = [this](plat::TDataSet&, const std::string& line) { AddLine(line); };
  const auto pump_steps = [this](plat::TDataSet&, const std::string&, uint16_t) { ports_.ui.PumpEvents(); };
  const auto pump = [this](plat::TDataSet&, uint16_t) { ports_.ui.PumpEvents(); };
  tbl_.OnVerifyProgress = pump_steps;
  tbl_.OnRepairProgress = pump_steps;
  tbl_.OnOptimizeProgress = pump;
  // A component of its own, so that the exclusive setting never reaches tbl_, which the actions
  // work with.
  tbl_check_exclusive_.SetDatabaseName(kDatabaseName);
  tbl_check_exclusive_.SetTableName("Watcher");
  tbl_check_exclusive_.SetExclusive(true);
}

TQDKController::~TQDKController() {
  // Datasets are closed before the database they belong to.
  queries_.CloseAll();
  try {
    tbl_.Close();
    tbl_check_exclusive_.Close();
    database_.Close();
  } catch (...) {
    // Program end: nothing is left to report to.
  }
}

std::string TQDKController::DataFolder() const {
  // "/data/Hammerlook.ini" gives "/data/". While the name is still empty, npos + 1 wraps to 0 and
  // the result is an empty string, so FormCreate has to run first.
  return ini_file_name_.substr(0, ini_file_name_.find_last_of('/') + 1);
}

void TQDKController::FormCreate() {
  char caption[256];
  std::snprintf(caption, sizeof caption, kCaptionFormat,
                hammerlook::GetVersionInfoString("ProductVersion").c_str());
  caption_ = caption;
  // A connection that is already open is closed before the directory changes below.
  if (database_.Connected()) {
    ports_.dialogs.Message(plat::MessageKind::Warning, kConnectedWarning, "", plat::MessageButtons::Ok);
    database_.Close();
  }
  // Must come before the first use of DataFolder(), which is cut from the name set here.
  LocateSettingsFile();
  database_.SetDirectory(DataFolder());
  nimbra::UseProgramCacheBudget();
  nimbra::GlobalSession().SetPrivateDir(hammerlook::GetTempFolderPath());
  // Qualified, because the member TableList() hides the namespace's function. The list is read
  // only here: a table added later is not seen until FormCreate runs again.
  table_list_ = kellerwart::TableList(DataFolder());
}

void TQDKController::LocateSettingsFile() {
  try {
    const std::string base = hammerlook::GetSpecialFolderPath(hammerlook::kCsidlAppData);
    // The throws in this block only serve to reach the handler below, so that every failure ends
    // in the same fallback.
    if (base.empty()) throw plat::Exception("no application-data folder");
    ini_file_name_ = hammerlook::ResolveSettingsPath(base + "/" + hammerlook::kMakerFolder + "/" +
                                                         hammerlook::kApplicationTitle + "/" +
                                                         hammerlook::kSettingsFileName,
                                                     program_folder_);
    // DataFolder() already answers from the name just set, so the folder made is the one the
    // program will use.
    std::filesystem::create_directories(DataFolder());
    if (!std::filesystem::is_directory(DataFolder())) throw plat::Exception("no data folder");
  } catch (...) {
    ini_file_name_ = hammerlook::AppendBackslash(program_folder_) + hammerlook::kSettingsFileName;
  }
}

bool TQDKController::FormShow() {
  bool opened = false;
  try {
    // Any failure to open counts as "in use", a missing Watcher too. The table is closed again
    // before the message shows, so no lock is held while the dialog waits.
    tbl_check_exclusive_.Open();
    opened = true;
  } catch (...) {
    opened = false;
  }
  try {
    tbl_check_exclusive_.Close();
  } catch (...) {
    // The check's result stands; closing a table that did not open fails.
  }
  if (!opened) {
    ports_.dialogs.Message(plat::MessageKind::Error, kInUseTitle, kInUseText, plat::MessageButtons::Ok);
  }
  return opened;
}

void TQDKController::Execute(Action action) {
  switch (action) {
    case Action::OptimizeTables: return ActOptimizeTablesExecute();
    case Action::VerifyTable: return ActVerifyTableExecute();
    case Action::RepairTable: return ActRepairTableExecute();
    case Action::MoveToArchive: return ActMoveToArchiveExecute();
    case Action::MoveFromArchive: return ActMoveFromArchiveExecute();
    case Action::ShowArchive: return ActShowArchiveExecute();
    case Action::DeleteOldFiles: return ActDeleteOldFilesExecute();
    case Action::Help: return ActHelpExecute();
  }
}

void TQDKController::AddLine(const std::string& line) {
  view_.AddProtocolLine(line);
  ports_.ui.PumpEvents();
}

void TQDKController::PointTableAt(const std::string& table) {
  // Only closes and renames; the caller's next call works on the table by its new name.
  tbl_.Close();
  tbl_.SetTableName(table);
}

// The progress bar counts the tables done; it stays full when the action
// ends, until the next action starts.
int TQDKController::ForEachTable(const TableStep& step) {
  view_.SetProgressMaximum(static_cast<int>(table_list_.size()));
  view_.SetProgress(0);
  int errors = 0, done = 0;
  for (const std::string& table : table_list_) {
    // The try stands inside the loop, so a table that throws costs only its own step and the next
    // one still gets its turn.
    try {
      step(table);
    } catch (...) {
      AddLine(ErrorLine(CaughtMessage()));
      ++errors;
    }
    // Counted after a failure too: seven tables give 0 to 7 whatever happened to them.
    view_.SetProgress(++done);
    ports_.ui.PumpEvents();
  }
  return errors;
}

void TQDKController::ActOptimizeTablesExecute() {
  ActionScope scope(*this);
  view_.ClearProtocol();
  int optimized = 0;
  const int errors = ForEachTable([&](const std::string& table) {
    AddLine(OptimizingLine(table));
    PointTableAt(table);
    tbl_.OptimizeTable("", false);
    // Reached only when optimising did not throw: with one of seven tables held elsewhere the
    // protocol ends in 6 optimised and 1 error.
    ++optimized;
  });
  AddLine(kSeparatorLine);
  AddLine(OptimizedLine(optimized));
  // One failed table keeps the backups of all tables, those optimised without trouble included.
  if (errors > 0) {
    AddLine(ErrorCountLine(errors));
  } else {
    DeleteOptimizeBackups();
  }
}

void TQDKController::DeleteOptimizeBackups() {
  for (const std::string& table : table_list_) {
    for (const char* extension : {".bbk", ".dbk", ".ibk"}) {
      const std::string backup = DataFolder() + table + extension;
      // A table lacking one of the three files is passed over.
      if (nimbra::OSFileExists(backup)) nimbra::OSFileDelete(backup);
    }
  }
}

void TQDKController::ActVerifyTableExecute() {
  ActionScope scope(*this);
  view_.ClearProtocol();
  int damaged = 0;
  // The right side of += is evaluated first, so the damage the step has counted is already in the
  // variable when the number of throwing tables is added: one damaged and one throwing table make
  // 2.
  damaged += ForEachTable([&](const std::string& table) {
    PointTableAt(table);
    if (!tbl_.VerifyTable()) ++damaged;
  });
  AddLine(kSeparatorLine);
  AddLine(DamagedFoundLine(damaged));
}

void TQDKController::ActRepairTableExecute() {
  ActionScope scope(*this);
  view_.ClearProtocol();
  int damaged = 0;
  int repaired = 0;
  damaged += ForEachTable([&](const std::string& table) {
    PointTableAt(table);
    // True as the result means that the engine counted nothing as repaired; the argument forces
    // the index rebuild in either case.
    if (tbl_.RepairTable(true)) {
      AddLine(NoRepairNeededLine(table));
    } else {
      AddLine(RepairedTableLine(table));
      ++damaged;
      ++repaired;
    }
  });
  AddLine(kSeparatorLine);
  // A table that threw counts as damaged but not as repaired: one repaired and one held elsewhere
  // give 1 of 2.
  AddLine(RepairedCountLine(repaired, damaged));
}

void TQDKController::ActMoveToArchiveExecute() {
  const auto until = ports_.dialogs.InputDate(kDlgArchive.title, kDlgArchive.text, Today());
  // Cancelling returns before the scope begins, so the last protocol stays on show.
  if (!until) return;
  ActionScope scope(*this);
  view_.ClearProtocol();
  queries_.QryWatcherMoveToArchive.ParamByName("EndTime").SetAsDate(DayAfter(*until));
  const int moved = RunArchiveMove({queries_.QryWatcherMoveToArchive, queries_.QryWatcherArchiveMoveToArchive,
                                    queries_.QryDescrMoveToArchive, queries_.QryDescrArchiveMoveToArchive, "Watcher",
                                    "Descr"});
  AddLine(kSeparatorLine);
  AddLine(ArchivedLine(moved));
}

void TQDKController::ActMoveFromArchiveExecute() {
  const auto from = ports_.dialogs.InputDate(kDlgRestoreArchiveFrom.title, kDlgRestoreArchiveFrom.text, Today());
  if (!from) return;
  const auto to = ports_.dialogs.InputDate(kDlgRestoreArchiveTo.title, kDlgRestoreArchiveTo.text, Today());
  if (!to) return;
  ActionScope scope(*this);
  view_.ClearProtocol();
  queries_.QryWatcherArchiveMoveFromArchive.ParamByName("DatFrom").SetAsDate(*from);
  // Only the end is pushed on by a day: 43000 to 43001 is passed as 43000 and 43002, so that the
  // last day counts in full.
  queries_.QryWatcherArchiveMoveFromArchive.ParamByName("DatTo").SetAsDate(DayAfter(*to));
  const int moved = RunArchiveMove({queries_.QryWatcherArchiveMoveFromArchive, queries_.QryWatcherMoveFromArchive,
                                    queries_.QryDescrArchiveMoveFromArchive, queries_.QryDescrMoveFromArchive,
                                    "WatcherArchive", "DescrArchive"});
  AddLine(kSeparatorLine);
  AddLine(RestoredLine(moved));
}

int TQDKController::RunArchiveMove(ArchiveRoute route) {
  ArchiveMoveHooks hooks;
  hooks.progress_maximum = [this](int maximum) { view_.SetProgressMaximum(maximum); };
  hooks.progress = [this](int position) {
    view_.SetProgress(position);
    ports_.ui.PumpEvents();
  };
  hooks.reading = [this] { ports_.ui.PumpEvents(); };
  // An exception from Run passes straight through to the caller: no optimising, no reset of the
  // bar.
  const int moved = ArchiveMove(database_, route, std::move(hooks)).Run();
  // Without a move the tables are unchanged and are left alone.
  if (moved > 0) {
    for (const char* table : {"Watcher", "WatcherArchive"}) {
      PointTableAt(table);
      tbl_.OptimizeTable("", false);
    }
  }
  view_.SetProgress(0);
  return moved;
}

void TQDKController::ActShowArchiveExecute() { view_.ShowArchive(); }

void TQDKController::ActDeleteOldFilesExecute() {
  if (ports_.dialogs.Message(plat::MessageKind::Confirmation, kDeleteOldFilesTitle, kDeleteOldFilesText,
                             plat::MessageButtons::YesNo) != plat::MessageResult::Yes) {
    return;
  }
  ActionScope scope(*this);
  view_.ClearProtocol();
  int deleted = 0;
  // The names are collected once, before the first deletion, and carry no folder.
  for (const std::string& name : ObsoleteFiles(DataFolder())) {
    if (DeleteFileLogged(DataFolder() + name)) ++deleted;
  }
  AddLine(kSeparatorLine);
  AddLine(DeletedCountLine(deleted));
}

bool TQDKController::DeleteFileLogged(const std::string& file_name) {
  // A file that could not be deleted gets no line and is not counted.
  if (!nimbra::OSFileDelete(file_name)) return false;
  AddLine(DeletingFileLine(file_name.substr(file_name.find_last_of('/') + 1)));
  return true;
}

void TQDKController::ActHelpExecute() { ports_.shell.OpenHelp(kHelpContext); }

}  // namespace kellerwart
