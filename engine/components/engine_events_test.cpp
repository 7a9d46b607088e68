// The engine instance's event bridges: the server events reach their
// handlers through the engine's invokers with texts converted both ways;
// compression and text-index handlers install their bridge while assigned,
// and clearing OnCompress switches back to zlib.
#include "engine/components/engine_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_params.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/param_packing.h"
#include "engine/core/data_session.h"
#include "engine/core/data_directory.h"
#include "engine/storage/engine_error.h"
#include "engine/components/nimbra_engine.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_engine.h"

namespace nimbra {
namespace {

// Tests set handlers on the instance's Events and then call the engine object directly through
// handle_, so the engine's side of a bridge runs without a remote client.
class EngineEventsTest : public testkit::ComponentTest {
 protected:
  // A server engine here serves on loopback ports of the kernel's choice,
  // with its configuration in the test's folder.
  EngineEventsTest() {
    instance_.SetServerMainAddress("127.0.0.1");
    instance_.SetServerMainPort(0);
    instance_.SetServerAdminAddress("127.0.0.1");
    instance_.SetServerAdminPort(0);
    instance_.SetServerConfigFileName(dir_.file("server"));
  }

  // engine_ has to stay the first member: the three references below are bound from it in
  // declaration order, and instance_ must be bound before events_ and handle_ can be.
  TNIMBRAEngine engine_;
  TNIMBRAEngineInstance& instance_ = engine_.Instance();
  TEngineEvents& events_ = instance_.Events;
  TDataEngine& handle_ = instance_.Handle();
};

TEST_F(EngineEventsTest, ServerEventsReachTheirHandlersInServerMode) {
  // The type is set before the engine goes active. The client test further down leaves it at its
  // default and gets no server events.
  engine_.SetEngineType(etServer);
  engine_.SetActive(true);
  // The handlers append here as they run, so the one comparison at the end checks the order of the
  // events as well as their texts.
  std::vector<std::string> calls;
  plat::TObject user_object;
  events_.OnServerStart.Set([&](TNIMBRAEngineInstance& Sender) {
    EXPECT_EQ(&Sender, &instance_);
    calls.push_back("start");
  });
  events_.OnServerLogEvent.Set([&](TNIMBRAEngineInstance&, const TDataLogRecord& R) {
    calls.push_back("log " + R.Text + " " + R.ClientUser);
  });
  events_.OnServerLogCount.Set([&](TNIMBRAEngineInstance&, int32_t& Count) { Count = 12; });
  events_.OnServerLogRecord.Set([&](TNIMBRAEngineInstance&, int32_t Number, TDataLogRecord& R) {
    R.Text = "Eintrag " + std::to_string(Number) + " ä";
  });
  events_.OnServerConnect.Set([&](TNIMBRAEngineInstance&, bool Encrypted, const std::string& Address,
                                  plat::TObject*& User) {
    calls.push_back("connect " + std::to_string(Encrypted) + " " + Address);
    // User refers to the engine's pointer. What is stored here comes back from ServerConnect and
    // is handed on to the login and logout handlers.
    User = &user_object;
  });
  events_.OnServerLogin.Set([&](TNIMBRAEngineInstance&, const std::string& Name, plat::TObject* User) {
    calls.push_back("login " + Name + (User == &user_object ? " with data" : ""));
  });
  events_.OnServerLogout.Set([&](TNIMBRAEngineInstance&, plat::TObject*& User) { User = nullptr; });
  events_.OnServerScheduledEvent.Set([&](TNIMBRAEngineInstance&, const std::string& Name, bool& Completed) {
    calls.push_back("event " + Name);
    Completed = true;
  });

  handle_.ServerStart();
  TDataLogRecord log;
  // The literal is split because a hex escape takes every hex digit that follows: "\xDFe" would be
  // read as one oversized character instead of ß and e.
  log.Text = "Gr\xF6\xDF" "e";
  log.ClientUser = "M\xFCller";
  handle_.LogServerEvent(log);
  EXPECT_EQ(handle_.GetServerLogCount(), 12);
  TDataLogRecord read;
  // The handler builds "Eintrag 4 ä" in UTF-8, where ä takes two bytes; the record must come back
  // with the single byte E4.
  handle_.GetServerLogRecord(4, read);
  EXPECT_EQ(read.Text, "Eintrag 4 \xE4");  // back in cp1252
  plat::TObject* user = handle_.ServerConnect(true, "10.0.0.7");
  EXPECT_EQ(user, &user_object);
  handle_.ServerLogin("B\xE4r", user);
  // The variable goes in by reference, so the handler's nullptr shows up in the caller's own
  // pointer.
  handle_.ServerLogout(user);
  EXPECT_EQ(user, nullptr);
  bool completed = false;
  handle_.ServerScheduledEvent("Nachtlauf", completed);
  EXPECT_TRUE(completed);
  // The count, record and logout handlers add nothing to the list, which leaves five entries. Log
  // text and user name went in as cp1252 and are expected here as UTF-8.
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "log Größe Müller", "connect 1 10.0.0.7", "login Bär with data",
                                             "event Nachtlauf"}));
  events_.Clear();  // the running server logs its stop after this test's locals are gone
}

