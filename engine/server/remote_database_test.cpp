// A remote session's databases against a real server on the rights
// fixture: opened by the configured name, their tables listed and tested,
// refusals with the server's codes, closed on the server as well; table
// passwords kept by the server's session; transactions whose commit and
// rollback a local read of the folder shows; backup, its information and
// restore. Records change through raw cursor requests on the session's own
// connection; the data header in the folder shows what reached the files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_records.h"
#include "platform/rtl/string_list.h"
#include "testkit/engine_error_code.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

// A logged-in remote session of User on the fixture's server.
struct RemoteUser {
  TDataEngine engine;
  TDataSession session{engine};

  RemoteUser(testkit::RightsFixture& Fixture, const std::string& User) {
    testkit::LogInRemote(session, Fixture, User);
  }
  TDataDirectory* Open(const std::string& Name) { return session.OpenDataDirectory(Name, "", false, false, true); }
  // The server's engine session of this client.
  TDataSession* ServerSide(testkit::RightsFixture& Fixture) {
    TServerSession* kept = Fixture.Server->Server().AcquireServerSession(session.Remote().RemoteID(), false);
    return kept != nullptr ? &kept->DataSession() : nullptr;
  }
};

using testkit::Num;
using testkit::Raw;
using testkit::Text;

// Request Code laid out by its layout on the session's connection; the
// reply's values.
testkit::WireValues RawRequest(TDataSession& Session, uint16_t Code, const std::vector<testkit::WireValue>& Values) {
  testkit::WireValues reply;
  Session.Remote().Request(
      Code,
      [&](TRemoteConnection& R) {
        for (const auto& value : testkit::Build(*testkit::FindLayout(Code), Values)) R.Pack(value.data(), value.size());
      },
      [&](TRemoteConnection& R) {
        while (R.RemainingReplySize() > 0) {
          const auto bytes = R.UnpackBytes();
          reply.emplace_back(bytes.begin(), bytes.end());
        }
      });
  return reply;
}

// The cursor information among the last values of an open reply (ten
// values, then the index position).
testkit::WireCursorInfo CursorInfoOf(const testkit::WireValues& OpenReply) {
  TWireWriter writer;
  writer.BeginPack();
  for (size_t i = OpenReply.size() - 11; i + 1 < OpenReply.size(); ++i) {
    writer.Pack(OpenReply[i].data(), OpenReply[i].size());
  }
  std::vector<uint8_t> frame = writer.EndPack({});
  TWireReader reader;
  TDataEngine engine;
  EXPECT_TRUE(reader.BeginUnpack(engine, frame, nullptr));
  return testkit::ReadCursorInfo(reader);
}

// Appends a record named Name to "Moebel" on a cursor of its own.
void AppendThroughTheServer(TDataSession& Session, TDataDirectory& Database, const std::string& Name) {
  const testkit::WireValues created = RawRequest(Session, 140, {Num(Database.RemoteID())});
  ASSERT_EQ(created.size(), 1u);
  int32_t cursor = 0;
  std::memcpy(&cursor, created[0].data(), sizeof cursor);
  const testkit::WireValues opened = RawRequest(Session, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)});
  ASSERT_GE(opened.size(), 11u);
  RawRequest(Session, 270,
             testkit::AtPosition(cursor, CursorInfoOf(opened), {Raw(testkit::MoebelRecord(Name, 4)), Num(1), Num(0)}));
  RawRequest(Session, 160, {Num(cursor)});
  RawRequest(Session, 170, {Num(cursor)});
}

// The record count in the data header of "Moebel" as the folder holds it.
int32_t LocalRecordCount(const std::string& Folder) {
  std::ifstream file(Folder + "/Moebel.dat", std::ios::binary);
  std::vector<uint8_t> header(kDataHeaderSize);
  file.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  EXPECT_EQ(file.gcount(), static_cast<std::streamsize>(header.size()));
  return DecodeDataHeader(header.data()).RecordCount;
}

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
  TDataSession* server_side = pfleger.ServerSide(fixture);
  ASSERT_NE(server_side, nullptr);
  EXPECT_FALSE(server_side->HasOpenDirectories());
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

TEST(RemoteDatabases, TablePasswordsAreKeptByTheServersSession) {
  testkit::RightsFixture fixture;
  RemoteUser pfleger(fixture, "pfleger");
  TDataSession* server_side = pfleger.ServerSide(fixture);
  ASSERT_NE(server_side, nullptr);
  TDataSession& kept = *server_side;
  pfleger.session.AddPassword(testkit::kTresorPassword);
  pfleger.session.AddPassword("zweites");
  EXPECT_EQ(pfleger.session.PasswordCount(), 0);
  EXPECT_TRUE(kept.CheckForPassword(testkit::kTresorPassword));
  pfleger.session.DeletePassword(testkit::kTresorPassword);
  EXPECT_FALSE(kept.CheckForPassword(testkit::kTresorPassword));
  EXPECT_TRUE(kept.CheckForPassword("zweites"));
  pfleger.session.DeleteAllPasswords();
  EXPECT_EQ(kept.PasswordCount(), 0);
}

