// The update check: reading the PAD document, comparing versions, the
// dialogs of the manual and the silent check, and the load against the fake
// marketplace on loopback (errors, bounds, a check destroyed while loading).
#include "app/control/update_check.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "platform/ui/locale.h"
#include "platform/ui/manual_dispatcher.h"
#include "testkit/deadline.h"
#include "testkit/fake_dialogs.h"
#include "testkit/run_until.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {
namespace {

// Holds all six paths that ReadPadDocument needs. The arguments go in unescaped, which lets a case
// pass an entity such as "&e;" as the version.
std::string Pad(const std::string& version, const std::string& y = "2027", const std::string& m = "3",
                const std::string& d = "9") {
  return "<?xml version=\"1.0\"?><XML_DIZ_INFO><Program_Info><Program_Name>Hammerlook Pro</Program_Name>"
         "<Program_Version>" + version + "</Program_Version><Program_Release_Year>" + y +
         "</Program_Release_Year><Program_Release_Month>" + m + "</Program_Release_Month><Program_Release_Day>" +
         d + "</Program_Release_Day></Program_Info><Web_Info><Download_URLs><Primary_Download_URL>http://x/"
         "</Primary_Download_URL></Download_URLs></Web_Info></XML_DIZ_INFO>";
}

// The expected log entry: kind, title, text and buttons separated by bars. The wording is repeated
// here on purpose of comparison, so a change to the dialog text must be made in both places.
std::string Question(const std::string& own, const std::string& version, const std::string& date) {
  return "Message(Confirmation|Neue Programmversion verfügbar|Sie verwenden derzeit Hammerlook Pro " + own +
         ".\rEs ist eine neue Version " + version + " vom " + date +
         " erhältlich.\r\rWir haben Sie zum o.g. Datum per E-Mail darüber informiert, wie Sie auf diese Version "
         "updaten können. Sollte Ihnen diese Information nicht mehr vorliegen, so nehmen Sie bitte Kontakt mit uns "
         "auf.\r\rMöchten Sie uns nun eine E-Mail senden?|YesNo)";
}

// The empty part between the two bars is the title, which Report leaves blank.
std::string Failure(const std::string& text) { return "Message(Error|" + text + "||Ok)"; }
const std::string kNoNewer =
    "Message(Information|Keine neue Programmversion verfügbar|Sie verwenden bereits die aktuelle Programmversion.|Ok)";

// The check holds references to the fakes below, so it must be destroyed before the fixture is.
class UpdateCheckTest : public ::testing::Test {
 protected:
  std::unique_ptr<TvlmUpdateCheck> Make(const std::string& own = "8.40", int timeout_sec = 15,
                                        std::size_t body_limit = 1024 * 1024) {
    return std::make_unique<TvlmUpdateCheck>(UpdateCheckPorts{dialogs, shell, ui, dispatcher, locale},
                                             UpdateCheckOptions{own, "support@velmora.example", timeout_sec,
                                                                body_limit});
  }
  // The dialogs one evaluation shows; a dialog expected is answered No.
  std::vector<std::string> Shown(const std::string& document, bool show, const std::string& own, bool expected) {
    // Clearing the log first lets one test call this repeatedly and compare just the latest
    // evaluation. No network is involved, because Evaluate gets the document directly.
    dialogs.ClearLog();
    if (expected) dialogs.QueueMessage(plat::MessageResult::No);
    Make(own)->Evaluate(document, show);
    return dialogs.Log();
  }

