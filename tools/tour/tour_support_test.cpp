// The tour's support: the fake marketplace as a child process (its port,
// control lines, its recording read back) and the modal watcher (answers
// in order, answers a window again after the message it opened, fails an
// unexpected window with its text).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "platform/net/http_client.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/build_path.h"
#include "testkit/deadline.h"
#include "tools/fake-marketplace/fake_marketplace.h"
#include "tools/tour/fake_process.h"
#include "tools/tour/modal_watcher.h"

namespace tour {
namespace {

// Sends one request and drops the result of Perform, so a request that fails shows up only as a
// missing entry in the recording. Every call runs HttpGlobalInit again. An empty header string
// means no extra header, and the timeout is the tests' deadline cut down to whole seconds.
void Send(const std::string& url, const std::string& method, const std::string& header, const std::string& body) {
  plat::HttpGlobalInit();
  plat::HttpClient client;
  plat::HttpRequest request;
  request.url = url;
  request.method = method;
  if (!header.empty()) request.headers = {header};
  request.body = body;
  request.timeoutSec = testkit::kDeadlineMs / 1000;
  client.Perform(request);
}

TEST(FakeProcess, StartsTheProgramScriptsItAndReadsItsRecording) {
  FakeProcess fake(testkit::BuildPath("FAKE_MARKETPLACE_PROGRAM"));
  ASSERT_GT(fake.Port(), 0);
  // Two control lines in one call: the comment line must be accepted along with the pad line.
  fake.Control("# a comment\npad 9.9 2026 1 2");
  Send(fake.BaseUrl() + std::string(fake::kPadPath), "GET", "", "");
  // The operation name travels in the header, the keywords and page number in the body. The
  // recording has to join both, giving "findItemsAdvanced 'fixture "tour"' page 2", with the inner
  // quotes kept as sent.
  Send(fake.BaseUrl() + std::string(fake::FakeMarketplace::kFindingPath), "POST",
       "X-EBAY-SOA-OPERATION-NAME: findItemsAdvanced",
       "<findItemsAdvancedRequest><paginationInput><pageNumber>2</pageNumber></paginationInput>"
       "<keywords>fixture \"tour\"</keywords></findItemsAdvancedRequest>");
  Send(fake.BaseUrl() + std::string(fake::FakeMarketplace::kTradingPath), "POST", "X-EBAY-API-CALL-NAME: GetItem",
       "<GetItemRequest><ItemID>110050000003</ItemID></GetItemRequest>");
  const std::vector<LoggedRequest> requests = fake.Requests();
  // Stops the test here on a wrong count, because the lines below index the first three entries.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Summary(), "GET /pad/hmrlook.xml");
  EXPECT_EQ(requests[1].Summary(), "POST /services/search/FindingService/v1 findItemsAdvanced 'fixture \"tour\"' page 2");
  EXPECT_EQ(requests[2].Summary(), "POST /ws/api.dll GetItem 110050000003");
  EXPECT_THROW(fake.Control("no such line"), std::runtime_error);
  EXPECT_TRUE(fake.Stop());
}

// Two ways to get no port: a program that starts and exits without output, and a path that can't
// be started. Both must surface as an exception from the constructor.
TEST(FakeProcess, AProgramThatPrintsNoPortIsReported) {
  EXPECT_THROW(FakeProcess("/bin/true"), std::runtime_error);
  EXPECT_THROW(FakeProcess("/no/such/program"), std::runtime_error);
}

class ModalWatcherTest : public testing::Test {
 protected:
  ModalWatcherTest() {
    // A watcher that fails to answer must not hang the test: every modal
    // window closes at the tests' deadline.
    QObject::connect(&bound_, &QTimer::timeout, [] {
      // The timer repeats, so with nested modal windows each timeout closes the one active at that
      // moment, and the outer one gets its turn later.
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    bound_.start(testkit::kDeadlineMs);
  }

  // A question with the buttons "Ja" and "Nein"; the text of the button pressed.
  static std::string Ask(const char* text) {
    QMessageBox box;
    box.setText(QString::fromUtf8(text));
    box.addButton(QStringLiteral("Ja"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("Nein"), QMessageBox::NoRole);
    box.exec();
    // A box that ends without a button press has no clicked button, which gives an empty string.
    return box.clickedButton() ? box.clickedButton()->text().toStdString() : "";
  }

  // Builds an expectation that fits a window either by a text it shows, as with the questions, or
  // by its exact title, as with "Einstellungen".
  ModalAnswer Press(const std::string& shown, const std::string& button, bool again = false) {
    return {.what = shown,
            .fits = [shown](QWidget& w) { return WindowShows(w, shown) || w.windowTitle().toStdString() == shown; },
            .ready = {},
            .answer = [this, shown, button](QWidget& w) {
              // Recorded before the press, because the press may open another window whose answer
              // would otherwise come first in the list.
              answered_.push_back(shown);
              PressButton(w, button);
            },
            .again = again};
  }

  QApplication& application_ = plat::TestApplication();  // before every timer
  QTimer bound_;
  std::vector<std::string> failures_;
  std::vector<std::string> answered_;
  // Declared last, so it is destroyed before the lists that its callback and the answers write to.
  ModalWatcher watcher_{[this](const std::string& what) {
    failures_.push_back(what);
    // Queued, so the window is rejected from the event loop after this callback has returned.
    // Without the rejection, Ask would stay in exec until the deadline timer closes the box.
    if (QWidget* w = QApplication::activeModalWidget()) QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
  }};
};

TEST_F(ModalWatcherTest, AnswersTheExpectedWindowsInOrder) {
  watcher_.Expect(Press("Erste Frage", "Nein"));
  watcher_.Expect(Press("Zweite Frage", "Ja"));
  EXPECT_EQ(Ask("Erste Frage"), "Nein");
  EXPECT_FALSE(watcher_.AllAnswered());
  EXPECT_EQ(watcher_.Waiting(), "Zweite Frage");
  EXPECT_EQ(Ask("Zweite Frage"), "Ja");
  EXPECT_TRUE(watcher_.AllAnswered());
  EXPECT_EQ(answered_, (std::vector<std::string>{"Erste Frage", "Zweite Frage"}));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(ModalWatcherTest, AnUnexpectedWindowFailsWithItsText) {
  watcher_.Expect(Press("Erwartet", "Ja"));
  // Returns because the failure callback rejects the box; no answer presses a button here.
  Ask("Etwas anderes");
  ASSERT_FALSE(failures_.empty());
  EXPECT_NE(failures_[0].find("Etwas anderes"), std::string::npos) << failures_[0];
  EXPECT_NE(failures_[0].find("[Ja] [Nein]"), std::string::npos) << failures_[0];
  EXPECT_NE(failures_[0].find("expected: Erwartet"), std::string::npos) << failures_[0];
  EXPECT_TRUE(answered_.empty());
}

// A settings dialog whose button opens a message: the dialog is answered,
// then the message, then the dialog again (it closes with OK).
TEST_F(ModalWatcherTest, AWindowIsAnsweredAgainAfterTheMessageItOpened) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Einstellungen"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* save = new QPushButton(QStringLiteral("Sichern"));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  layout->addWidget(save);
  layout->addWidget(ok);
  std::string reply;
  // Runs inside the dialog's own exec: the click handler waits in Ask until the message is
  // answered, and only then is reply set.
  QObject::connect(save, &QPushButton::clicked, [&] { reply = Ask("Gesichert"); });
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  watcher_.Expect(Press("Einstellungen", "Sichern"));
  watcher_.Expect(Press("Gesichert", "Ja"));
  // The dialog has stayed open since its first answer, so this expectation passes true for again
  // to have the same window answered a second time.
  watcher_.Expect(Press("Einstellungen", "OK", true));
  // Accepted proves that OK ended the dialog; a close by the deadline timer would give Rejected.
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(reply, "Ja");
  EXPECT_EQ(answered_, (std::vector<std::string>{"Einstellungen", "Gesichert", "Einstellungen"}));
  EXPECT_TRUE(failures_.empty());
}

}  // namespace
}  // namespace tour
