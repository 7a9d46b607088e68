// The nimbra-inspect program as a function: its arguments (without the
// program's name), standard output and standard error; returns the exit
// status (0 everything decoded, 2 something was corrupt, 1 usage error).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace nimbra::inspect {

int RunInspectProgram(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace nimbra::inspect
