// Server procedures through the engine's remote session against a server
// in this process whose host runs testkit::DoublingProcedure: parameters
// with BLOBs in and out (one of length 0), the procedure's progress reaching
// the client's callback and the client's Abort reaching the procedure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/packed_params.h"
#include "engine/core/remote_administration.h"
#include "engine/core/remote_connection.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/doubling_procedure.h"
#include "testkit/field_definition.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"

namespace nimbra::remote_procedure_test {
namespace {

// One spelling serves the registration, the grant, the call and the name the procedure is expected
// to report.
constexpr const char* kProcedure = "Verdoppeln";

// Shared by a test and the callback: Statuses collects what arrived, Abort is the answer given to
// the next progress call.
struct Progress {
  std::vector<std::string> Statuses;
  bool Abort = false;
};

// Data must be the Progress registered with the session, as the cast is unchecked. Abort is
// written on each call, so a test steers the procedure by setting the field beforehand.
void OnProgress(void* Data, const std::string& Status, uint16_t, bool& Abort) {
  auto* progress = static_cast<Progress*>(Data);
  progress->Statuses.push_back(Status);
  Abort = progress->Abort;
}

class RemoteProcedureTest : public ::testing::Test {
 protected:
  // The procedure and the execute right for "Admin" are configured before the session logs in, and
  // the callback is registered before a test calls anything.
  RemoteProcedureTest() {
    server.Config().AddProcedure(kProcedure, "doubles its parameters");
    server.Config().AddProcedureUser(kProcedure, "Admin", RightBit(prExecute));
    testkit::ConfigureAdminSession(session, server.MainPort());
    session.Remote().Connect();
    session.Remote().Login();
    session.SetProcedureProgressCallback(&progress, OnProgress);
  }

  // Declaration order matters: the procedure needs the server's engine, the session its engine and
  // the administration its session. Destruction runs backwards, so the server goes last.
  testkit::InProcessServer server;
  testkit::DoublingProcedure procedure{server.Engine()};
  TDataEngine engine;
  TDataSession session{engine};
  TRemoteAdministration admin{session};
  Progress progress;
};

// An integer and two memos, laid out as the components pack them.
TPackedParams NumberAndMemos(int32_t Number, const std::vector<std::string>& Memos) {
  TPackedParams p;
  p.Definitions.push_back(testkit::ParameterDefinition(1, "Anzahl", kTypeInteger));
  // A marker byte of 1, then four bytes for the number, so the first memo slot starts at offset 5.
  p.RecordBuffer = {1, 0, 0, 0, 0};
  PutLEInt32(p.RecordBuffer.data() + 1, Number);
  for (const std::string& memo : Memos) {
    TFieldDefinition d = testkit::ParameterDefinition(static_cast<uint16_t>(p.Definitions.size() + 1), "Notiz",
                                                      kTypeBlob, kSubTypeMemo);
    // Taken before the slot is appended, so it is the slot's own start: 5 for the first memo, 14
    // for the second.
    d.Offset = static_cast<uint16_t>(p.RecordBuffer.size());
    p.Definitions.push_back(d);
    p.LongValues.push_back(memo);
    uint8_t slot[9] = {1};
    PutLEInt32(slot + 1, static_cast<int32_t>(memo.size()));
    // The BLOB number counts from 1 because the memo is already in LongValues. For {large, ""} the
    // slots hold length 100000 with number 1, then length 0 with number 2.
    PutLEInt32(slot + 5, static_cast<int32_t>(p.LongValues.size()));
    p.RecordBuffer.insert(p.RecordBuffer.end(), slot, slot + 9);
  }
  return p;
}

TEST_F(RemoteProcedureTest, BlobParametersGoInAndComeBackAlsoOfLengthZero) {
  const std::string large(100000, 'q');
  const TPackedParams output = admin.CallRemoteProcedure(kProcedure, NumberAndMemos(21, {large, ""}));
  ASSERT_EQ(output.Definitions.size(), 3u);
  EXPECT_EQ(output.Definitions[0].FieldName, "Anzahl");
  EXPECT_EQ(GetLEInt32(output.RecordBuffer.data() + output.Definitions[0].Offset + 1), 42);
  ASSERT_EQ(output.LongValues.size(), 2u);
  EXPECT_EQ(output.LongValues[0], large + large);
  // A memo of length 0 still comes back with marker 1 and its own BLOB number, so it stays
  // distinct from a parameter without a value.
  const uint8_t* empty_slot = output.RecordBuffer.data() + output.Definitions[2].Offset;
  EXPECT_EQ(empty_slot[0], 1);
  EXPECT_EQ(GetLEInt32(empty_slot + 1), 0);
  EXPECT_EQ(GetLEInt32(empty_slot + 5), 2);
  EXPECT_EQ(output.LongValues[1], "");
  EXPECT_EQ(progress.Statuses, std::vector<std::string>{"Halbzeit"});
  EXPECT_FALSE(procedure.Aborted());
}

TEST_F(RemoteProcedureTest, TheClientsAbortReachesTheProcedure) {
  // Must be set before the call, since OnProgress copies it while the procedure runs.
  progress.Abort = true;
  admin.CallRemoteProcedure(kProcedure, NumberAndMemos(1, {}));
  EXPECT_TRUE(procedure.Aborted());
  EXPECT_EQ(procedure.Names(), std::vector<std::string>{kProcedure});
}

}  // namespace
}  // namespace nimbra::remote_procedure_test
