/*
 * Moves window, action, folder, history, option and grid settings between one INI file and the
 * plain state behind SettingsTargets. ReadIniFile applies values in an order where later steps use
 * earlier results: the placement bounds the page height and tree widths, and a restored grid
 * decides its group panel action. WriteIniFile saves that state and ends with UpdateFile. Several
 * arrays of three are joined by index alone, so their orders must agree.
 */
#include "app/control/settings_store.h"

#include <algorithm>

namespace hammerlook {
namespace {

constexpr const char* kMain = "FrmMain";
constexpr const char* kInfo = "FrmInfo";

// The eight stored action states, in table order.
constexpr ActionId kStoredActions[] = {
    ActionId::ActDownloadPictures,     ActionId::ActSwitchRowHeight,
    ActionId::ActFilterWatcherActiveAndNotRefreshed, ActionId::ActFilterWatcherActive,
    ActionId::ActFilterWatcherExpired, ActionId::ActFilterRowResult,
    ActionId::ActFilterRowTemplates,   ActionId::ActFilterRowWatcher,
};
// Indexed in step with SettingsTargets::grids; reordering one of them alone would set a filter row
// on the wrong grid.
constexpr ActionId kFilterRows[] = {ActionId::ActFilterRowResult, ActionId::ActFilterRowTemplates,
                                    ActionId::ActFilterRowWatcher};
// Same index order as the grids. These states are not in kStoredActions, because each is taken
// from its grid once the layout is restored.
constexpr ActionId kGroupPanels[] = {ActionId::ActGroupPanelResults,
                                     ActionId::ActGroupPanelTemplates,
                                     ActionId::ActGroupPanelWatcher};

// Accepts 1 and turns every other value into 0, so a stored 3 gives the same result as a missing
// key.
int RadioIndex(const TvlmIniFile& ini, const char* key) {
  int value = ini.ReadInteger(kInfo, key, 0);
  return value == 1 ? 1 : 0;
}

void ReadOptions(const TvlmIniFile& ini, Options& o) {
  o.ChkAutoCheckUpdates = ini.ReadBool(kInfo, "ChkAutoCheckUpdates", true);
  o.RadTouchMode = RadioIndex(ini, "RadTouchMode");
  o.RadRibbonMode = RadioIndex(ini, "RadRibbonMode");
  o.EdtAdressStreet = ini.ReadString(kInfo, "EdtAdressStreet", "");
  o.EdtAdressPLZ = ini.ReadString(kInfo, "EdtAdressPLZ", "");
  o.EdtAdressCountry = ini.ReadString(kInfo, "EdtAdressCountry", "");
  o.SpinFontSize =
      std::clamp(ini.ReadInteger(kInfo, "SpinFontSize", 11), kMinFontSize, kMaxFontSize);
  o.EdtBackup = ini.ReadString(kInfo, "EdtBackup", "");
  o.ChkBackup = ini.ReadBool(kInfo, "ChkBackup", false);
  // The frequency is kept as two flags. With both set, Always wins; with neither set the result is
  // Weekly, which has no key of its own.
  const bool daily = ini.ReadBool(kInfo, "RadBackupDaily", false);
  const bool always = ini.ReadBool(kInfo, "RadBackupAlways", false);
  o.Frequency = always ? BackupFrequency::Always
                       : daily ? BackupFrequency::Daily : BackupFrequency::Weekly;
  // Both "0" selects neither time, so no automatic backup runs.
  o.RadBackupStart = ini.ReadBool(kInfo, "RadBackupStart", true);
  // The end flag is read only when the start flag is off, so the two cannot both be true after
  // loading, even if the file holds 1 for each.
  o.RadBackupEnd = !o.RadBackupStart && ini.ReadBool(kInfo, "RadBackupEnd", false);
  o.ChkConfirmBackup = ini.ReadBool(kInfo, "ChkConfirmBackup", true);
  o.ChkInfoAfterBackup = ini.ReadBool(kInfo, "ChkInfoAfterBackup", true);
  o.LastBackup = ini.ReadDate(kInfo, "LastBackup", 0);
}

void WriteOptions(TvlmIniFile& ini, const Options& o) {
  ini.WriteBool(kInfo, "ChkAutoCheckUpdates", o.ChkAutoCheckUpdates);
  ini.WriteInteger(kInfo, "RadTouchMode", o.RadTouchMode);
  ini.WriteInteger(kInfo, "RadRibbonMode", o.RadRibbonMode);
  ini.WriteString(kInfo, "EdtAdressStreet", o.EdtAdressStreet);
  ini.WriteString(kInfo, "EdtAdressPLZ", o.EdtAdressPLZ);
  ini.WriteString(kInfo, "EdtAdressCountry", o.EdtAdressCountry);
  ini.WriteInteger(kInfo, "SpinFontSize", o.SpinFontSize);
  ini.WriteString(kInfo, "EdtBackup", o.EdtBackup);
  ini.WriteBool(kInfo, "ChkBackup", o.ChkBackup);
  // Weekly is stored as false in both flags, which ReadOptions turns back into Weekly.
  ini.WriteBool(kInfo, "RadBackupDaily", o.Frequency == BackupFrequency::Daily);
  ini.WriteBool(kInfo, "RadBackupAlways", o.Frequency == BackupFrequency::Always);
  ini.WriteBool(kInfo, "RadBackupStart", o.RadBackupStart);
  ini.WriteBool(kInfo, "RadBackupEnd", o.RadBackupEnd);
  ini.WriteBool(kInfo, "ChkConfirmBackup", o.ChkConfirmBackup);
  ini.WriteBool(kInfo, "ChkInfoAfterBackup", o.ChkInfoAfterBackup);
  ini.WriteDate(kInfo, "LastBackup", o.LastBackup);
}

// Section names for the lists returned by Histories, matched by index; a different order here
// would load one list's entries into another.
const char* kHistorySections[] = {"CbxSearchText", "CbxSeller", "CbxExcludeSeller"};

// The pointers refer into s, so they are valid only while s lives.
std::array<HistoryList*, 3> Histories(StoredSettings& s) {
  return {&s.search_text, &s.seller, &s.exclude_seller};
}

}  // namespace

void ReadIniFile(const std::string& path, SettingsTargets t, plat::Clock& clock) {
  StoredSettings& s = t.settings;
  MainController& frame = t.frame;
  {
    TvlmIniFile ini(path);
    FrameLayout& l = s.layout;
    // 1. Placement.
    l.placement = RestoreFormPlacement(ini, kMain, l.placement, l.work_area_limits, true);
    // 2. Ribbon; an index outside 0..2 opens tab 0.
    l.show_tab_groups = ini.ReadBool(kMain, "Ribbon_ShowTabGroups", l.show_tab_groups);
    int tab = ini.ReadInteger(kMain, "Ribbon", 0);
    if (tab < 0 || tab > 2) tab = 0;
    frame.RequestTab(tab);
    // 3. Upper page height and tree widths, kept inside the window.
    const int width = std::max(l.placement.width, 1), height = std::max(l.placement.height, 2);
    // The placement from step 1 supplies the bounds. Height is raised to at least 2, so the upper
    // bound height - 1 is never below the lower bound 1, as std::clamp requires. With height 600,
    // a stored 99999 becomes 599.
    l.pc_top = std::clamp(ini.ReadInteger(kMain, "PCTop", l.pc_top), 1, height - 1);
    l.tree_templates_width = std::clamp(
        ini.ReadInteger(kMain, "TreeTemplatesCat_Width", l.tree_templates_width), 0, width);
    l.tree_watcher_width = std::clamp(
        ini.ReadInteger(kMain, "TreeWatcherCat_Width", l.tree_watcher_width), 0, width);
    l.tree_results_width = std::clamp(
        ini.ReadInteger(kMain, "TreeResults_Width", l.tree_results_width), 0, width);
    // 4. Action states; the watch filters in table order, the last "1" wins.
    for (ActionId id : {ActionId::ActDownloadPictures, ActionId::ActSwitchRowHeight}) {
      frame.SetChecked(id, ini.ReadBool(kMain, Action(id).name, frame.Action(id).checked));
    }
    // Set first as the fallback for a file in which none of the three filters is on. This action
    // has no key of its own: a saved file expresses it by three false values.
    frame.SetChecked(ActionId::ActFilterWatcherAll, true);
    for (ActionId id : {ActionId::ActFilterWatcherActiveAndNotRefreshed,
                        ActionId::ActFilterWatcherActive, ActionId::ActFilterWatcherExpired}) {
      if (ini.ReadBool(kMain, Action(id).name, false)) frame.SetChecked(id, true);
    }
    for (size_t i = 0; i < 3; ++i) {
      ActionId id = kFilterRows[i];
      // The current state is the default, so a missing key changes nothing. The action is set even
      // when there is no grid to pass it to.
      frame.SetChecked(id, ini.ReadBool(kMain, Action(id).name, frame.Action(id).checked));
      if (t.grids[i]) t.grids[i]->SetFilterRowShown(frame.Action(id).checked);
    }
    // 5. Selected folders, watch list first.
    frame.WatcherTree().SelectById(ini.ReadString(kMain, "TreeWatcherCat", ""));
    frame.TemplatesTree().SelectById(ini.ReadString(kMain, "TreeTemplatesCat", ""));
    frame.TreeSelectionChanged();
    // 6. History lists. 7. Seller texts.
    for (size_t i = 0; i < 3; ++i) Histories(s)[i]->Read(ini, kHistorySections[i]);
    s.seller_text = ini.ReadString(kMain, "CbxSeller", "");
    s.exclude_seller_text = ini.ReadString(kMain, "CbxExcludeSeller", "");
    // 8. Category cache.
    s.categories.CategoryUpdateTime = ini.ReadDateTime(kMain, "CategoryUpdateTime", 0);
    // The time just read is already in the file; WriteIniFile stores it again only if this flag
    // has been set since.
    s.categories.CategoriesRefreshed = false;
    // 9. Options. 10. Last update check, "now" by default.
    ReadOptions(ini, t.options);
    s.FDatLastUpdateCheck = ini.ReadDateTime(kMain, "DatLastUpdateCheck", clock.NowLocal());
    // 11. Grid layouts, then each "Gruppierung" follows its grid.
    for (size_t i = 0; i < 3; ++i) {
      if (!t.grids[i]) continue;
      // The layout must be restored before GroupByBoxShown is asked, or the action would reflect
      // the grid as it was before loading. A null grid leaves its action unchanged.
      t.grids[i]->RestoreLayout(ini);
      frame.SetChecked(kGroupPanels[i], t.grids[i]->GroupByBoxShown());
    }
  }
}

void WriteIniFile(const std::string& path, SettingsTargets t, const std::string& product_version) {
  StoredSettings& s = t.settings;
  MainController& frame = t.frame;
  TvlmIniFile ini(path);
  for (GridLayout* grid : t.grids) {
    if (grid) grid->StoreLayout(ini);
  }
  ini.WriteString("Version", "ProductVersion", product_version);
  const FrameLayout& l = s.layout;
  SaveFormPlacement(ini, kMain, l.placement);
  ini.WriteBool(kMain, "Ribbon_ShowTabGroups", l.show_tab_groups);
  ini.WriteInteger(kMain, "Ribbon", frame.State().active_tab);
  ini.WriteInteger(kMain, "PCTop", l.pc_top);
  ini.WriteInteger(kMain, "TreeTemplatesCat_Width", l.tree_templates_width);
  ini.WriteInteger(kMain, "TreeWatcherCat_Width", l.tree_watcher_width);
  ini.WriteInteger(kMain, "TreeResults_Width", l.tree_results_width);
  for (ActionId id : kStoredActions) ini.WriteBool(kMain, Action(id).name, frame.Action(id).checked);
  ini.WriteString(kMain, "TreeWatcherCat", frame.WatcherTree().SelectedId());
  ini.WriteString(kMain, "TreeTemplatesCat", frame.TemplatesTree().SelectedId());
  // Without a category refresh the key is left alone, so the stored time keeps its exact text.
  if (s.categories.CategoriesRefreshed) {
    ini.WriteDateTime(kMain, "CategoryUpdateTime", s.categories.CategoryUpdateTime);
  }
  for (size_t i = 0; i < 3; ++i) Histories(s)[i]->Write(ini, kHistorySections[i]);
  WriteOptions(ini, t.options);
  ini.WriteDateTime(kMain, "DatLastUpdateCheck", s.FDatLastUpdateCheck);
  ini.UpdateFile();
}

void WriteLastBackup(const std::string& path, plat::TDateTime last_backup) {
  // Works on the file and not on StoredSettings, so pending changes to options or layout are not
  // saved along with the date.
  TvlmIniFile ini(path);
  ini.WriteDate(kInfo, "LastBackup", last_backup);
  ini.UpdateFile();
}

}  // namespace hammerlook
