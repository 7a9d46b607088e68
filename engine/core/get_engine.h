// GetEngine: the process's engine object, through which every storage routine
// reaches errors, locales, the crypto and compression hooks and the file
// registry. It is created on first use (a function-local static, so no
// start-up order between translation units matters) and lives until the
// process ends, when its destructor resets it. The access components' engine
// instance (engine/components) takes it as its Handle; engine tests and tools
// run on it without any component.
#pragma once

namespace nimbra {

class TDataEngine;

TDataEngine& GetEngine();

}  // namespace nimbra
