// Which files of a data folder are tables and which are obsolete: the name
// rules, and entries that are no regular files.
#include "dbtool/core/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testkit/temp_dir.h"

namespace kellerwart {
namespace {

using Names = std::vector<std::string>;

class DataFolderTest : public ::testing::Test {
 protected:
  // Ends in "/" because the functions under test append their mask directly to the folder.
  std::string Folder() const { return dir_.path() + "/"; }
  void Touch(const std::string& name) { std::ofstream(Folder() + name) << "x"; }
  testkit::TempDir dir_;
};

TEST_F(DataFolderTest, TablesAreTheDatFilesWithoutOldCopiesInCaseInsensitiveOrder) {
  // "Templates.DAT" shows that the mask ignores case, while "a_old_.dat" stays a table because the
  // "_Old_" test does not. "Descr.idx" fails on its extension.
  for (const char* name : {"Watcher.dat", "WATCHER_Old_1.dat", "Watcher_Old_2.dat", "Templates.DAT", "Descr.idx",
                           "a_old_.dat", "Zeta.dat"}) {
    Touch(name);
  }
  EXPECT_EQ(TableList(Folder()), (Names{"a_old_", "Templates", "Watcher", "Zeta"}));
}

TEST_F(DataFolderTest, EntriesThatAreNoRegularFilesAreSkipped) {
  Touch("Watcher.dat");
  // The directory and the dangling link both match "*.dat" by name, so only the check for a
  // regular file can keep them out.
  std::filesystem::create_directory(Folder() + "Folder.dat");
  std::filesystem::create_symlink(Folder() + "missing", Folder() + "Dangling.dat");
  Touch("N\xe4me.dat");  // not UTF-8: listed by its bytes
  EXPECT_EQ(TableList(Folder()), (Names{"N\xe4me", "Watcher"}));
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(TableList(Folder() + "missing/").empty());
}

TEST_F(DataFolderTest, ObsoleteFilesAreXmlFilesThenOldCopiesEachOnce) {
  // "x_Old_.xml" meets both rules and must come out once, among the XML files. "watcher_old_3.dat"
  // is missing from the result because its "_old_" is in lower case.
  for (const char* name : {"b.xml", "A.XML", "Watcher_Old_1.dat", "Watcher_Old_1.idx", "x_Old_.xml",
                           "watcher_old_3.dat", "Watcher.dat", "with blank*.xml"}) {
    Touch(name);
  }
  std::filesystem::create_directory(Folder() + "dir.xml");
  std::filesystem::create_directory(Folder() + "dir_Old_");
  EXPECT_EQ(ObsoleteFiles(Folder()),
            (Names{"A.XML", "b.xml", "with blank*.xml", "x_Old_.xml", "Watcher_Old_1.dat", "Watcher_Old_1.idx"}));
}

}  // namespace
}  // namespace kellerwart
