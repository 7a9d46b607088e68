/*
 * Answers the test codes on a connection and leaves every other code to the base class. A handler
 * unpacks its parameters in the order they were packed, then sets the result code and packs its
 * reply between BeginPack and EndPack. Busy and NamesObject work as a pair: one marks an object
 * and waits in a callback, the other checks its number against the marked ones.
 */
#include "testkit/test_connection.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/server/data_server.h"

namespace testkit {
namespace {

// Stand-ins for the objects a request works on, by number.
const void* ObjectOf(int32_t Number) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(Number) * 16); }

}  // namespace

// Record and OldRecord share no byte, so a mix-up of the two shows when a test compares them.
nimbra::TCallbackMessage TestCallbackMessage(nimbra::TCallbackType Type) {
  nimbra::TCallbackMessage message;
  message.Type = Type;
  message.Record = {1, 2, 3, 4};
  message.OldRecord = {5, 6, 7, 8};
  message.RecordNumber = 42;
  message.CursorHandle = 3;
  message.PercentDone = 50;
  message.Text = "Schritt";
  message.Cause = 2;
  message.Error.Message = "Fehler";
  return message;
}

void TestConnection::HandleSessionRequest(uint16_t RequestCode, nimbra::TServerSession& Session) {
  try {
    switch (RequestCode) {
      case kTestEcho:
        return Echo();
      case kTestEngineError: {
        const auto code = UnpackInt<uint16_t>();
        const std::string table = UnpackString();
        // The case has no break and relies on RaiseError leaving by an exception; a return would
        // run on into the next case, which unpacks another string.
        DataServer().Engine().RaiseError(code, {.TableName = table});
      }
      case kTestForeignError:
        throw std::runtime_error(UnpackString());
      case kTestCallback:
        return Callback();
      case kTestBusy:
        return Busy();
      case kTestNamesObject:
        return NamesObject();
      case kTestSleep:
        // Sleeps before the reply is begun, so the client waits at least this long; zero or a
        // negative number does not wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(UnpackInt<int32_t>()));
        SetResultCode(0);
        BeginPack();
        return EndPack();
      default:
        return nimbra::TServerThread::HandleSessionRequest(RequestCode, Session);
    }
  } catch (...) {
    // Exceptions of the base class's handler end here too, since the default case lies inside the
    // try.
    HandleException(std::current_exception(), Session.UserName(), RequestCode == kTestEngineError ? "test" : "");
  }
}

void TestConnection::Echo() {
  const auto count = UnpackInt<int32_t>();
  std::vector<std::vector<uint8_t>> values;
  for (int32_t i = 0; i < count; ++i) {
    // The span owns no bytes, so each value is copied before packing starts. A count of zero or
    // below skips the loop and gives an empty reply.
    const std::span<const uint8_t> value = UnpackBytes();
    values.emplace_back(value.begin(), value.end());
  }
  SetResultCode(0);
  BeginPack();
  for (const auto& value : values) Pack(value.data(), value.size());
  EndPack();
}

void TestConnection::Callback() {
  const auto type = static_cast<nimbra::TCallbackType>(UnpackInt<uint16_t>());
  const nimbra::TCallbackAnswer answer = DoCallback(TestCallbackMessage(type));
  SetResultCode(0);
  BeginPack();
  PackBool(answer.Flag);
  PackBool(answer.StopAsking);
  PackInt<uint8_t>(answer.Response);
  EndPack();
}

void TestConnection::Busy() {
  // The mark lasts until this method returns, so it covers the whole callback wait. Number 3
  // becomes address 48 here and in NamesObject, which is how both mean the same object.
  TBusyObject busy(*this, ObjectOf(UnpackInt<int32_t>()));
  const nimbra::TCallbackAnswer answer = DoCallback({.Type = nimbra::ctPassword});
  // A callback asked for during the wait would get its default at once.
  SetResultCode(0);
  BeginPack();
  PackBool(answer.Flag);
  EndPack();
}

void TestConnection::NamesObject() {
  if (IsBusyObject(ObjectOf(UnpackInt<int32_t>()))) return PackInvalidRequest();
  // Nested here: a callback of its own gets the default answer unsent.
  const nimbra::TCallbackAnswer nested = InCallbackWait() ? DoCallback({.Type = nimbra::ctProgressAbort})
                                                          : nimbra::TCallbackAnswer{};
  // Outside a callback wait no callback is asked for, and the reply carries the Flag of a
  // default-constructed answer.
  SetResultCode(0);
  BeginPack();
  PackBool(nested.Flag);
  EndPack();
}

std::function<std::unique_ptr<nimbra::TBaseThread>(nimbra::TDataServer&)> TestConnectionFactory() {
  return [](nimbra::TDataServer& Server) { return std::make_unique<TestConnection>(Server); };
}

InProcessServerOptions TestConnectionServer(uint16_t TimeoutSeconds) {
  InProcessServerOptions options;
  options.Seams.MainConnectionFactory = TestConnectionFactory();
  options.TimeoutSeconds = TimeoutSeconds;
  return options;
}

}  // namespace testkit
