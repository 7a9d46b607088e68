// SettingsStore: reads and writes the stored window and option settings in
// the settings file, in the fixed order of ReadIniFile and WriteIniFile.
// Everything it touches is plain state (the frame controller, Options, the
// history lists, the category cache state, the frame layout); the grids are
// reached through GridLayout, so the store runs without widgets.
#pragma once

#include <array>
#include <string>

#include "app/control/main_controller.h"
#include "app/core/database_module.h"
#include "app/core/history_list.h"
#include "app/core/options.h"
#include "app/core/vlm_ini_file.h"
#include "platform/rtl/clock.h"

namespace hammerlook {

// A grid view's stored layout, in a section named after the view.
class GridLayout {
 public:
  virtual ~GridLayout() = default;
  virtual std::string ViewName() const = 0;  // "ViewResults", ...
  virtual void StoreLayout(TvlmIniFile& ini) const = 0;
  virtual void RestoreLayout(const TvlmIniFile& ini) = 0;
  virtual bool GroupByBoxShown() const = 0;
  virtual void SetFilterRowShown(bool shown) = 0;
};

// The widget geometry the file keeps.
struct FrameLayout {
  Placement placement{0, 0, 1024, 700, WindowState::Normal};
  Rect work_area_limits{0, 0, 1920, 1080};
  bool show_tab_groups = true;
  int pc_top = 255;
  int tree_templates_width = 200;
  int tree_watcher_width = 200;
  int tree_results_width = 200;
};

struct StoredSettings {
  HistoryList search_text, seller, exclude_seller;
  std::string seller_text, exclude_seller_text;  // read, never written
  CategoryCacheState categories;
  FrameLayout layout;
  plat::TDateTime FDatLastUpdateCheck = 0;
};

struct SettingsTargets {
  MainController& frame;
  Options& options;
  StoredSettings& settings;
  std::array<GridLayout*, 3> grids{};  // results, templates, watch list; may be null
};

void ReadIniFile(const std::string& path, SettingsTargets targets, plat::Clock& clock);
// Raises the INI class's exception when the file cannot be written.
void WriteIniFile(const std::string& path, SettingsTargets targets,
                  const std::string& product_version);
// Stores the day of the last backup alone, into the written file.
void WriteLastBackup(const std::string& path, plat::TDateTime last_backup);

}  // namespace hammerlook