TEST(RemoteDatabases, CommitsAndRollbacksReachTheFolder) {
  testkit::RightsFixture fixture;
  RemoteUser pfleger(fixture, "pfleger");
  plat::TStringList moebel;
  moebel.Add("Moebel");
  struct Round {
    const char* name;
    const plat::TStrings* tables;
    bool commit;
    int32_t count_after;
  } rounds[] = {
      {"Regal", nullptr, true, 3},
      {"Bett", nullptr, false, 3},
      {"Hocker", &moebel, true, 4},
      {"Kiste", &moebel, false, 4},
  };
  TDataDirectory* lager = pfleger.Open("Lager");
  int32_t before = 2;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    lager->StartTransaction(false, r.tables);
    EXPECT_EQ(lager->RestrictedTransaction(), r.tables != nullptr);
    AppendThroughTheServer(pfleger.session, *lager, r.name);
    EXPECT_EQ(LocalRecordCount(fixture.LagerPath()), before);  // nothing written before the commit
    if (r.commit) {
      lager->CommitTransaction(true, true, false);
    } else {
      lager->RollbackTransaction(false);
    }
    EXPECT_FALSE(lager->InTransaction());
    EXPECT_EQ(LocalRecordCount(fixture.LagerPath()), r.count_after);
    before = r.count_after;
  }
  // Outside a transaction an append is written at once.
  AppendThroughTheServer(pfleger.session, *lager, "Schrank");
  EXPECT_EQ(LocalRecordCount(fixture.LagerPath()), before + 1);
}

// A listed table that no cursor has open yet is held by the transaction
// from its start: the cursor that opens it later works inside it.
TEST(RemoteDatabases, ARestrictedTransactionHoldsItsListedTablesBeforeACursorOpensThem) {
  testkit::RightsFixture fixture;
  RemoteUser pfleger(fixture, "pfleger");
  TDataDirectory* lager = pfleger.Open("Lager");
  plat::TStringList moebel;
  moebel.Add("Moebel");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    lager->StartTransaction(false, &moebel);
    EXPECT_TRUE(lager->DataTableExists("Moebel", true, false));
    auto* cursor = new TDataCursor(*lager, false);
    cursor->SetTableName("Moebel");
    cursor->OpenCursor(false, false);
    EXPECT_TRUE(cursor->DataTable().InTransaction());
    std::vector<uint8_t> record = testkit::MoebelRecord(commit ? "Regal" : "Bett", 1);
    cursor->AppendRecord(record.data());
    EXPECT_EQ(LocalRecordCount(fixture.LagerPath()), 2);
    delete cursor;
    if (commit) {
      lager->CommitTransaction(true, true, false);
    } else {
      lager->RollbackTransaction(false);
    }
    EXPECT_FALSE(lager->DataTableExists("Moebel", true, false));
  }
  EXPECT_EQ(testkit::LocalMoebelNames(fixture.LagerPath()), (std::vector<std::string>{"Regal:1", "Stuhl", "Tisch:3"}));
}

struct BackupLog {
  std::vector<std::string> steps;
  std::vector<std::string> lines;
};

TEST(RemoteDatabases, BackupInformationAndRestoreRoundTrip) {
  testkit::RightsFixture fixture;
  RemoteUser pfleger(fixture, "pfleger");
  TDataDirectory* lager = pfleger.Open("Lager");
  BackupLog log;
  lager->SetSteppedProgressCallback(&log, [](void* Log, const std::string& Step, uint16_t PercentDone) {
    static_cast<BackupLog*>(Log)->steps.push_back(Step + " " + std::to_string(PercentDone));
  });
  lager->SetLogCallback(&log, [](void* Log, const std::string& Line) {
    static_cast<BackupLog*>(Log)->lines.push_back(Line);
  });
  plat::TStringList moebel;
  moebel.Add("Moebel");
  ASSERT_TRUE(lager->Backup("lager.bak", "Woche", 6, moebel, true, true));
  EXPECT_TRUE(std::filesystem::exists(fixture.LagerPath() + "/lager.bak"));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front().rfind("Backup of database Lager started at ", 0), 0u) << log.lines.front();
  ASSERT_FALSE(log.steps.empty());
  EXPECT_EQ(log.steps.front(), "Moebel (data) 0");
  EXPECT_EQ(log.steps.back(), "Moebel (BLOBs) 100");

  std::string description;
  plat::TDateTime date_time = 0;
  plat::TStringList tables;
  ASSERT_TRUE(lager->BackupInfo("lager.bak", description, date_time, tables));
  EXPECT_EQ(description, "Woche");
  EXPECT_GT(date_time, 40000.0);
  EXPECT_EQ(Lines(tables), "Moebel;");

  AppendThroughTheServer(pfleger.session, *lager, "Regal");
  ASSERT_EQ(LocalRecordCount(fixture.LagerPath()), 3);
  log.lines.clear();
  log.steps.clear();
  EXPECT_TRUE(lager->Restore("lager.bak", moebel, false, true));
  EXPECT_FALSE(log.lines.empty());
  EXPECT_TRUE(log.steps.empty());  // not asked for
  EXPECT_EQ(LocalRecordCount(fixture.LagerPath()), 2);

  // Backup files are plain names inside the database folder; a missing
  // one is no backup.
  EXPECT_EQ(testkit::EngineErrorCode([&] { lager->Backup("../lager.bak", "", 0, moebel, false, false); }),
            NIMBRA_REMOTENOTAUTH);
  EXPECT_FALSE(lager->BackupInfo("fehlt.bak", description, date_time, tables));
}

}  // namespace
}  // namespace nimbra