TEST_F(EngineEventsTest, AClientEngineCallsNoServerHandler) {
  engine_.SetActive(true);
  int calls = 0;
  events_.OnServerStart.Set([&](TNIMBRAEngineInstance&) { ++calls; });
  // Counting inside the handler makes a wrong call show twice: the returned count would be 1
  // instead of 0, and calls would no longer be 0.
  events_.OnServerLogCount.Set([&](TNIMBRAEngineInstance&, int32_t& Count) { Count = ++calls; });
  handle_.ServerStart();
  EXPECT_EQ(handle_.GetServerLogCount(), 0);
  EXPECT_EQ(calls, 0);
}

TEST_F(EngineEventsTest, ClearingOnCompressSwitchesBackToZlib) {
  const std::string text(500, 'z');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // This codec only copies, so output equal to the input proves that the handler ran and not zlib.
  events_.SetOnCompress([](TNIMBRAEngineInstance&, const uint8_t* In, size_t InBytes, int,
                           std::vector<uint8_t>& Out) { Out.assign(In, In + InBytes); });
  events_.SetOnDecompress([](TNIMBRAEngineInstance&, const uint8_t* In, size_t InBytes,
                             std::vector<uint8_t>& Out) { Out.assign(In, In + InBytes); });
  const std::vector<uint8_t> own = handle_.Compress(bytes, text.size(), 6);
  EXPECT_EQ(std::string(own.begin(), own.end()), text);
  EXPECT_EQ(handle_.Decompress(own.data(), own.size(), text.size()), own);

  // Both halves are cleared together, because data packed by one codec can only be unpacked by its
  // counterpart.
  events_.SetOnCompress(nullptr);
  events_.SetOnDecompress(nullptr);
  const std::vector<uint8_t> zlib = handle_.Compress(bytes, text.size(), 6);
  // 500 equal bytes shrink under zlib, while the copying handler would have given back all 500.
  EXPECT_LT(zlib.size(), text.size());
  const std::vector<uint8_t> back = handle_.Decompress(zlib.data(), zlib.size(), text.size());
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  EXPECT_FALSE(events_.OnCompress());
}

