/*
 * Merges two source subfolders, located from plat::ProgramFolder(), into the given folder, leaving
 * other files there.
 */
#include "tools/program-folder/program_folder.h"

#include <filesystem>

#include "platform/rtl/program_folder.h"

namespace tools {

void LayProgramFiles(const std::string& program_folder) {
  namespace fs = std::filesystem;
  const fs::path app_sources = fs::path(plat::ProgramFolder()) / HAMMERLOOK_APP_FROM_TOOLS;
  for (const char* name : {"html_detail", "help"}) {
    const fs::path source = app_sources / name;
    const fs::path target = fs::path(program_folder) / name;
    fs::create_directories(target);
    // Without overwrite_existing, laying the files a second time would throw at the first one
    // already there.
    fs::copy(source, target, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
  }
}

}  // namespace tools
