// The maker's routines as Kellerwart uses them, from a program that links
// vlm_globals alone (none of Hammerlook's windows, controllers or Qt): the
// settings-path rule against a second program folder, the special and
// temporary folders, the version table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/vlm_globals.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

class MakerRoutinesTest : public ::testing::Test {
 protected:
  MakerRoutinesTest() : user_(dir_.path()) { std::filesystem::create_directories(Program()); }
  std::string Program() const { return dir_.path() + "/kellerwart-prog/"; }
  std::string DefaultIni() const { return user_.data() + "/Velmora/Hammerlook Pro/Hammerlook.ini"; }
  void WritePfad(const std::string& value) {
    std::ofstream(Program() + "Pfad.ini") << "[Pfad]\r\nIni=" << value << "\r\n";
  }

  testkit::TempDir dir_;
  testkit::ScopedUserDirs user_;
};

TEST_F(MakerRoutinesTest, TheSettingsPathFollowsPfadIniBesideTheSecondProgram) {
  struct Case {
    const char* pfad;  // nullptr: no "Pfad.ini"
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, DefaultIni()},
      {"*", Program() + "Hammerlook.ini"},
      {"*\\", Program() + "Hammerlook.ini"},
      {"*\\Sub", Program() + "Sub/Hammerlook.ini"},
      {"", DefaultIni()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pfad ? c.pfad : "(no Pfad.ini)");
    std::filesystem::remove(Program() + "Pfad.ini");
    if (c.pfad) WritePfad(c.pfad);
    EXPECT_EQ(ResolveSettingsPath(DefaultIni(), Program()), c.expected);
  }
}

TEST_F(MakerRoutinesTest, FoldersVersionAndBackslashAsKellerwartReadsThem) {
  EXPECT_EQ(GetSpecialFolderPath(kCsidlAppData), user_.data());
  EXPECT_EQ(GetSpecialFolderPath(kCsidlAppData), GetSpecialFolderPath(26));
  EXPECT_EQ(GetTempFolderPath(), dir_.path() + "/tmp/");
  EXPECT_EQ(GetVersionInfoString("ProductVersion"), "8.40");
  EXPECT_EQ(GetVersionInfoString("NoSuchKey"), "Undefiniert");
  EXPECT_EQ(AppendBackslash(Program().substr(0, Program().size() - 1)), Program());
  EXPECT_EQ(AppendBackslash(Program()), Program());
  EXPECT_EQ(AppendBackslash(""), "");
}

}  // namespace
}  // namespace hammerlook
