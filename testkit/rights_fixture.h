// The rights fixture of the database port's tests: an in-process server
// whose configuration holds the users "admin" (administrator), "leser"
// (read on "Lager"), "schreiber" (read, insert, update, delete on "Lager"),
// "pfleger" (every right on "Lager" and "Archiv") and the pattern entry "*"
// on "Archiv" (read), and the databases "Lager" and "Archiv", each a folder
// holding the golden table "Moebel" (testkit/fixture_table.h); "Lager" also
// holds "Tresor", the fixture enciphered with kTresorPassword.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "testkit/deadline.h"
#include "testkit/in_process_server.h"
#include "testkit/wire_client.h"

namespace testkit {

inline constexpr const char* kTresorPassword = "Schluessel";
inline constexpr const char* kFixtureUserPassword = "geheim";

struct RightsFixture {
  // Server: the in-process server's options (the concurrency tests raise
  // its connection limit; a test that pauses between requests, its time-out).
  explicit RightsFixture(InProcessServerOptions Server = {});
  std::string LagerPath() const { return Server->Dir().path() + "/lager"; }
  std::string ArchivPath() const { return Server->Dir().path() + "/archiv"; }
  // Connected and logged in as User (password kFixtureUserPassword, the
  // administrator's own for "admin").
  std::unique_ptr<WireClient> LoggedIn(const std::string& User, WireClientOptions Options = {});

  std::unique_ptr<InProcessServer> Server;
};

// A record of the fixture's layout (64 bytes: Name at 25 with its null
// byte, Count at 47), Count NULL when negative.
std::vector<uint8_t> MoebelRecord(const std::string& Name, int32_t Count = -1);

// The Name of a record of the fixture's layout.
std::string MoebelName(const uint8_t* Record);
inline std::string MoebelName(const std::vector<uint8_t>& Record) { return MoebelName(Record.data()); }

// What a local session (an engine of its own) reads from the fixture table
// in Folder: every record's Name in key order, with ":Count" when Count is
// not NULL; the memo of the record Name ("(none)" without such a record).
std::vector<std::string> LocalMoebelNames(const std::string& Folder);
std::string LocalMoebelMemo(const std::string& Folder, const std::string& Name);

// Session made remote and logged in as User on the fixture's database port
// (password kFixtureUserPassword, each wait at most 10 seconds).
void LogInRemote(nimbra::TDataSession& Session, const RightsFixture& Fixture, const std::string& User);
// The same on Port (a proxy before the fixture's database port), waiting up
// to TimeOutSeconds (by default the tests' deadline) for the connection and
// each reply.
void LogInRemote(nimbra::TDataSession& Session, uint16_t Port, const std::string& User,
                 uint16_t TimeOutSeconds = kDeadlineMs / 1000);

// The parameter record values of the record blocks (1340, 1350) for the
// fixture's fields: Name (22 bytes), Count (5, NULL when negative), Memo's
// 9 bytes and its data.
std::vector<std::vector<uint8_t>> MoebelParams(const std::string& Name, int32_t Count, const std::string& Memo);

}  // namespace testkit