TEST_F(EngineEventsTest, TextIndexHandlersSeeAndReturnUtf8) {
  // Table, field and text are all joined into the result, so one comparison covers the conversion
  // of each: "Bücher", "Titel" and "grün" give "Bücher.Titel:grün ß", checked below in cp1252.
  events_.SetOnTextIndexFilter([](TNIMBRAEngineInstance&, const std::string& Table, const std::string& Field,
                                  std::string& Text) { Text = Table + "." + Field + ":" + Text + " ß"; });
  events_.SetOnTextIndexTokenFilter([](TNIMBRAEngineInstance&, const std::string&, const std::string&,
                                       const std::string& Token, bool& Include) { Include = Token != "über"; });
  const std::string in = "gr\xFCn";
  EXPECT_EQ(handle_.TextIndexFilter("B\xFC" "cher", "Titel", in.data(), in.size()),
            std::optional<std::string>("B\xFC" "cher.Titel:gr\xFCn \xDF"));
  // The handler compares with a UTF-8 literal, so the token is refused only if its cp1252 byte FC
  // was converted first.
  EXPECT_FALSE(handle_.TextIndexTokenFilter("T", "F", "\xFC" "ber"));
  EXPECT_TRUE(handle_.TextIndexTokenFilter("T", "F", "unter"));
  // Restoring the defaults drops both handlers. The text filter then returns an empty optional,
  // and the token refused above is included again.
  instance_.RestoreDefaults();
  EXPECT_FALSE(handle_.TextIndexFilter("T", "F", in.data(), in.size()));
  EXPECT_TRUE(handle_.TextIndexTokenFilter("T", "F", "\xFC" "ber"));
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// Adds an open database in the test's folder. As a member of the derived class, database_ is
// destroyed before the engine_ of the base.
class TriggerEventsTest : public EngineEventsTest {
 protected:
  void SetUp() override {
    database_.SetDatabaseName("Lager");
    database_.SetDirectory(dir_.path());
    database_.Open();
  }
  TNIMBRADatabase database_{nullptr};
};

TEST_F(TriggerEventsTest, TransactionTriggersFireInOrderWithTheWrappers) {
  std::vector<std::string> calls;
  TNIMBRASession* seen_session = nullptr;
  TNIMBRADatabase* seen_database = nullptr;
  events_.StartTransactionTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession& Session,
                                          TNIMBRADatabase& Database, const plat::TStrings* Tables) {
    // A null Tables means that the transaction covers the whole database, recorded as "all".
    calls.push_back("start " + (Tables != nullptr ? Tables->Text() : std::string("all")));
    seen_session = &Session;
    seen_database = &Database;
  });
  events_.CommitTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase& Database) {
    calls.push_back("commit " + Database.DatabaseName());
  });
  events_.RollbackTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&) {
    calls.push_back("rollback");
  });
  database_.StartTransaction();
  database_.Commit();
  database_.StartTransaction();
  database_.Rollback();
  EXPECT_EQ(calls, (std::vector<std::string>{"start all", "commit Lager", "start all", "rollback"}));
  // An assertion that ends the test, since the next lines dereference the pointers the start
  // handler stored.
  ASSERT_NE(seen_database, nullptr);
  // The handler's wrapper need not be database_ itself, so the underlying engine handles are
  // compared and not the wrapper addresses.
  EXPECT_EQ(seen_database->Handle(), database_.Handle());
  EXPECT_EQ(seen_session->Handle(), &database_.Handle()->DataSession());
}

TEST_F(TriggerEventsTest, AFailingStartHandlerGives11315AndRollsBack) {
  events_.StartTransactionTrigger.Set([](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&,
                                         const plat::TStrings*) { throw plat::EDatabaseError("Sperre aktiv"); });
  try {
    database_.StartTransaction();
    // Reached only if no exception left StartTransaction; without it the test would pass silently
    // in that case.
    ADD_FAILURE() << "started";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11315);
    EXPECT_EQ(e.ErrorMessage(), "Sperre aktiv");
  }
  // The handler failed after the start was under way, so the engine has to have rolled the
  // transaction back.
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(TriggerEventsTest, TheSQLTriggerMapsTheStatementTypeAndConvertsFailures) {
  std::vector<TSQLStatementType> types;
  std::string sql;
  events_.SQLTrigger.Set([&](TNIMBRAEngineInstance&, TNIMBRASession&, TNIMBRADatabase&, TSQLStatementType Type,
                             const std::string& Text, double, int32_t) {
    // The type is recorded before the throw, so the failing statement also appears in the final
    // list.
    types.push_back(Type);
    sql = Text;
    if (Type == stDropTable) throw std::runtime_error("nein");
  });
  TDataDirectory* directory = database_.Handle();
  // The engine passes statement types as plain numbers: 1 must arrive as stSelect, and 14 in the
  // second call as stDropTable.
  handle_.SQLTrigger(&directory->DataSession(), directory, 1, "SELECT * FROM B\xFC" "cher", 0.5, 3);
  EXPECT_EQ(sql, "SELECT * FROM Bücher");
  try {
    handle_.SQLTrigger(&directory->DataSession(), directory, 14, "DROP TABLE x", 0, 0);
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11316);
    EXPECT_EQ(e.ErrorMessage(), "nein");
    // ErrorMessage() gives just the handler's text, whereas what() also carries the engine's own
    // wording for the error.
    EXPECT_NE(std::string(e.what()).find("An unknown error occurred"), std::string::npos) << e.what();
  }
  EXPECT_EQ(types, (std::vector<TSQLStatementType>{stSelect, stDropTable}));
}

