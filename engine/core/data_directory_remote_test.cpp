// A remote session's databases against ScriptedPeer: the open and close
// requests byte for byte (with and without the keep-tables-open flag of
// servers from 4.17), databases matched by name, NoRemoteCall, table names
// and table existence with the server's progress and log callbacks, and
// malformed replies that give 15002 and leave the session usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/request_table.h"
#include "platform/rtl/string_list.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::PeerRequest;
using testkit::ScriptedPeer;

struct RemoteClient {
  TDataEngine engine;
  TDataSession session{engine};

  explicit RemoteClient(uint16_t Port) {
    session.SetIsRemote(true);
    session.Remote().Settings().Port = Port;
    session.Remote().Settings().TimeOut = 5;
    session.Remote().Connect();
  }
  TDataDirectory* Open(const std::string& Name, bool Keep = false, bool NoRemoteCall = false) {
    return session.OpenDataDirectory(Name, "", Keep, NoRemoteCall, true);
  }
};

// The request as sent from its total size on: size, compression byte, code,
// parameter size and the parameters (the padding has no meaning).
std::string RequestBytes(const PeerRequest& Request) {
  const size_t end = 27 + static_cast<size_t>(Request.Header.AreaSize);
  if (!Request.Received || Request.Frame.size() < end) return {};
  return std::string(Request.Frame.begin() + 16, Request.Frame.begin() + static_cast<std::ptrdiff_t>(end));
}

int OpenCount(TDataSession& Session) {
  int count = 0;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (Session.DataDirectories().NextObject(handle, object)) ++count;
  return count;
}

void ReplyOpen(PeerConnection& P, int32_t Handle, bool ReadOnly) {
  P.Reply(0, [&](TWireWriter& W) {
    W.PackInt<int32_t>(Handle);
    W.PackBool(ReadOnly);
  });
}

TEST(RemoteDatabase, OpenAndCloseAreRequestsByNameAndHandle) {
  struct Case {
    int64_t version;
    const char* open_bytes;  // "Lager", keep flag 1 from 4.17
  } cases[] = {
      {44400, "30 00 00 00 00 3C 00 0E 00 00 00  05 00 00 00 4C 61 67 65 72  01 00 00 00 01"},
      {41600, "28 00 00 00 00 3C 00 09 00 00 00  05 00 00 00 4C 61 67 65 72"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    std::string open_bytes, close_bytes;
    ScriptedPeer peer({[&](PeerConnection& P) {
                         P.AnswerConnect();
                         open_bytes = RequestBytes(P.Expect(REQUEST_OPENDATADIR));
                         ReplyOpen(P, 7, true);
                         // The second open of the database sends nothing: the server
                         // would count it and hear of one close only.
                         close_bytes = RequestBytes(P.Expect(REQUEST_CLOSEDATADIR));
                         P.Reply(0);
                       }},
                      {.Version = k.version});
    RemoteClient c(peer.Port());
    TDataDirectory* lager = c.Open("Lager", true);
    EXPECT_EQ(lager->RemoteID(), 7);
    EXPECT_TRUE(lager->ReadOnly());
    EXPECT_TRUE(lager->KeepTablesOpen());
    EXPECT_EQ(lager->Locks(), nullptr);
    EXPECT_EQ(lager->Directory(), "");
    EXPECT_EQ(lager->ProperDataDirectoryName(), "Lager");
    EXPECT_EQ(c.Open(" lager "), lager);
    EXPECT_EQ(lager->UseCount(), 2u);
    c.session.CloseDataDirectory(lager, false);
    EXPECT_TRUE(c.session.HasOpenDirectories());
    c.session.CloseDataDirectory(lager, false);
    EXPECT_FALSE(c.session.HasOpenDirectories());
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
    EXPECT_GOLDEN_BYTES(open_bytes, k.open_bytes);
    EXPECT_GOLDEN_BYTES(close_bytes, "28 00 00 00 00 46 00 08 00 00 00  04 00 00 00 07 00 00 00");
  }
}

TEST(RemoteDatabase, NoRemoteCallOpensAndClosesWithoutARequest) {
  ScriptedPeer peer({[](PeerConnection& P) { P.AnswerConnect(); }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager", false, true);
  EXPECT_EQ(c.Open("LAGER", false, true), lager);
  EXPECT_NE(c.Open("Archiv", false, true), lager);
  EXPECT_EQ(lager->RemoteID(), 0);
  c.session.CloseDataDirectory(lager, true);
  c.session.CloseDataDirectory(lager, true);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_EQ(peer.Codes().size(), 1u);  // the connect only
}

TEST(RemoteDatabase, ARefusedOpenRaisesTheServersErrorAndKeepsNothing) {
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    P.ReplyError(NIMBRA_REMOTENODB, {.DatabaseName = "Keller"});
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 3, false);
  }});
  RemoteClient c(peer.Port());
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.Open("Keller"); }), NIMBRA_REMOTENODB);
  EXPECT_FALSE(c.session.HasOpenDirectories());
  EXPECT_EQ(c.Open("Lager")->RemoteID(), 3);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(RemoteDatabase, AFailedCloseRequestStillFreesTheDatabase) {
  ScriptedPeer peer({[](PeerConnection& P) {
                       P.AnswerConnect();
                       P.Expect(REQUEST_OPENDATADIR);
                       ReplyOpen(P, 3, false);
                       P.Expect(REQUEST_CLOSEDATADIR);
                       P.Close();
                     },
                     [](PeerConnection& P) { P.Close(); }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  c.session.CloseDataDirectory(lager, false);
  EXPECT_FALSE(c.session.HasOpenDirectories());
  peer.Finish();
}

struct ProgressLog {
  std::vector<std::string> lines;
};

void OnStep(void* Log, const std::string& Step, uint16_t PercentDone) {
  static_cast<ProgressLog*>(Log)->lines.push_back(Step + " " + std::to_string(PercentDone));
}
void OnLog(void* Log, const std::string& Message) { static_cast<ProgressLog*>(Log)->lines.push_back(Message); }

TEST(RemoteDatabase, TableNamesAndExistenceComeFromTheServerWithItsCallbacks) {
  std::string names_bytes, exists_bytes;
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 9, false);
    names_bytes = RequestBytes(P.Expect(REQUEST_GETTABLENAMES));
    P.Callback({.Type = ctSteppedProgress, .PercentDone = 40, .Text = "Moebel (data)"});
    P.Callback({.Type = ctLogMessage, .Text = "gelesen"});
    P.Reply(0, [](TWireWriter& W) { PackNameList(W, {"Moebel", "Tresor"}); });
    exists_bytes = RequestBytes(P.Expect(REQUEST_TABLEEXISTS));
    P.Reply(0, [](TWireWriter& W) { W.PackBool(true); });
  }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  ProgressLog log;
  lager->SetSteppedProgressCallback(&log, OnStep);
  lager->SetLogCallback(&log, OnLog);
  plat::TStringList names;
  names.Add("alt");
  lager->ListTableNames(names, false);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(1), "Tresor");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Moebel (data) 40", "gelesen"}));
  EXPECT_TRUE(lager->DataTableExists("Moebel.dat", false, false));
  EXPECT_FALSE(lager->DataTableExists("Moebel", true, false));  // open only: nothing is open here
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_GOLDEN_BYTES(names_bytes, "28 00 00 00 00 32 00 08 00 00 00  04 00 00 00 09 00 00 00");
  // The name as given, not its table name.
  EXPECT_GOLDEN_BYTES(exists_bytes,
                      "38 00 00 00 00 C2 01 16 00 00 00  04 00 00 00 09 00 00 00"
                      "  0A 00 00 00 4D 6F 65 62 65 6C 2E 64 61 74");
}

