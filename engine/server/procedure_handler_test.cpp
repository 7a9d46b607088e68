// Server procedures over the wire (1251) on the rights fixture: a handler
// the host installs on the engine echoes its parameters doubled (a number
// and a memo BLOB), reports its progress to the client (callback type 7),
// and a procedure not listed for the user, or not at all, gives 11300.
#include <mutex>

#include <gtest/gtest.h>

#include "engine/core/data_session.h"
#include "engine/core/database_rights.h"
#include "engine/storage/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/doubling_procedure.h"
#include "testkit/field_definition.h"
#include "testkit/rights_fixture.h"

namespace nimbra {
namespace {

using testkit::WireReply;

constexpr const char* kProcedure = "Verdoppeln";
constexpr uint16_t kProcedureNotFound = 11300;

using testkit::ParameterDefinition;

// The parameter block: Count (integer) and Notiz (memo).
void PackInput(TWireWriter& W, int32_t Count, const std::string& Memo) {
  // The count goes first, then one value per definition, one for the record of each parameter, and
  // last the memo's bytes. The first test unpacks the reply in this same order.
  W.PackInt<uint16_t>(2);
  uint8_t bytes[kFieldDefinitionSize];
  for (const TFieldDefinition& d :
       {ParameterDefinition(1, "Anzahl", kTypeInteger, 0), ParameterDefinition(2, "Notiz", kTypeBlob, kSubTypeMemo)}) {
    EncodeFieldDefinition(d, bytes);
    W.Pack(bytes, sizeof bytes);
  }
  // Five bytes: a leading 1, then the number in little-endian order. A Count of 21 gives 01 15 00
  // 00 00.
  uint8_t number[5] = {1};
  PutLEInt32(number + 1, Count);
  W.Pack(number, sizeof number);
  // Nine bytes: a leading 1, the memo's length in bytes 1 to 4, and four bytes left zero. For
  // 70000 characters the length bytes are 70 11 01 00; the memo itself follows as a separate
  // value.
  uint8_t blob[9] = {1};
  PutLEInt32(blob + 1, static_cast<int32_t>(Memo.size()));
  W.Pack(blob, sizeof blob);
  W.Pack(Memo.data(), Memo.size());
}

class ProcedureHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TConfiguration& config = Fixture.Server->Config();
    config.AddProcedure(kProcedure, "doubles its parameters");
    // Only this user is given the execute right here, which the refusal cases below depend on.
    config.AddProcedureUser(kProcedure, "schreiber", RightBit(prExecute));
  }
  WireReply Call(testkit::WireClient& Client, const std::string& Name, const std::string& Memo) {
    // Callbacks that arrive before the reply are answered with a false Flag and collected in
    // Asked. The first test expects the procedure not to count that answer as an abort.
    return Client.RequestAnsweringCallbacks(
        1251,
        [&](TWireWriter& W) {
          W.PackString(Name);
          PackInput(W, 21, Memo);
        },
        [](const TCallbackMessage&) { return TCallbackAnswer{.Flag = false}; }, &Asked);
  }

  testkit::RightsFixture Fixture;
  // Declared after Fixture because its initializer needs the running engine; members are destroyed
  // in reverse order, so it also goes before the engine does.
  testkit::DoublingProcedure Procedure{Fixture.Server->Engine()};
  std::vector<TCallbackMessage> Asked;
};

TEST_F(ProcedureHandlerTest, TheHostsProcedureGetsTheParametersAndItsOutputComesBack) {
  auto client = Fixture.LoggedIn("schreiber");
  // More than 65535 bytes, so neither this length nor the doubled 140000 would fit in 16 bits.
  const std::string memo(70000, 'x');
  WireReply reply = Call(*client, kProcedure, memo);
  ASSERT_EQ(reply.Code, 0);
  TWireReader& r = reply.Reader;
  // Each unpack moves the reader on, so these reads must keep the order of the reply.
  ASSERT_EQ(r.UnpackInt<uint16_t>(), 2);
  EXPECT_EQ(DecodeFieldDefinition(r.UnpackBytes().data()).FieldName, "Anzahl");
  EXPECT_EQ(DecodeFieldDefinition(r.UnpackBytes().data()).DataType, kTypeBlob);
  const auto number = r.UnpackBytes();
  ASSERT_EQ(number.size(), 5u);
  EXPECT_EQ(number[0], 1);
  // Call always sends 21, which comes back doubled.
  EXPECT_EQ(GetLEInt32(number.data() + 1), 42);
  const auto slot = r.UnpackBytes();
  ASSERT_EQ(slot.size(), 9u);
  EXPECT_EQ(GetLEInt32(slot.data() + 1), 140000);
  EXPECT_EQ(GetLEInt32(slot.data() + 5), 0);  // no index or address travels
  const auto bytes = r.UnpackBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), memo + memo);
  EXPECT_TRUE(r.AtEnd());
  // Its progress reached the client, whose answer came back.
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].Type, ctProcedureProgress);
  EXPECT_EQ(Asked[0].Text, "Halbzeit");
  EXPECT_EQ(Asked[0].PercentDone, 50);
  EXPECT_EQ(Procedure.Names(), std::vector<std::string>{kProcedure});
  EXPECT_FALSE(Procedure.Aborted());
}

TEST_F(ProcedureHandlerTest, AProcedureNotListedForTheUserIsNotFound) {
  struct Case {
    const char* User;
    const char* Procedure;
    uint16_t Code;
  };
  // The administrator's call succeeds although SetUp names only one user for the procedure.
  for (const Case& c : {Case{"leser", kProcedure, kProcedureNotFound}, Case{"schreiber", "Fehlt", kProcedureNotFound},
                        Case{"admin", kProcedure, 0}}) {
    auto client = Fixture.LoggedIn(c.User);
    WireReply reply = Call(*client, c.Procedure, "abc");
    EXPECT_EQ(reply.Code, c.Code) << c.User << " " << c.Procedure;
    if (c.Code != 0) {
      // The error names the procedure as the client asked for it, even when no such procedure is
      // listed.
      EXPECT_EQ(UnpackErrorValues(reply.Reader, kWireEngineVersion).ProcedureName, c.Procedure);
    }
  }
  // The handler checks the right before it calls the hook, so the two refused calls leave no name
  // here.
  EXPECT_EQ(Procedure.Names().size(), 1u);  // only the administrator's call ran
}

// The host's output is checked before it is sent.
TEST_F(ProcedureHandlerTest, AnOutputBlockWhoseValuesAreNotInItIsRefused) {
  Fixture.Server->Engine().SetServerProcedureCallback(
      nullptr, [](void*, TDataSession*, std::string_view, std::string_view, int32_t& Count, std::string& Out) {
        TPackedParams bad;
        TFieldDefinition d = ParameterDefinition(1, "Anzahl", kTypeInteger, 0);
        // The record below has 5 bytes, offsets 0 to 4, so a value at offset 100 lies wholly
        // outside it.
        d.Offset = 100;  // past the record
        bad.Definitions.push_back(d);
        bad.RecordBuffer.resize(5);
        Out = EncodePackedParams(bad);
        Count = 1;
      });
  auto client = Fixture.LoggedIn("schreiber");
  EXPECT_EQ(Call(*client, kProcedure, "abc").Code, NIMBRA_UNCOMPRESS);
  // The session outlives the refused output: its next request is still served.
  EXPECT_EQ(client->Request(1240, [](TWireWriter&) {}).Code, 0);
}

}  // namespace
}  // namespace nimbra
