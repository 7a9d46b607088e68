/*
 * Builds a server with two database folders, adds three users and their rights, and offers the
 * ways tests reach the data: a wire client, a remote engine session, and a local engine that reads
 * the table files directly. The record helpers build and take apart the table's fixed 64-byte
 * layout. MoebelParams cuts its values out of a record made by MoebelRecord, so a change to the
 * offsets there has to be carried into its slices.
 */
#include "testkit/rights_fixture.h"

#include <cstring>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/storage/le_bytes.h"
#include "testkit/fixture_table.h"
#include "testkit/test_database.h"

namespace testkit {
namespace {

using nimbra::RightBit;

constexpr const char* kAdminPassword = "QRwelko";

void AddDatabase(nimbra::TConfiguration& Config, const std::string& Name, const std::string& Path) {
  std::filesystem::create_directories(Path);
  WriteFixtureTable(Path);
  bool directory_error = false;
  EXPECT_TRUE(Config.AddDatabase(Name, Name, Path, directory_error));
}

void AddUser(nimbra::TConfiguration& Config, const std::string& Name) {
  EXPECT_TRUE(Config.AddUser(Name, {.Password = kFixtureUserPassword, .Description = Name}));
}

}  // namespace

RightsFixture::RightsFixture(InProcessServerOptions Options) {
  Server = std::make_unique<InProcessServer>(std::move(Options));
  nimbra::TConfiguration& config = Server->Config();
  AddDatabase(config, "Lager", LagerPath());
  AddDatabase(config, "Archiv", ArchivPath());
  // The enciphered copy of the fixture: written in a folder of its own and
  // moved in under the name "Tresor".
  const std::string tresor = Server->Dir().path() + "/tresor";
  std::filesystem::create_directories(tresor);
  const FixtureTableFiles files = WriteFixtureTable(tresor, kTresorPassword);
  // LagerPath() exists by now, since AddDatabase created it above, and both folders lie under the
  // server's directory, so a rename is enough. Each file keeps its extension and takes "Tresor" as
  // its stem.
  for (const std::string* file : {&files.Data, &files.Index, &files.Blob}) {
    const std::filesystem::path source(*file);
    std::string target = "Tresor" + source.extension().string();
    std::filesystem::rename(source, std::filesystem::path(LagerPath()) / target);
  }
  for (const char* user : {"leser", "schreiber", "pfleger"}) AddUser(config, user);
  const nimbra::TRightsSet read = RightBit(nimbra::drRead);
  const nimbra::TRightsSet write =
      read | RightBit(nimbra::drInsert) | RightBit(nimbra::drUpdate) | RightBit(nimbra::drDelete);
  EXPECT_TRUE(config.AddDatabaseUser("Lager", "leser", read));
  EXPECT_TRUE(config.AddDatabaseUser("Lager", "schreiber", write));
  EXPECT_TRUE(config.AddDatabaseUser("Lager", "pfleger", nimbra::kAllDatabaseRights));
  EXPECT_TRUE(config.AddDatabaseUser("Archiv", "*", read));
  EXPECT_TRUE(config.AddDatabaseUser("Archiv", "pfleger", nimbra::kAllDatabaseRights));
}

// The client is returned even when connecting or logging in fails: EXPECT_EQ marks the test as
// failed but lets it run on. The name comparison is exact, so only lower-case "admin" gets the
// administrator's password.
std::unique_ptr<WireClient> RightsFixture::LoggedIn(const std::string& User, WireClientOptions Options) {
  auto client = std::make_unique<WireClient>(Server->MainPort(), Options);
  EXPECT_EQ(client->Connect().Code, 0);
  const bool admin = User == "admin";
  EXPECT_EQ(client->Login(User, admin ? kAdminPassword : kFixtureUserPassword).Code, 0) << User;
  return client;
}

// Byte 25 is Name's null byte, 1 for a value; the text starts at byte 26 and is cut at 20 bytes,
// which leaves byte 46 zero. For "Tisch" and 7, bytes 26 to 30 hold the text, byte 47 is 1 and
// bytes 48 to 51 hold 07 00 00 00. A negative Count leaves bytes 47 to 51 zero, which stands for
// NULL.
std::vector<uint8_t> MoebelRecord(const std::string& Name, int32_t Count) {
  std::vector<uint8_t> record(64, 0);
  record[25] = 1;
  std::copy(Name.begin(), Name.begin() + static_cast<long>(std::min<size_t>(Name.size(), 20)), record.begin() + 26);
  if (Count >= 0) {
    record[47] = 1;
    nimbra::PutLEInt32(record.data() + 48, Count);
  }
  return record;
}

std::string MoebelName(const uint8_t* Record) {
  const auto* name = reinterpret_cast<const char*>(Record + 26);
  // The bound of 20 ends a name that fills its whole field; a shorter one ends at its first zero
  // byte.
  return std::string(name, strnlen(name, 20));
}

std::vector<std::string> LocalMoebelNames(const std::string& Folder) {
  nimbra::TDataEngine engine;
  TestDatabase db(engine, Folder);
  nimbra::TDataCursor cursor(db.Directory(), false);
  cursor.SetTableName("Moebel");
  cursor.OpenCursor(false, false);
  std::vector<std::string> names;
  std::vector<uint8_t> record(cursor.RecordSize());
  while (cursor.GetNextRecord(record.data()) == nimbra::kRecordRead) {
    bool blank = false;
    int32_t count = 0;
    cursor.GetField(2, record.data(), reinterpret_cast<uint8_t*>(&count), blank);
    // A count of 7 gives "Tisch:7", a NULL count just "Tisch".
    names.push_back(MoebelName(record) + (blank ? "" : ":" + std::to_string(count)));
  }
  return names;
}

std::string LocalMoebelMemo(const std::string& Folder, const std::string& Name) {
  nimbra::TDataEngine engine;
  TestDatabase db(engine, Folder);
  nimbra::TDataCursor cursor(db.Directory(), false);
  cursor.SetTableName("Moebel");
  cursor.OpenCursor(false, false);
  std::vector<uint8_t> record(cursor.RecordSize());
  while (cursor.GetNextRecord(record.data()) == nimbra::kRecordRead) {
    if (MoebelName(record) != Name) continue;
    int32_t size = 0;
    // OpenBlob has to come first because it fills in size, from which the buffer is made. When a
    // name occurs twice, the first record's memo is returned.
    cursor.OpenBlob(3, record.data(), nimbra::kBlobRead, false, false, size);
    std::string memo(static_cast<size_t>(size), '\0');
    int32_t read = 0;
    cursor.GetBlob(3, record.data(), 0, reinterpret_cast<uint8_t*>(memo.data()), size, read, false);
    cursor.FreeBlob(3, record.data(), false, false);
    return memo;
  }
  return "(none)";
}

void LogInRemote(nimbra::TDataSession& Session, const RightsFixture& Fixture, const std::string& User) {
  LogInRemote(Session, Fixture.Server->MainPort(), User);
}

void LogInRemote(nimbra::TDataSession& Session, uint16_t Port, const std::string& User, uint16_t TimeOutSeconds) {
  Session.SetIsRemote(true);
  Session.SetUserName(User);
  nimbra::TRemoteConnection& remote = Session.Remote();
  remote.Settings().Port = Port;
  remote.Settings().Password = kFixtureUserPassword;
  remote.Settings().TimeOut = TimeOutSeconds;
  remote.Connect();
  remote.Login();
}

std::vector<std::vector<uint8_t>> MoebelParams(const std::string& Name, int32_t Count, const std::string& Memo) {
  const std::vector<uint8_t> record = MoebelRecord(Name, Count);
  // The 9 bytes are a flag, the length as 4 little-endian bytes and 4 zero bytes: "Eiche" gives 01
  // 05 00 00 00 00 00 00 00.
  std::vector<uint8_t> memo(9, 0);
  memo[0] = Memo.empty() ? 0 : 1;
  nimbra::PutLEInt32(memo.data() + 1, static_cast<int32_t>(Memo.size()));
  // Bytes 25 to 46 are Name's 22 and bytes 47 to 51 are Count's 5, each slice with its null byte
  // in front.
  return {{record.begin() + 25, record.begin() + 47}, {record.begin() + 47, record.begin() + 52}, memo,
          {Memo.begin(), Memo.end()}};
}

}  // namespace testkit