TEST(RemoteDatabase, MalformedRepliesGive15002AndTheSessionGoesOn) {
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(TWireWriter&)> reply;
  } cases[] = {
      {"a name list of 2^31 - 1", REQUEST_GETTABLENAMES, [](TWireWriter& W) { W.PackInt<int32_t>(0x7fffffff); }},
      {"a negative count", REQUEST_GETTABLENAMES, [](TWireWriter& W) { W.PackInt<int32_t>(-1); }},
      {"a name missing", REQUEST_GETTABLENAMES,
       [](TWireWriter& W) {
         W.PackInt<int32_t>(3);
         W.PackString("a");
         W.PackString("b");
       }},
      {"a 4-byte flag", REQUEST_TABLEEXISTS, [](TWireWriter& W) { W.PackInt<int32_t>(1); }},
      {"no flag", REQUEST_TABLEEXISTS, {}},
      {"an open reply without its read-only flag", REQUEST_OPENDATADIR,
       [](TWireWriter& W) { W.PackInt<int32_t>(5); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedPeer peer({[&](PeerConnection& P) {
      P.AnswerConnect();
      P.Expect(REQUEST_OPENDATADIR);
      ReplyOpen(P, 9, false);
      P.Expect(k.code);
      P.Reply(0, k.reply);
      P.Expect(REQUEST_GETTABLENAMES);
      P.Reply(0, [](TWireWriter& W) { PackNameList(W, {"Moebel"}); });
    }});
    RemoteClient c(peer.Port());
    TDataDirectory* lager = c.Open("Lager");
    plat::TStringList names;
    names.Add("alt");
    EXPECT_EQ(testkit::EngineErrorCode([&] {
                if (k.code == REQUEST_GETTABLENAMES) lager->ListTableNames(names, false);
                if (k.code == REQUEST_TABLEEXISTS) lager->DataTableExists("Moebel", false, false);
                if (k.code == REQUEST_OPENDATADIR) c.Open("Archiv");
              }),
              NIMBRA_UNCOMPRESS);
    EXPECT_EQ(names.Count(), k.code == REQUEST_GETTABLENAMES ? 0 : 1);
    EXPECT_EQ(OpenCount(c.session), 1);
    lager->ListTableNames(names, false);
    EXPECT_EQ(names.Count(), 1);
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

TEST(RemoteDatabase, GetRemoteLocationIsHostElseAddressAndEmptyWhenLocal) {
  TDataEngine engine;
  TDataSession session(engine);
  session.Remote().Settings().Address = "10.0.0.5";
  EXPECT_EQ(session.GetRemoteLocation(), "");
  session.SetIsRemote(true);
  EXPECT_EQ(session.GetRemoteLocation(), "10.0.0.5");
  session.Remote().Settings().Host = "keller.example";
  EXPECT_EQ(session.GetRemoteLocation(), "keller.example");
}

}  // namespace
}  // namespace nimbra