TEST_F(TriggerEventsTest, NoHandlerMeansNoWrapper) {
  // Taken after the database was opened, so only a session wrapper made by the trigger bridges
  // could change the count.
  const int sessions = instance_.SessionCount();
  database_.StartTransaction();
  database_.Commit();
  EXPECT_EQ(instance_.SessionCount(), sessions);
  // The engine database's slot for its wrapper stays empty, because a wrapper is made on first use
  // by a handler.
  EXPECT_EQ(database_.Handle()->CallbackDatabaseObject().Get(), nullptr);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// A toy cipher: each byte XOR the key's first byte plus a running counter
// kept in the state, so a missing reset shows.
TEST_F(EngineEventsTest, AnOwnCipherRoundTripsAndClearingItRestoresBlowfish) {
  int resets = 0;
  events_.SetOnCryptoInit([](TNIMBRAEngineInstance&, const void* Key, size_t, std::vector<uint8_t>& Out) {
    // The state is two bytes, the key's first byte and the block counter. With the key below it
    // starts as 5A, 0.
    Out = {static_cast<const uint8_t*>(Key)[0], 0};
  });
  // XOR undoes itself, so one function serves both directions as long as the counter starts from
  // the same value. The first block is combined with 5A, the second with 5B.
  auto xor_block = [](TNIMBRAEngineInstance&, std::vector<uint8_t>& Data, uint8_t* Block) {
    for (int i = 0; i < 8; ++i) Block[i] ^= static_cast<uint8_t>(Data[0] + Data[1]);
    ++Data[1];
  };
  events_.SetOnEncryptBlock(xor_block);
  events_.SetOnDecryptBlock(xor_block);
  events_.SetOnCryptoReset([&](TNIMBRAEngineInstance&, std::vector<uint8_t>& Data) {
    Data[1] = 0;
    ++resets;
  });
  const uint8_t key[16] = {0x5A};
  TCryptoState state = handle_.CryptoInit(key, sizeof key);
  // 21 bytes: two full blocks of 8 and a tail of 5.
  std::string buffer = "sechzehn Zeichen+rest";
  const std::string plain = buffer;
  handle_.Encrypt(state, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
  EXPECT_NE(buffer.substr(0, 16), plain.substr(0, 16));
  EXPECT_EQ(buffer.substr(16), plain.substr(16));  // the tail shorter than a block stays plain
  handle_.Decrypt(state, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
  EXPECT_EQ(buffer, plain);
  // One reset for each pass. Without one in between, decryption would begin with counter 2 and
  // combine the first block with 5C instead of 5A.
  EXPECT_EQ(resets, 2);

  instance_.RestoreDefaults();
  TCryptoState builtin = handle_.CryptoInit(key, sizeof key);
  // The own cipher's state had two bytes, so the built-in size shows which cipher made this one.
  EXPECT_EQ(builtin.Bytes(), kBuiltInCryptoStateBytes);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

TEST_F(EngineEventsTest, AServerProcedureRoundTripsItsParameters) {
  engine_.SetEngineType(etServer);
  engine_.SetActive(true);
  TDataSession* server_session = handle_.StartDataSession();
  int calls = 0;
  events_.OnServerProcedure.Set([&](TNIMBRAEngineInstance&, TNIMBRASession& Session, const std::string& Name) {
    ++calls;
    EXPECT_EQ(Name, "Verdoppeln");
    EXPECT_TRUE(Session.AcquiredHandle());
    TNIMBRAParams& params = Session.RemoteParams();
    // The value is changed in place, 21 to 42, and the next line adds a second parameter. Both
    // stay in RemoteParams and are packed as the reply, hence the count of 2.
    params.ParamByName("Wert").SetAsInteger(params.ParamByName("Wert").AsInteger() * 2);
    params.CreateParam(plat::ftString, "Antwort").SetAsString("Größe");
  });
  TNIMBRAParams request;
  request.CreateParam(plat::ftInteger, "Wert").SetAsInteger(21);
  // Packed first and then encoded, the form ServerProcedure takes and returns; the reply is
  // therefore decoded before it is unpacked.
  const std::string in = EncodePackedParams(PackParams(request));

  int32_t out_count = 0;
  std::string out;
  handle_.ServerProcedure(server_session, "Verdoppeln", in, out_count, out);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out_count, 2);
  TNIMBRAParams reply;
  UnpackParams(DecodePackedParams(out), reply);
  EXPECT_EQ(reply.ParamByName("Wert").AsInteger(), 42);
  EXPECT_EQ(reply.ParamByName("Antwort").AsString(), "Größe");
  EXPECT_FALSE(server_session->InsideEngine());

  // Cutting three characters off the end damages the block. Unpacking fails before the handler
  // runs, so calls stays at 1, and out_count drops from 2 to 0.
  EXPECT_THROW(handle_.ServerProcedure(server_session, "Verdoppeln", in.substr(0, in.size() - 3), out_count, out),
               plat::EDatabaseError);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out_count, 0);
  handle_.CloseDataSession(server_session);  // frees the session wrapper with it
}

}  // namespace
}  // namespace nimbra
