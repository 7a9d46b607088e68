/*
 * Gives an engine the function that builds its server, and finds that server again by its type.
 */
#include "engine/server/server_factory.h"

#include "engine/core/data_engine.h"

namespace nimbra {

void InstallServerFactory(TDataEngine& Engine, const TDataServerSeams& Seams) {
  // Captures a copy, so the caller's seams may end first.
  Engine.SetServerFactory([Seams](TDataEngine& Owner, const TServerStartParams& Params) {
    return std::unique_ptr<TServerHost>(std::make_unique<TDataServer>(Owner, Params, Seams));
  });
}

TDataServer* DataServerOf(const TDataEngine& Engine) { return dynamic_cast<TDataServer*>(Engine.Server()); }

}  // namespace nimbra
