// Where the per-user instance files of a program lie (its single-instance
// lock and socket, and the lock a sibling tool announces itself by):
// $XDG_RUNTIME_DIR when set and absolute, else the temp folder ($TMPDIR or
// "/tmp") with the user id in the file name, since that folder is shared.
#pragma once

#include <string>

namespace plat {

// "<runtime>/<name><suffix>" or "<temp>/<name>-<uid><suffix>".
std::string InstanceFilePath(const std::string& name, const std::string& suffix);

}  // namespace plat
