/*
 * Exercises the Qt ports, the dispatcher and the single-instance lock in one process, with no
 * person at the screen. Modal dialogs are answered by a zero timer armed beforehand, which fires
 * inside the dialog's own event loop, reads what is shown and clicks a button. Work from other
 * threads is awaited with qWaitFor, which keeps the test thread's event loop running so that
 * posted events and socket signals arrive.
 */
#include "platform/ui/qt/qt_ports.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QApplication>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QLocalSocket>
#include <QTimer>
#include <thread>

#include "platform/rtl/exceptions.h"
#include "platform/ui/qt/qt_dispatcher.h"
#include "platform/ui/qt/single_instance.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/deadline.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace plat {
namespace {

QApplication& App() { return plat::TestApplication(); }

TEST(QtPorts, AQuestionShowsJaAndNeinUnderTheApplicationTitle) {
  App();
  QtDialogs dialogs(QStringLiteral("Hammerlook Pro"));
  QStringList buttons;
  QString title, text, informative;
  // Has to be armed before Message, which blocks until the box is closed. If no visible box were
  // found, nothing would click and the call would not return.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      title = box->windowTitle();
      text = box->text();
      informative = box->informativeText();
      // The "&" marks the keyboard mnemonic and is not part of the visible word.
      for (QAbstractButton* b : box->buttons()) buttons << b->text().remove(QLatin1Char('&'));
      box->button(QMessageBox::No)->click();
    }
  });
  EXPECT_EQ(dialogs.Message(MessageKind::Confirmation, "Löschen?", "Zeile 1\r\rZeile 2",
                            MessageButtons::YesNo),
            MessageResult::No);
  // The order of the buttons depends on the style and platform, so only the set of texts is
  // compared.
  buttons.sort();
  EXPECT_EQ(buttons.join(QLatin1Char('|')).toStdString(), "Ja|Nein");
  EXPECT_EQ(title.toStdString(), "Hammerlook Pro");
  EXPECT_EQ(text.toStdString(), "Löschen?");
  EXPECT_EQ(informative.toStdString(), "Zeile 1\n\nZeile 2");
}

TEST(QtPorts, AMessageBoxIsBuiltWithoutBeingShown) {
  App();
  QtDialogs dialogs(QStringLiteral("Hammerlook Pro"));
  auto box = dialogs.BuildMessageBox(MessageKind::Error, "Fehler bei der Datensicherung!",
                                     "Es konnten nicht alle Dateien gesichert werden.",
                                     MessageButtons::Ok);
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->windowTitle().toStdString(), "Hammerlook Pro");
  EXPECT_EQ(box->text().toStdString(), "Fehler bei der Datensicherung!");
  EXPECT_EQ(box->informativeText().toStdString(), "Es konnten nicht alle Dateien gesichert werden.");
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
  // Shown without a modal loop, as the screenshot tool does.
  box->show();
  EXPECT_TRUE(box->isVisible());
}

// Answers the visible date dialog: sets the editor to `day` (when valid) and
// presses `button`; records what the dialog showed.
struct DateDialogAnswer {
  QDate day;
  QDialogButtonBox::StandardButton button = QDialogButtonBox::Ok;
  QString title{}, shown{};
  bool ok_is_default = false;
  void Arm() {
    // The handler works on this object, so it must outlive the dialog call that follows Arm.
    QTimer::singleShot(0, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QLatin1String("DateDialog") || !w->isVisible()) continue;
        title = w->windowTitle();
        auto* edit = w->findChild<QDateEdit*>(QStringLiteral("DateEdit"));
        shown = edit->date().toString(QStringLiteral("dd.MM.yyyy"));
        if (day.isValid()) edit->setDate(day);
        auto* box = w->findChild<QDialogButtonBox*>();
        ok_is_default = box->button(QDialogButtonBox::Ok)->isDefault();
        box->button(button)->click();
      }
    });
  }
};

