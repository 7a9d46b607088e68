// The whole-application tour: Hammerlook started on a fresh settings
// folder and driven like a user through its main road against the fake
// marketplace, one numbered picture per screenshot. The driver triggers
// the real actions and keys, types into the real widgets and selects grid
// rows through the grids' selection models; the ModalWatcher answers every
// modal window the script expects. What the steps did is kept in a
// TourRecord for the checks that follow (tour_checks.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "testkit/fake_dialogs.h"

namespace tour {

class FakeProcess;
class TourContext;

struct TourFolders {
  std::string program;   // the program folder, ends in "/"
  std::string settings;  // the settings folder, ends in "/"
  std::string backup;    // where "Daten sichern" writes
};

struct TourRecord {
  plat::TDateTime started = 0;  // local time, before the first step
  std::vector<std::string> tour_a_items;  // saved with Alt+F8 into "Tour A"
  std::vector<std::string> tour_b_items;  // saved with Ctrl+F8 into "Tour B"
  std::vector<std::string> added_items;   // F6 and the mail
  std::string tour_a_id, tour_b_id;
  std::string added_folder_id;     // the folder selected while adding
  std::string selected_at_close;   // the watch tree's selection
  int chart_points = 0;
  plat::TDateTime backup_day = 0;  // the day "Daten sichern" ran
};

// Runs the eleven steps; fails through the context. The shell opens
// nothing and records what the program asked it to open.
TourRecord RunTour(TourContext& context, FakeProcess& fake, const TourFolders& folders, testkit::FakeShell& shell);

}  // namespace tour
