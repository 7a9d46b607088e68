// The connect reply of both ports, byte for byte as it leaves the server:
// the 27-byte header, the session handle, the server version 4.44, the build
// number 3 (to 4.23 and later), the edition text, the session's unique ID
// (to 4.38 and later) and the zero padding. The reply travels plain even on
// an encrypted connection (the administration port's are all encrypted).
#include <gtest/gtest.h>

#include "engine/server/data_server.h"
#include "testkit/golden.h"
#include "testkit/in_process_server.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

// Signature, total size, compression 0, result code 0, area size.
constexpr const char* kSignature = "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC";
// Handle 1, version 44400, the edition.
constexpr const char* kHandle = "04 00 00 00 01 00 00 00";
constexpr const char* kVersion = "08 00 00 00 70 AD 00 00 00 00 00 00";
constexpr const char* kBuild = "04 00 00 00 03 00 00 00";
constexpr const char* kEdition = "0F 00 00 00 4E 49 4D 42 52 41 56 43 4C 53 54 44 53 52 43";

std::string Join(std::initializer_list<std::string> Parts) {
  std::string hex;
  for (const std::string& part : Parts) hex += part + " ";
  return hex;
}

TEST(ConnectReply, BothPortsSendTheGoldenBytesForEachClientVersion) {
  struct Case {
    int64_t Version;
    std::string Header;  // total size, compression, code, area size
    std::string AfterVersion;
    std::string Padding;
    bool UniqueID;
  };
  const std::vector<Case> cases = {
      {42200, "48 00 00 00 00 00 00 27 00 00 00", "", "00 00 00 00 00 00", false},
      {43700, "50 00 00 00 00 00 00 2F 00 00 00", kBuild, "00 00 00 00 00 00", false},
      {43800, "78 00 00 00 00 00 00 59 00 00 00", kBuild, "00 00 00 00", true},
  };
  for (const Case& c : cases) {
    for (bool admin : {false, true}) {
      testkit::InProcessServer server;
      testkit::WireClient client(admin ? server.AdminPort() : server.MainPort(),
                                 {.Version = c.Version, .Encrypted = admin});
      const testkit::WireReply reply = client.Connect();
      ASSERT_TRUE(reply.Received) << c.Version;
      std::string unique_id;
      if (c.UniqueID) {
        ASSERT_EQ(client.UniqueID.size(), 38u);
        unique_id = "26 00 00 00 " + testkit::BytesToHex(client.UniqueID);
      }
      const std::string expected =
          Join({kSignature, c.Header, kHandle, kVersion, c.AfterVersion, kEdition, unique_id, c.Padding});
      const std::string frame(reply.Frame.begin(), reply.Frame.end());
      EXPECT_GOLDEN_BYTES(frame, expected) << c.Version << (admin ? " admin" : " database");
    }
  }
}

}  // namespace
}  // namespace nimbra
