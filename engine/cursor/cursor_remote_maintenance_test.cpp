// Table maintenance of a remote cursor against ScriptedPeer: the alteration
// request as the server reads it (the settings block with "no stop-word
// list", the flags and the structure block), the progress and data-lost
// callbacks during it and the data-lost answer "stop, and stop asking"
// (0 then 1). The last flags of the index creation and the copy, which
// only some server versions read, are in remote_version_gates_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/wire/request_table.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"
#include "testkit/reply_values.h"
#include "testkit/peer_session.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::ScriptedPeer;

constexpr int32_t kDirectoryID = 7;
constexpr int32_t kCursorID = 9;

// The connect, the database and a closed cursor, as a server answers.
void ServeClosedCursor(PeerConnection& P) {
  P.AnswerConnect();
  P.Expect(REQUEST_OPENDATADIR);
  P.Reply(0, [](TWireWriter& W) {
    W.PackInt<int32_t>(kDirectoryID);
    W.PackBool(false);
  });
  P.Expect(REQUEST_CREATECURSOR);
  P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(kCursorID); });
}

void ServeFree(PeerConnection& P) {
  for (uint16_t code : {REQUEST_FREECURSOR, REQUEST_CLOSEDATADIR}) {
    P.Expect(code);
    P.Reply(0);
  }
}

std::vector<std::vector<uint8_t>> ValuesOf(testkit::PeerRequest& Request) {
  std::vector<std::vector<uint8_t>> values;
  while (!Request.Reader.AtEnd()) {
    const std::span<const uint8_t> value = Request.Reader.UnpackBytes();
    values.emplace_back(value.begin(), value.end());
  }
  return values;
}

std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

struct Heard {
  std::vector<std::string> lines;
};

void OnProgress(void* H, uint16_t Percent) { static_cast<Heard*>(H)->lines.push_back("progress " + std::to_string(Percent)); }
void OnDataLost(void* H, uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
  static_cast<Heard*>(H)->lines.push_back("lost " + std::to_string(Cause) + " " + Context);
  Continue = false;
  StopAsking = true;
}

TFieldDefinition NameField() {
  TFieldDefinition field;
  field.FieldNum = 1;
  field.FieldName = "Name";
  field.DataType = 1;
  field.Length = 20;
  return field;
}

TEST(CursorRemoteMaintenance, AnAlterationSendsItsBlocksAndAnswersTheDataLostQuestionWithStop) {
  std::vector<std::vector<uint8_t>> sent;
  std::vector<uint8_t> answer;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeClosedCursor(P);
    testkit::PeerRequest alter = P.Expect(REQUEST_ALTERTABLE);
    sent = ValuesOf(alter);
    P.Callback({.Type = ctProgress, .PercentDone = 30});
    P.Callback({.Type = ctDataLost, .Text = "ByName", .Cause = 1, .Continue = true});
    testkit::PeerRequest response = P.Expect(REQUEST_CALLBACKRESPONSE);
    for (const auto& value : ValuesOf(response)) answer.insert(answer.end(), value.begin(), value.end());
    P.Reply(0);
    ServeFree(P);
  }});
  {
    TDataEngine engine;
    engine.Initialize("nimbra.lck");
    TDataSession session{engine};
    testkit::ConnectToPeer(session, peer.Port());
    TDataDirectory* directory = session.OpenDataDirectory("Lager", "", false, false, true);
    {
      TDataCursor cursor(*directory, false);
      cursor.SetTableName("Moebel");
      cursor.SetExclusive(true);
      Heard heard;
      cursor.SetProgressCallback(&heard, OnProgress);
      cursor.SetDataLostCallback(&heard, OnDataLost);
      TAlterTableSettings settings;
      settings.LocaleID = 1031;
      settings.UserMajorVersion = 2;
      settings.UserMinorVersion = 5;
      settings.Description = "Lager";
      settings.IndexPageSize = 1024;
      settings.BlobBlockSize = 512;
      settings.LastAutoIncID = 17;
      settings.SendProgress = true;
      settings.SendDataLost = true;
      settings.Fields = {NameField()};
      settings.Indexes[0].IndexName = "";
      settings.Indexes[0].KeyFields[0] = 1;
      settings.Indexes[0].KeyFieldCount = 1;
      cursor.AlterTable(settings);
      EXPECT_EQ(heard.lines, (std::vector<std::string>{"progress 30", "lost 1 ByName"}));
    }
    session.CloseDataDirectory(directory, false);
  }
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_EQ(answer, (std::vector<uint8_t>{0, 1}));

  // Every value but the three definitions, byte for byte.
  const std::vector<std::vector<uint8_t>> head = {
      {9, 0, 0, 0},             // the cursor's id
      Bytes("Moebel"),          // the table
      {0x07, 0x04, 0, 0},       // LocaleID 1031
      {2, 0},                   // UserMajorVersion
      {5, 0},                   // UserMinorVersion
      {0},                      // Encrypted
      {},                       // Password
      Bytes("Lager"),           // Description
      {0, 4, 0, 0},             // IndexPageSize 1024
      {0, 2, 0, 0},             // BlobBlockSize 512
      {17, 0, 0, 0},            // LastAutoIncID
      {0xFF, 0xFF, 0xFF, 0xFF}, // no stop-word list
      {},                       // space characters
      {},                       // include characters
      {0},                      // SuppressBackups
      {1},                      // SendProgress
      {1},                      // SendDataLost
      {1, 0},                   // one field
  };
  ASSERT_EQ(sent.size(), head.size() + 4);
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(sent[i], head[i]) << "value " << i;
  ASSERT_EQ(sent[18].size(), kFieldDefinitionSize);
  EXPECT_EQ(DecodeFieldDefinition(sent[18].data()).FieldName, "Name");
  EXPECT_EQ(sent[19], std::vector<uint8_t>{0});  // no secondary index
  ASSERT_EQ(sent[20].size(), kIndexDefinitionSize);
  EXPECT_EQ(DecodeIndexDefinition(sent[20].data()).KeyFields[0], 1);
  ASSERT_EQ(sent[21].size(), kIndexDefinitionSize);
}

}  // namespace
}  // namespace nimbra
