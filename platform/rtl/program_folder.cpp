/*
 * Finds the executable through the /proc/self/exe link, not the working directory, and keeps only
 * the folder it lies in.
 */
#include "platform/rtl/program_folder.h"

#include <filesystem>
#include <system_error>

namespace plat {

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace plat
