// Installs the database server on an engine object: a server engine builds
// its TDataServer through this factory when it is initialized. An explicit
// call by whoever hosts the engine (the engine component, a tool, a test),
// never a static initialiser.
#pragma once

#include "engine/server/data_server.h"

namespace nimbra {

class TDataEngine;

void InstallServerFactory(TDataEngine& Engine, const TDataServerSeams& Seams = {});

// The engine's server object as a TDataServer; nil when it has none.
TDataServer* DataServerOf(const TDataEngine& Engine);

}  // namespace nimbra
