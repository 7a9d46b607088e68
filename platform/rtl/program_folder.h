// The folder of the running program, where the files that lie beside it
// are found.
#pragma once

#include <string>

namespace plat {

// The folder of the running program's executable, ending in '/'; "./" when
// the system cannot say.
std::string ProgramFolder();

}  // namespace plat
