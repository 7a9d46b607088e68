// What the settings file holds at a start shows in the window as stored:
// the watch list's end-state filter is applied, not only pressed, and the
// seller boxes hold their stored texts.
#include <gtest/gtest.h>

#include <QAction>

#include "app/core/maker.h"
#include "app/core/vlm_globals.h"
#include "app/core/vlm_ini_file.h"
#include "app/qt/program_window_fixture.h"
#include "app/qt/search_page.h"

namespace hammerlook {
namespace {

class FrmMainStartTest : public ProgramWindowTest {
 protected:
  // The settings file of the start to come, as a previous run left it.
  void Store(const std::vector<std::pair<std::string, std::string>>& main_values) {
    const std::string folder = user_.data() + "/" + kMakerFolder + "/" + kApplicationTitle + "/";
    std::filesystem::create_directories(folder);
    TvlmIniFile ini(folder + kSettingsFileName);
    ini.WriteString("Version", "ProductVersion", GetVersionInfoString("ProductVersion"));
    for (const auto& [key, value] : main_values) ini.WriteString("FrmMain", key, value);
    ini.UpdateFile();
  }
};

TEST_F(FrmMainStartTest, AStoredWatchFilterIsAppliedToTheList) {
  Store({{"ActFilterWatcherActive", "1"}});
  Show();
  EXPECT_TRUE(window_->action(ActionId::ActFilterWatcherActive)->isChecked());
  EXPECT_FALSE(window_->action(ActionId::ActFilterWatcherAll)->isChecked());
  const std::string sql = Db().QryWatcher.SQL().Text();
  EXPECT_NE(sql.find("(EndTime>:EndTime OR EndTime IS NULL)"), std::string::npos) << sql;
}

TEST_F(FrmMainStartTest, TheStoredSellerTextFillsItsBoxAndTheFormCountsAsUnchanged) {
  Store({{"CbxSeller", "kunstmeier"}});
  Show();
  EXPECT_EQ(window_->search()->form().Text(FormText::Seller), "kunstmeier");
  EXPECT_EQ(window_->search()->form().Text(FormText::ExcludeSeller), "");
  EXPECT_FALSE(window_->search()->form().FSearchFormModified);
}

}  // namespace
}  // namespace hammerlook
