// The rights fixture of the database port's tests: an in-process server
// whose configuration holds the users "admin" (administrator), "leser"
// (read on "Lager"), "schreiber" (read, insert, update, delete on "Lager"),
// "pfleger" (every right on "Lager" and "Archiv") and the pattern entry "*"
// on "Archiv" (read), and the databases "Lager" and "Archiv", each a folder
// holding the golden table "Moebel" (testkit/fixture_table.h); "Lager" also
// holds "Tresor", the fixture enciphered with kTresorPassword.
#pragma once

#include <memory>
#include <string>

#include "testkit/in_process_server.h"
#include "testkit/wire_client.h"

namespace testkit {

inline constexpr const char* kTresorPassword = "Schluessel";
inline constexpr const char* kFixtureUserPassword = "geheim";

struct RightsFixture {
  // MaxConnections: the server's limit (the concurrency tests raise it).
  explicit RightsFixture(uint16_t MaxConnections = 32);
  std::string LagerPath() const { return Server->Dir().path() + "/lager"; }
  std::string ArchivPath() const { return Server->Dir().path() + "/archiv"; }
  // Connected and logged in as User (password kFixtureUserPassword, the
  // administrator's own for "admin").
  std::unique_ptr<WireClient> LoggedIn(const std::string& User, WireClientOptions Options = {});

  std::unique_ptr<InProcessServer> Server;
};

}  // namespace testkit
