/*
 * Puts the process-wide engine instance and the default session back into a known state around
 * each component test. ComponentTest calls ResetComponentLayer when constructed and again when
 * destroyed; the other two functions prepare article tables and turn a database error into its
 * text.
 */
#include "engine/components/testkit/component_test_fixture.h"

#include "engine/components/engine_instance.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/article_table.h"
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

void CreateArticleTables(const std::string& Folder, std::initializer_list<nimbra::TNIMBRATable*> Tables,
                         const std::string& Name) {
  nimbra::DefaultSession().SetKeepConnections(false);
  // This database object lives only until the function returns; the tables reach the folder later
  // through their own database name.
  ArticleDatabase articles(Folder);
  articles.CreateArticles(Name);
  for (nimbra::TNIMBRATable* table : Tables) {
    table->SetDatabaseName(Folder);
    table->SetTableName(Name);
  }
}

// Any exception other than EDatabaseError passes through to the caller.
std::string DatabaseErrorText(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const plat::EDatabaseError& e) {
    return e.Message;
  }
  return {};
}

ComponentTest::ComponentTest() { ResetComponentLayer(); }

// The body runs before the member dir_ is destroyed, so the engine is already inactive when the
// folder object goes.
ComponentTest::~ComponentTest() { ResetComponentLayer(); }

}  // namespace testkit