TEST(QtPorts, TheDateDialogAnswersTheChosenDayOrNothing) {
  App();
  QtDialogs dialogs(QStringLiteral("Datenbank-Manager"));
  DateDialogAnswer ok{QDate(2017, 12, 31)};
  ok.Arm();
  // The 0.75 puts the initial value at 18:00, to show that a time of day neither shifts the shown
  // day nor returns in the answer.
  const auto chosen = dialogs.InputDate("Artikel archivieren", "Bis wann?", EncodeDate(2026, 3, 4) + 0.75);
  ASSERT_TRUE(chosen.has_value());
  // Exact comparison works because both sides come from EncodeDate with the same year, month and
  // day.
  EXPECT_EQ(*chosen, EncodeDate(2017, 12, 31));
  EXPECT_EQ(ok.shown.toStdString(), "04.03.2026");
  EXPECT_EQ(ok.title.toStdString(), "Datenbank-Manager");
  EXPECT_TRUE(ok.ok_is_default);

  // An invalid QDate leaves the editor alone, so `shown` is the initial day. The empty text in the
  // call below also covers a heading without its second label.
  DateDialogAnswer cancel{QDate(), QDialogButtonBox::Cancel};
  cancel.Arm();
  EXPECT_FALSE(dialogs.InputDate("Artikel archivieren", "", EncodeDate(2026, 3, 4)).has_value());
  EXPECT_EQ(cancel.shown.toStdString(), "04.03.2026");
}

TEST(QtPorts, DispatcherRunsPostsFromOtherThreadsInOrderAndReportsErrors) {
  App();
  std::vector<int> seen;
  std::vector<std::string> errors;
  QtDispatcher dispatcher([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      errors.push_back(ex.Message);
    }
  });
  // The tasks are posted here but run on the test thread, which owns the dispatcher, so `seen` and
  // `errors` need no lock.
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) dispatcher.post([&seen, i] { seen.push_back(i); });
    dispatcher.post([] { throw Exception("kaputt"); });
  });
  poster.join();
  // The throwing task was posted last, so once its error has arrived the hundred tasks before it
  // must have run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, testkit::kDeadlineMs)) << testkit::DeadlinePassed("no error");
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(errors, (std::vector<std::string>{"kaputt"}));
  dispatcher.close();
  // Dropped after close(): were it still run, -1 would make the size 101.
  dispatcher.post([&] { seen.push_back(-1); });
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.size(), 100u);
}

TEST(QtPorts, SingleInstanceActivatesTheHolderAndIgnoresOtherMessages) {
  App();
  testkit::TempDir dir;
  // Lock and socket land in the temporary folder, so a real running instance cannot disturb the
  // test.
  testkit::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  SingleInstance first("Hammerlook Test");
  ASSERT_TRUE(first.TryAcquire());
  EXPECT_EQ(first.LockPath(), dir.path() + "/Hammerlook Test.lock");
  SingleInstance second("Hammerlook Test");
  // flock belongs to the open file description, not the process, so a second open of the same file
  // is refused even within one process.
  EXPECT_FALSE(second.TryAcquire());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activateRequested, [&] { activations++; });
  // Both clients use blocking socket calls, so they run in threads while the test thread accepts
  // and reads. "format c:" is no prefix of "activate" and must not be counted.
  std::thread junk([&] {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(first.SocketPath()));
    if (socket.waitForConnected(2000)) {
      socket.write("format c:");
      socket.waitForBytesWritten(1000);
    }
  });
  bool sent = false;
  std::thread activate([&] { sent = second.ActivateRunning(); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return activations > 0; }, testkit::kDeadlineMs))
      << testkit::DeadlinePassed("no activation");
  activate.join();
  junk.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(activations, 1);
}

TEST(QtPorts, ShellHelpPagesAndDisplayText) {
  QtShell shell("/opt/hammerlook/help/");
  EXPECT_EQ(shell.HelpPage(25), "/opt/hammerlook/help/25.html");
  EXPECT_EQ(DisplayText("a\r\rb\r\nc").toStdString(), "a\n\nb\nc");
}

}  // namespace
}  // namespace plat
