// nimbra-inspect: dumps a NIMBRA table's files, or a database's lock file,
// as stable text, without the engine's open checks and without taking or
// writing anything.
#include <iostream>
#include <string>
#include <vector>

#include "tools/nimbra-inspect/inspect_program.h"

int main(int argc, char** argv) {
  return nimbra::inspect::RunInspectProgram(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
