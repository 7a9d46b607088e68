// The component layer's process-wide objects: the global engine component,
// the engine instance it created and the default session "Default".
//
// There are no static initialisers: the first use of the component layer
// (GlobalEngine(), GlobalSession(), GlobalEngineInstance(), or the
// construction of any engine, session, database or dataset component) creates
// the global engine component and then the session "Default", so "Default"
// is always the first session registered and the default one. At process end
// only the global engine component is destroyed: as the last engine
// component it frees the instance, which deactivates the engine and frees
// every session still registered, "Default" included.
#pragma once

namespace nimbra {

class TNIMBRAEngine;
class TNIMBRASession;

// Creates the global engine component and the default session unless they
// exist or are being created on this thread. Thread-safe.
void StartComponentLayer();

TNIMBRAEngine& GlobalEngine();
// The default session (a second accessor of the same object: DefaultSession).
TNIMBRASession& GlobalSession();
inline TNIMBRASession& DefaultSession() { return GlobalSession(); }

// Gives the tables the programs open the programs' block cache budget
// (kProgramCacheBudget, engine/core/cache_budget.h). Call it before the
// engine starts: a running engine keeps the budget it started with.
void UseProgramCacheBudget();

}  // namespace nimbra