  testkit::FakeDialogs dialogs;
  testkit::FakeShell shell;
  testkit::FakeUi ui;
  plat::ManualDispatcher dispatcher;
  plat::GermanLocale locale;
};

using Log = std::vector<std::string>;

TEST_F(UpdateCheckTest, NewerEqualAndBadDocumentsInBothModes) {
  struct Case {
    const char* label;
    std::string document;
    std::string own;
    std::string manual;
    // True for the rows that end in the newer-version question; the other outcomes stay hidden in
    // a silent check.
    bool silent_shows;
  };
  // Opens a thousand nested elements and closes none of them.
  std::string deep = "<XML_DIZ_INFO>";
  for (int i = 0; i < 1000; ++i) deep += "<a>";
  // The date rows separate two kinds of bad input. "x", "" and 99999999999 do not convert and take
  // the fallback, so the question still appears with a date such as 05.01.2027. 13 and -5 do
  // convert, but give no valid date and fail the load.
  const Case cases[] = {
      {"8.5 is newer than 8.40", Pad("8.5"), "8.40", Question("8.40", "8.5", "09.03.2027"), true},
      {"8.41 is newer than 8.4", Pad("8.41"), "8.4", Question("8.4", "8.41", "09.03.2027"), true},
      {"10.0 is newer than 9.99", Pad("10.0"), "9.99", Question("9.99", "10.0", "09.03.2027"), true},
      {"equal", Pad("8.40"), "8.40", kNoNewer, false},
      {"8.4 equals 8.40", Pad("8.4"), "8.40", kNoNewer, false},
      {"older", Pad("8.39"), "8.40", kNoNewer, false},
      {"month x is 1", Pad("9", "2027", "x", "5"), "8.40", Question("8.40", "9", "05.01.2027"), true},
      {"year abc is 1980", Pad("9", "abc", "2", ""), "8.40", Question("8.40", "9", "01.02.1980"), true},
      {"month 13", Pad("9", "2027", "13", "1"), "8.40", Failure(kUpdateLoadFailed), false},
      {"31 February", Pad("9", "2027", "2", "31"), "8.40", Failure(kUpdateLoadFailed), false},
      {"negative year", Pad("9", "-5", "1", "1"), "8.40", Failure(kUpdateLoadFailed), false},
      {"huge day", Pad("9", "2027", "1", "99999999999"), "8.40", Question("8.40", "9", "01.01.2027"), true},
      {"not XML", "Wartungsarbeiten", "8.40", Failure(kUpdateLoadFailed), false},
      {"truncated", Pad("9").substr(0, 80), "8.40", Failure(kUpdateLoadFailed), false},
      {"DOCTYPE", "<!DOCTYPE x [<!ENTITY e \"9\">]>" + Pad("&e;"), "8.40", Failure(kUpdateLoadFailed), false},
      {"deep nesting", deep, "8.40", Failure(kUpdateLoadFailed), false},
      {"missing version",
       "<XML_DIZ_INFO><Program_Info><Program_Name>H</Program_Name></Program_Info></XML_DIZ_INFO>", "8.40",
       Failure(kUpdateLoadFailed), false},
      {"comma", Pad("8,41"), "8.40", Failure(kUpdatePublishedVersionFailed), false},
      {"empty version", Pad("  "), "8.40", Failure(kUpdatePublishedVersionFailed), false},
      {"negative version", Pad("-9"), "8.40", Failure(kUpdatePublishedVersionFailed), false},
      {"own version unreadable", Pad("9"), "Undefiniert", Failure(kUpdateOwnVersionFailed), false},
  };
  // A case runs twice, by hand and silently. By hand there is one dialog in all rows; silently
  // there is either the same dialog or an empty log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Shown(c.document, true, c.own, true), Log{c.manual});
    EXPECT_EQ(Shown(c.document, false, c.own, c.silent_shows), c.silent_shows ? Log{c.manual} : Log{});
  }
}

TEST_F(UpdateCheckTest, YesMailsTheSupport) {
  dialogs.QueueMessage(plat::MessageResult::Yes);
  // The check is silent, yet the question appears and its answer counts.
  Make()->Evaluate(Pad("8.5"), false);
  EXPECT_EQ(shell.log, Log{"OpenUrl(mailto:support@velmora.example)"});
}

TEST_F(UpdateCheckTest, DecimalVersions) {
  // Blanks around the number and leading zeros are accepted, whereas a blank inside it, as in "8
  // .4", is not.
  for (const char* good : {"8.40", "8", " 8.4 ", "0.0", "0008.5"}) EXPECT_TRUE(IsDecimalVersion(good)) << good;
  for (const char* bad : {"", "8.", ".5", "8,4", "8.4.1", "v8", "1e3", "-1", "8 .4"})
    EXPECT_FALSE(IsDecimalVersion(bad)) << bad;
  EXPECT_GT(CompareDecimalVersions("8.5", "8.40"), 0);
  EXPECT_GT(CompareDecimalVersions("8.41", "8.4"), 0);
  EXPECT_EQ(CompareDecimalVersions("8.40", "8.4"), 0);
  EXPECT_EQ(CompareDecimalVersions("008.4", "8.4"), 0);
  // Plain text order would put "9.9" after "10"; the shorter whole part settles it.
  EXPECT_LT(CompareDecimalVersions("9.9", "10"), 0);
  // Thirty digits fit no built-in integer, and a double would lose the difference in the fraction.
  EXPECT_GT(CompareDecimalVersions("123456789012345678901234567890.1", "123456789012345678901234567890"), 0);
}

// Against the fake in process: the load on a worker, the answer through the
// dispatcher.
class UpdateCheckLoadTest : public UpdateCheckTest {
 protected:
  UpdateCheckLoadTest() { fake.Start(0); }
  std::string Url() { return fake.BaseUrl() + std::string(fake::kPadPath); }
  // Runs one check to its end; the dialogs it showed.
  Log Run(bool show, bool expected, int timeout_sec = 15, std::size_t body_limit = 1024 * 1024) {
    dialogs.ClearLog();
    if (expected) dialogs.QueueMessage(plat::MessageResult::No);
    auto check = Make("8.40", timeout_sec, body_limit);
    check->Check(Url(), show);
    // Check switches the hourglass on before it returns, and Finish has to wait for the
    // dispatcher, so this holds however fast the load is.
    EXPECT_TRUE(ui.hourglass);
    // Finish clears the loading flag and shows its dialog within one dispatched call, so the log
    // is complete once this returns.
    testkit::RunUntil(dispatcher, [&] { return !check->Loading(); });
    EXPECT_FALSE(ui.hourglass);
    return dialogs.Log();
  }
  fake::FakeMarketplace fake;
};

