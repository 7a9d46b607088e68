// Administration of a client engine: every operation leaves its arguments
// and the engine as they were, clears the lists it fills, answers 0 or
// false, and raises nothing.
#include "engine/core/server_administration.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"

namespace nimbra {
namespace {

TEST(ServerAdministration, AClientEngineListsNothingAndChangesNothing) {
  TDataEngine engine;
  // The engine is fully initialized but was never switched to server mode, so the empty answers
  // below come from client mode and not from an engine that has yet to start.
  engine.Initialize("nimbra.lck");
  plat::TStringList list;
  // Without this entry the count would be 0 even if the getter never touched the list.
  list.Add("stale");
  engine.AddServerUser("Admin", "secret", "", true, 5);
  engine.GetServerUserNames(list);
  EXPECT_EQ(list.Count(), 0);

  // These starting values differ from the empty ones, so a getter that cleared them would show as
  // clearly as one that filled them.
  std::string password = "kept", description = "kept";
  bool admin = true;
  uint16_t max_connections = 3;
  engine.GetServerUser("Admin", password, description, admin, max_connections);
  EXPECT_EQ(password, "kept");
  EXPECT_TRUE(admin);
  EXPECT_EQ(max_connections, 3);

  for (auto fill : {&TServerAdministration::GetServerDatabaseNames, &TServerAdministration::GetServerProcedureNames,
                    &TServerAdministration::GetServerEventNames}) {
    // Each getter must clear the list itself, so the entry goes in again on every round.
    list.Add("stale");
    (engine.*fill)(list);
    EXPECT_EQ(list.Count(), 0);
  }
  list.Add("stale");
  engine.GetServerDatabaseUserNames("Data", list);
  EXPECT_EQ(list.Count(), 0);

  // This differs both from 0 and from the 0x7FF just passed to the add call, so clearing and
  // storing would each be noticed.
  uint16_t rights = 0x0123;
  engine.AddServerDatabaseUser("Data", "Admin", 0x7FF);
  engine.GetServerDatabaseUser("Data", "Admin", rights);
  EXPECT_EQ(rights, 0x0123);

  plat::TStringList authorized, blocked;
  authorized.Add("10.0.0.1");
  blocked.Add("10.0.0.2");
  TServerConfig config;
  config.MaxConnections = 9;
  engine.GetServerConfig(config, authorized, blocked);
  // Counts are not negative, so a sum of 0 means that both lists are empty.
  EXPECT_EQ(authorized.Count() + blocked.Count(), 0);
  EXPECT_EQ(config.MaxConnections, 9);

  engine.StartAdminServer();
  engine.StartMainServer();
  EXPECT_EQ(engine.GetServerSessionCount(), 0);
  EXPECT_EQ(engine.GetServerConnectedSessionCount(), 0);
  EXPECT_EQ(engine.GetServerUpTime(), 0);
  TServerSessionInfo info;
  EXPECT_FALSE(engine.GetServerSessionInfo(1, info));
  EXPECT_FALSE(engine.DisconnectServerSession(1));
  EXPECT_FALSE(engine.RemoveServerSession(1));
  EXPECT_TRUE(engine.Initialized());
}

}  // namespace
}  // namespace nimbra
