// The program folder of a fake run, the tour and the screenshots holds what
// the detail page and the help need, and laying it again over itself works.
#include "tools/program-folder/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testkit/temp_dir.h"

namespace tools {
namespace {

TEST(ProgramFolder, HoldsTheDetailTemplateItsPicturesAndTheHelp) {
  testkit::TempDir dir;
  const std::string program = dir.path() + "/prog/";
  LayProgramFiles(program);
  for (const char* file : {"html_detail/Standard.html", "html_detail/open_window.gif", "html_detail/topseller.png",
                           "help/1.html", "help/33.html"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(program + file)) << file;
  }
  std::ofstream(program + "html_detail/Standard.html") << "stale";
  LayProgramFiles(program);
  EXPECT_GT(std::filesystem::file_size(program + "html_detail/Standard.html"), 100u);
}

}  // namespace
}  // namespace tools