TEST_F(UpdateCheckLoadTest, TheFakesDocumentAnswersInBothModes) {
  fake.Control("pad 8.5 2027 3 9");
  EXPECT_EQ(Run(true, true), Log{Question("8.40", "8.5", "09.03.2027")});
  EXPECT_EQ(Run(false, true), Log{Question("8.40", "8.5", "09.03.2027")});
  fake.Control("pad 8.40 2026 12 1");
  EXPECT_EQ(Run(true, true), Log{kNoNewer});
  EXPECT_EQ(Run(false, false), Log{});
  // Four runs make four requests: nothing is cached between checks, and a silent check without
  // news still asks the server.
  ASSERT_EQ(fake.RequestCount(), 4u);
  EXPECT_EQ(fake.Requests()[0].method, "GET");
}

// Finds a port where nobody listens. The zero port in the address makes the system pick a free one
// at bind, getsockname reads which, and closing the socket gives it back. Another process could
// take it before the test connects, though that is unlikely.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  // The port is stored in network byte order and has to be converted before it goes into a URL.
  return ntohs(address.sin_port);
}

// The bounds are tight to keep the test short: a timeout of 1 second, and a cap of 64 * 1024 =
// 65536 bytes, which the body of 70000 exceeds.
TEST_F(UpdateCheckLoadTest, LoadFailuresShowTheLoadMessageOnlyByHand) {
  struct Case {
    const char* label;
    std::string script;
  } cases[] = {
      {"404", "status 404 on=/pad/"},
      {"redirect", "status 302 http://127.0.0.1:1/ on=/pad/"},
      {"500", "status 500 on=/pad/"},
      {"delay beyond the timeout", "delay " + std::to_string(testkit::kDeadlineMs) + " on=/pad/"},
      {"slow drip beyond the idle timeout", "drip 1 " + std::to_string(testkit::kDeadlineMs) + " on=/pad/"},
      {"body beyond the cap", "huge 70000 on=/pad/"},
      {"reset", "reset on=/pad/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool show : {true, false}) {
      // Earlier scripts are cleared first, so a case does not run with the behaviour of the one
      // before it.
      fake.Control("clear-faults\n" + c.script);
      // show also serves as the expectation: a failure by hand needs a queued answer, a silent one
      // must log nothing.
      EXPECT_EQ(Run(show, show, 1, 64 * 1024), show ? Log{Failure(kUpdateLoadFailed)} : Log{});
    }
  }
  // The last case has no server at all, so the connection itself fails and no HTTP status exists.
  dialogs.ClearLog();
  dialogs.QueueMessage(plat::MessageResult::Ok);
  auto check = Make();
  check->Check("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/pad/hmrlook.xml", true);
  testkit::RunUntil(dispatcher, [&] { return !check->Loading(); });
  EXPECT_EQ(dialogs.Log(), Log{Failure(kUpdateLoadFailed)});
}

TEST_F(UpdateCheckLoadTest, ACheckDestroyedWhileLoadingDeliversNothing) {
  // The hold keeps the reply back, so the load cannot finish by itself before the check is
  // destroyed.
  fake.Control("pad 9.0 2027 1 1\nhold on=/pad/");
  auto check = Make();
  check->Check(Url(), true);
  // Waits until the request has reached the fake; otherwise the destructor might run before the
  // transfer has begun.
  testkit::RunUntil(dispatcher, [&] { return fake.RequestCount() == 1; });
  check.reset();
  // Runs whatever the worker posted while it was being aborted. The liveness token is gone by
  // then, so Finish must not be called on the destroyed object.
  dispatcher.drainAll();
  EXPECT_EQ(dialogs.Log(), Log{});
  // Finish did not run, so it is the destructor that put the cursor back.
  EXPECT_FALSE(ui.hourglass);
}

// The silent check comes first and the manual one joins it. The "no newer version" dialog shows
// that the flag was merged, as a silent check alone would log nothing, and the request count shows
// that no second load began.
TEST_F(UpdateCheckLoadTest, ASecondCheckDuringALoadJoinsIt) {
  fake.Control("pad 8.40 2027 1 1\nhold on=/pad/");
  dialogs.QueueMessage(plat::MessageResult::Ok);
  auto check = Make();
  check->Check(Url(), false);
  check->Check(Url(), true);
  // Waits without running the dispatcher, because the reply is held and there is nothing to
  // deliver yet.
  ASSERT_TRUE(testkit::WaitUntil([&] { return fake.RequestCount() == 1; }));
  fake.Control("release");
  testkit::RunUntil(dispatcher, [&] { return !check->Loading(); });
  EXPECT_EQ(dialogs.Log(), Log{kNoNewer});
  EXPECT_EQ(fake.RequestCount(), 1u);
}

}  // namespace
}  // namespace hammerlook
