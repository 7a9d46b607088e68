// GetEngine: the process's engine object, through which every storage routine
// reaches errors, locales, the crypto and compression hooks and the file
// registry. It is the Handle of GlobalEngineInstance(); there is no second
// global.
#pragma once

namespace nimbra {

class TDataEngine;

TDataEngine& GetEngine();

}  // namespace nimbra
