// The test connection handler: a database-port connection with handlers for
// test codes outside the protocol's request table, served to logged-in
// sessions. Installed through the server's connection factory
// (TDataServerSeams::MainConnectionFactory = TestConnectionFactory()).
//
//   code  parameters                      reply
//   5000  count 4, then count values      the values back, in order
//   5001  code 2, table name string       that engine error
//   5002  message string                  a foreign exception (11279)
//   5003  callback type 2                 a callback of that type with fixed
//                                         values, then Flag 1, StopAsking 1,
//                                         Response 1 of its answer
//   5004  object 4                        marks the object busy, then a
//                                         password callback; reply: its Flag
//   5005  object 4                        11308 when the object is busy;
//                                         else, nested, a callback of its own
//                                         (answered by default, unsent):
//                                         its Abort 1
//   5006  milliseconds 4                  sleeps, then an empty reply

#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/server/server_thread.h"
#include "testkit/in_process_server.h"

namespace testkit {

enum TestCode : uint16_t {
  kTestEcho = 5000,
  kTestEngineError = 5001,
  kTestForeignError = 5002,
  kTestCallback = 5003,
  kTestBusy = 5004,
  kTestNamesObject = 5005,
  kTestSleep = 5006,
};

class TestConnection : public nimbra::TServerThread {
 public:
  using nimbra::TServerThread::TServerThread;

 protected:
  void HandleSessionRequest(uint16_t RequestCode, nimbra::TServerSession& Session) override;

 private:
  void Echo();
  void Callback();
  void Busy();
  void NamesObject();
};

std::function<std::unique_ptr<nimbra::TBaseThread>(nimbra::TDataServer&)> TestConnectionFactory();
// An in-process server whose database port serves the test codes, with
// that connection timeout: by default the in-process server's (the tests'
// deadline); a test of the time-out itself gives a short one.
InProcessServerOptions TestConnectionServer(uint16_t TimeoutSeconds = InProcessServerOptions{}.TimeoutSeconds);

// The values TestConnection sends with each callback type.
nimbra::TCallbackMessage TestCallbackMessage(nimbra::TCallbackType Type);

}  // namespace testkit
