// Failed logins from one address are answered more and more slowly, up to
// the configured cap, on both ports, and each delay is logged with the
// failure's number and the address; a right password then logs in (the
// back-off belongs to refusals only), and another address starts afresh.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/login_failures.h"
#include "testkit/in_process_server.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

// The expected log lines below follow from these two values: 1 ms for failure 1, 4 ms for failure
// 3 and the cap of 32 ms for failure 100. The low cap also bounds the wait: a hundred failures
// cost at most 3.2 s.
constexpr TLoginDelays kDelays{.FirstDelayMs = 1, .MaxDelayMs = 32};

class LoginBackOffTest : public ::testing::Test {
 protected:
  // Server is declared further down but is already constructed when this body runs. The limits are
  // read, changed and written back as a whole, so the others keep their values.
  LoginBackOffTest() {
    TConfigLimits limits = Server.Config().GetLimits();
    limits.LoginFailureDelay = kDelays.FirstDelayMs;
    limits.MaxLoginFailureDelay = kDelays.MaxDelayMs;
    Server.Config().ModifyLimits(limits);
  }

  // Each comparison adds 0 or 1, so a log text counts once however often it holds the phrase.
  size_t DelayLines() {
    size_t count = 0;
    for (const std::string& text : Server.LogTexts()) count += text.find("reply delayed") != std::string::npos;
    return count;
  }

  // googletest builds a new fixture for each test, so no test sees the log lines of another.
  testkit::InProcessServer Server{{.TimeoutSeconds = 600}};
};

TEST_F(LoginBackOffTest, AHundredWrongPasswordsTakeTheBackOffAndTheRightOneThenWorks) {
  testkit::WireClient client(Server.MainPort());
  ASSERT_EQ(client.Connect().Code, 0);
  constexpr uint32_t kFailures = 100;
  int64_t back_off_ms = 0;
  // Taken after the connect, so that its time cannot help to reach the lower bound. There is no
  // upper bound, since a loaded machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t failure = 1; failure <= kFailures; ++failure) {
    ASSERT_EQ(client.Login("Admin", "wrong").Code, NIMBRA_REMOTEINVLOGIN) << failure;
    back_off_ms += LoginFailureDelayMs(failure, kDelays);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(back_off_ms));
  EXPECT_TRUE(Server.Logged("Failed login 100 from 127.0.0.1, reply delayed 32 ms"));

  EXPECT_EQ(client.Login("Admin", testkit::kDefaultAdminPassword).Code, 0);
  EXPECT_TRUE(Server.Logged("Login"));
  // Still 100 after the 101st login, so the accepted one added no delay line.
  EXPECT_EQ(DelayLines(), kFailures) << "the right password waits for nothing";

  testkit::WireClient elsewhere(Server.MainPort(), {.SourceAddress = "127.0.0.2"});
  ASSERT_EQ(elsewhere.Connect().Code, 0);
  EXPECT_EQ(elsewhere.Login("Admin", "wrong").Code, NIMBRA_REMOTEINVLOGIN);
  EXPECT_TRUE(Server.Logged("Failed login 1 from 127.0.0.2, reply delayed 1 ms"));
}

TEST_F(LoginBackOffTest, TheAdministrationPortCountsFailuresOfTheSameAddress) {
  testkit::WireClient database_port(Server.MainPort());
  ASSERT_EQ(database_port.Connect().Code, 0);
  EXPECT_EQ(database_port.Login("Admin", "wrong").Code, NIMBRA_REMOTEINVLOGIN);
  testkit::WireClient admin_port(Server.AdminPort(), {.Encrypted = true});
  ASSERT_EQ(admin_port.Connect().Code, 0);
  EXPECT_EQ(admin_port.Login("Admin", "wrong").Code, NIMBRA_REMOTEINVLOGIN);
  // Counts like a wrong password: one failure on the database port and two here make the number 3
  // expected below.
  EXPECT_EQ(admin_port.LoginRaw(7, std::vector<uint8_t>(7, 0)).Code, NIMBRA_REMOTEINVLOGIN) << "an unreadable block";
  EXPECT_TRUE(Server.Logged("Failed login 3 from 127.0.0.1, reply delayed 4 ms"));
  EXPECT_EQ(admin_port.Login("Admin", testkit::kDefaultAdminPassword).Code, 0);
}

TEST_F(LoginBackOffTest, NoDelayIsLoggedWhenTheBackOffIsOff) {
  TConfigLimits limits = Server.Config().GetLimits();
  limits.LoginFailureDelay = 0;
  Server.Config().ModifyLimits(limits);
  testkit::WireClient client(Server.MainPort());
  ASSERT_EQ(client.Connect().Code, 0);
  EXPECT_EQ(client.Login("Admin", "wrong").Code, NIMBRA_REMOTEINVLOGIN);
  // Shows that the refusal itself was logged, so the zero below doesn't merely come from an empty
  // log.
  EXPECT_TRUE(Server.Logged("Invalid login"));
  EXPECT_EQ(DelayLines(), 0u);
}

}  // namespace
}  // namespace nimbra
