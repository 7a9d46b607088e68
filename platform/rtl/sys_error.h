// The text of an operating-system error number (errno), for messages.
#pragma once

#include <string>

namespace plat {

// The system's description of `error` (as strerror, but thread-safe).
std::string SysErrorMessage(int error);

}  // namespace plat
