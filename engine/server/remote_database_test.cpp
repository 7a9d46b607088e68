// A remote session's databases against a real server on the rights
// fixture: opened by the configured name, their tables listed and tested,
// refusals with the server's codes, and closed on the server as well.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "platform/rtl/string_list.h"
#include "testkit/engine_error_code.h"
#include "testkit/rights_fixture.h"

namespace nimbra {
namespace {

// A logged-in remote session of User on the fixture's server.
struct RemoteUser {
  TDataEngine engine;
  TDataSession session{engine};

  RemoteUser(testkit::RightsFixture& Fixture, const std::string& User) {
    session.SetIsRemote(true);
    session.SetUserName(User);
    session.Remote().Settings().Port = Fixture.Server->MainPort();
    session.Remote().Settings().Password = testkit::kFixtureUserPassword;
    session.Remote().Settings().TimeOut = 10;
    session.Remote().Connect();
    session.Remote().Login();
  }
  TDataDirectory* Open(const std::string& Name) { return session.OpenDataDirectory(Name, "", false, false, true); }
};

std::string Lines(const plat::TStrings& List) {
  std::string text;
  for (int i = 0; i < List.Count(); ++i) text += List.Strings(i) + ";";
  return text;
}

TEST(RemoteDatabases, AConfiguredDatabaseOpensByNameAndListsItsTables) {
  testkit::RightsFixture fixture;
  RemoteUser pfleger(fixture, "pfleger");
  TDataDirectory* lager = pfleger.Open("Lager");
  EXPECT_NE(lager->RemoteID(), 0);
  EXPECT_FALSE(lager->ReadOnly());
  EXPECT_EQ(lager->ProperDataDirectoryName(), "Lager");
  EXPECT_EQ(lager->Locks(), nullptr);
  plat::TStringList names;
  lager->ListTableNames(names, false);
  EXPECT_EQ(Lines(names), "Moebel;Tresor;");
  EXPECT_TRUE(lager->DataTableExists("Moebel", false, false));
  EXPECT_TRUE(lager->DataTableExists("moebel.dat", false, false));
  EXPECT_FALSE(lager->DataTableExists("Kiste", false, false));

  TDataDirectory* archiv = pfleger.Open("Archiv");
  EXPECT_NE(archiv->RemoteID(), lager->RemoteID());
  plat::TStringList archived;
  archiv->ListTableNames(archived, false);
  EXPECT_EQ(Lines(archived), "Moebel;");
  EXPECT_EQ(pfleger.Open("LAGER"), lager);
  pfleger.session.CloseDataDirectory(archiv, false);
  pfleger.session.CloseDataDirectory(lager, false);
  pfleger.session.CloseDataDirectory(lager, false);
  EXPECT_FALSE(pfleger.session.HasOpenDirectories());
  // The server closed them too.
  TServerSession* server_side = fixture.Server->Server().AcquireServerSession(pfleger.session.Remote().RemoteID(), false);
  ASSERT_NE(server_side, nullptr);
  EXPECT_FALSE(server_side->DataSession().HasOpenDirectories());
}

TEST(RemoteDatabases, RefusalsCarryTheServersCodes) {
  testkit::RightsFixture fixture;
  RemoteUser leser(fixture, "leser");
  EXPECT_EQ(testkit::EngineErrorCode([&] { leser.Open("Keller"); }), NIMBRA_REMOTENODB);
  EXPECT_FALSE(leser.session.HasOpenDirectories());
  // "leser" may read "Lager" only; the session goes on working.
  TDataDirectory* lager = leser.Open("Lager");
  plat::TStringList names;
  lager->ListTableNames(names, false);
  EXPECT_EQ(names.Count(), 2);
}

TEST(RemoteDatabases, TheInMemoryDatabaseIsTheServersOwn) {
  testkit::RightsFixture fixture;
  RemoteUser pfleger(fixture, "pfleger");
  TDataDirectory* memory = pfleger.Open("Memory");
  EXPECT_TRUE(memory->InMemory());
  plat::TStringList names;
  memory->ListTableNames(names, false);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_FALSE(memory->DataTableExists("Moebel", false, false));
}

}  // namespace
}  // namespace nimbra
