#include "tools/program-folder/program_folder.h"

#include <filesystem>

namespace tools {

void LayProgramFiles(const std::string& program_folder) {
  namespace fs = std::filesystem;
  for (const auto& [source, name] : {std::pair{HAMMERLOOK_HTML_DETAIL_DIR, "html_detail"},
                                     std::pair{HAMMERLOOK_HELP_DIR, "help"}}) {
    const fs::path target = fs::path(program_folder) / name;
    fs::create_directories(target);
    fs::copy(source, target, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
  }
}

}  // namespace tools
