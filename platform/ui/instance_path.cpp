/*
 * Builds the path from environment variables read afresh at each call; it creates no file or
 * folder.
 */
#include "platform/ui/instance_path.h"

#include <unistd.h>

#include <cstdlib>

namespace plat {

std::string InstanceFilePath(const std::string& name, const std::string& suffix) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/" + name + suffix;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && tmp[0] ? tmp : "/tmp";
  // The "/tmp" fallback keeps folder non-empty, which back() needs.
  if (folder.back() != '/') folder += '/';
  return folder + name + "-" + std::to_string(::getuid()) + suffix;
}

}  // namespace plat
