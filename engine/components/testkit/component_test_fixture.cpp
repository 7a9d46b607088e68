#include "engine/components/testkit/component_test_fixture.h"

#include "engine/components/engine_instance.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "engine/util/os_services.h"
#include "platform/rtl/exceptions.h"

namespace testkit {

void ResetComponentLayer() {
  nimbra::TNIMBRAEngineInstance& instance = nimbra::GlobalEngineInstance();
  instance.SetActive(false);
  instance.RestoreDefaults();
  nimbra::TNIMBRASession& session = nimbra::GlobalSession();
  session.OnPassword = nullptr;
  session.OnStartup = nullptr;
  session.OnShutdown = nullptr;
  session.SetPrivateDir(nimbra::GetTempDirectory());
  session.SetKeepConnections(true);
  session.SetLockRetryCount(nimbra::TDataSession::kDefaultLockRetries);
  session.SetLockWaitTime(nimbra::TDataSession::kDefaultLockWait);
  session.SetLockProtocol(nimbra::lpPessimistic);
}

std::string DatabaseErrorText(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const plat::EDatabaseError& e) {
    return e.Message;
  }
  return {};
}

ComponentTest::ComponentTest() { ResetComponentLayer(); }

ComponentTest::~ComponentTest() { ResetComponentLayer(); }

}  // namespace testkit
