// Whole in-memory files ("Memory" databases) put and read back, for the
// fuzz targets that feed a table's files to the engine.
#pragma once

#include <string>

namespace nimbra {
class TDataEngine;
}

namespace testkit {

// Creates (or replaces) the in-memory file Name with Bytes.
void PutMemoryFile(nimbra::TDataEngine& Engine, const std::string& Name, const std::string& Bytes);

// The bytes of the in-memory file Name.
std::string GetMemoryFile(nimbra::TDataEngine& Engine, const std::string& Name);

}  // namespace testkit
