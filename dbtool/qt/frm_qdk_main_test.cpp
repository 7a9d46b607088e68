// Kellerwart's windows on a real data folder (offscreen): the main window's
// caption, labels, buttons and size; the buttons disabled while an action
// runs and its protocol growing meanwhile; a close request during an action;
// the archive browser's labelled columns in end-time order, read-only.
#include "dbtool/qt/frm_qdk_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <functional>

#include "dbtool/qt/frm_qdk_show_archive.h"
#include "dbtool/testkit/kellerwart_fixture.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/test_application.h"

namespace kellerwart {
namespace {

// toStdString yields UTF-8, so captions with umlauts compare byte for byte with the literals in
// these tests.
std::string S(const QString& text) { return text.toStdString(); }

// The Ui port whose event pumping a test watches.
class WatchedUi final : public plat::Ui {
 public:
  void Hourglass() override {}
  void DefaultCursor() override {}
  // The hook runs before the event queue is processed, so a test sees the widgets exactly as the
  // running action left them. The queue is then really processed, as a user's clicks and repaints
  // would be.
  void PumpEvents() override {
    // Calling an empty std::function throws, and SetUp already starts the window before a test has
    // set a hook.
    if (on_pump) on_pump();
    QCoreApplication::processEvents();
  }
  void Focus(const std::string&) override {}
  std::function<void()> on_pump;
};

class FrmQDKMainTest : public testkit::KellerwartTest {
 protected:
  // The QApplication must exist before the first widget, and the archive is filled before the
  // window starts. Lampe is inserted first but ends later (43100.5 against 43000.25), so a browser
  // showing insertion order would fail the order test.
  void SetUp() override {
    plat::TestApplication();
    Data().AddArticles({{.id = "{00000000-0000-0000-0000-000000000002}", .item_id = "222", .title = "Lampe",
                         .end_time = 43100.5},
                        {.id = "{00000000-0000-0000-0000-000000000001}", .item_id = "111", .title = "Tisch",
                         .end_time = 43000.25}},
                       true);
    // The watched Ui takes the place of the fixture's own; dialogs and shell stay the fixture's,
    // so their logs can be checked.
    window_ = std::make_unique<TFrmQDKMain>(ControllerPorts{dialogs_, watched_ui_, shell_}, ProgramFolder());
    window_->FormCreate();
    window_->show();
    ASSERT_TRUE(window_->FormShow());
  }
  // The window goes here, while the ports it was given and the fixture's data folder still exist;
  // those are destroyed only with the test object.
  void TearDown() override {
    window_->close();
    window_.reset();
  }

  WatchedUi watched_ui_;
  std::unique_ptr<TFrmQDKMain> window_;
};

TEST_F(FrmQDKMainTest, CaptionLabelsButtonsAndSize) {
  EXPECT_EQ(S(window_->windowTitle()), "Datenbank-Manager für Hammerlook 8.40");
  EXPECT_EQ(window_->minimumSize(), QSize(700, 400));
  EXPECT_EQ(S(window_->findChild<QLabel*>("Label5")->text()), "Anwendungsdatenverz.: ");
  EXPECT_EQ(S(window_->path_label()->text()), DefaultDataFolder());
  EXPECT_EQ(S(window_->path_label()->toolTip()), DefaultDataFolder());
  EXPECT_EQ(S(window_->findChild<QLabel*>("Label2")->text()), "Vor der Benutzung des Datenbank-Managers sollten Sie");
  EXPECT_EQ(S(window_->findChild<QLabel*>("Label4")->text()), "im Hammerlook (Dialog Einstellungen/Seite Datensicherung)");
  EXPECT_EQ(S(window_->findChild<QLabel*>("Label3")->text()), "eine Datensicherung durchführen.");
  EXPECT_EQ(S(window_->findChild<QLabel*>("Label1")->text()), "Protokoll");
  EXPECT_TRUE(window_->protocol()->isReadOnly());
  EXPECT_EQ(window_->protocol()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  struct Button {
    Action action;
    const char* text;
    const char* hint;
  };
  const Button buttons[] = {
      {Action::OptimizeTables, "Datenbank optimieren", "Verbessert die Anwendungsperformance"},
      {Action::VerifyTable, "Datenbank überprüfen", "Überprüft die Datenbankdateien auf Fehler"},
      {Action::RepairTable, "Datenbank reparieren", "Repariert fehlerhafte Datenbankdateien"},
      {Action::MoveToArchive, "Artikel archivieren", "Archiviert nicht mehr benötigte Verkäufe"},
      {Action::MoveFromArchive, "Artikel zurückspielen", "Spielt archivierte Verkäufe zurück in die Datenbank"},
      {Action::ShowArchive, "Archiv einsehen", "Einsehen archivierter Verkäufe"},
      {Action::DeleteOldFiles, "Obsolete Dateien löschen", "Löscht nicht mehr benötigte Dateien im Anwendungsdatenverzeichnis"},
      {Action::Help, "Hilfe", "Hilfedatei aufrufen"},
  };
  // Each hint is expected twice, on the button and on its action, while the caption is checked on
  // the button alone. The trace names the button when a check fails.
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(S(window_->button(b.action)->text()), b.text);
    EXPECT_EQ(S(window_->button(b.action)->toolTip()), b.hint);
    EXPECT_EQ(S(window_->action(b.action)->toolTip()), b.hint);
  }
  // The button reads "Artikel archivieren" while its action reads "Verkäufe archivieren", so a
  // button's caption can't simply be taken from its action's text.
  EXPECT_EQ(S(window_->action(Action::MoveToArchive)->text()), "Verkäufe archivieren");
  // One real click proves the path from button to shell port; the recording shell logs the call
  // instead of opening help.
  window_->button(Action::Help)->click();
  EXPECT_EQ(shell_.log, std::vector<std::string>{"OpenHelp(33)"});
}

TEST_F(FrmQDKMainTest, ButtonsAreDisabledWhileAnActionRunsAndItsProtocolGrows) {
  // The hook counts how often it ran, how often every button was disabled, and the most protocol
  // lines seen. Equal counts afterwards mean that no pump found an enabled button.
  int pumps = 0, all_disabled = 0, max_lines = 0;
  watched_ui_.on_pump = [&] {
    ++pumps;
    bool disabled = true;
    for (const ActionText& text : kActionTexts) disabled = disabled && !window_->button(text.action)->isEnabled();
    all_disabled += disabled ? 1 : 0;
    max_lines = std::max(max_lines, window_->protocol()->blockCount());
  };
  window_->button(Action::OptimizeTables)->click();
  // Besides showing that the action pumps regularly, this keeps the next check from passing with
  // zero against zero.
  EXPECT_GT(pumps, 7);
  EXPECT_EQ(all_disabled, pumps);
  EXPECT_GE(max_lines, 7) << "lines shown while the action ran";
  // The action runs inside click(), so by now it has ended and the buttons must be usable again.
  for (const ActionText& text : kActionTexts) EXPECT_TRUE(window_->button(text.action)->isEnabled()) << text.name;
  // The expected text is 23 characters long; whatever follows the first table's name is left open.
  EXPECT_EQ(S(window_->protocol()->toPlainText()).substr(0, 23), "Optimiere Tabelle Descr");
}

TEST_F(FrmQDKMainTest, ACloseRequestWaitsUntilTheActionHasEnded) {
  bool asked = false, visible_after_request = false;
  watched_ui_.on_pump = [&] {
    // Only the first pump asks for the close. Later pumps would otherwise repeat the request and
    // overwrite the visibility noted right after it.
    if (asked) return;
    asked = true;
    window_->close();
    visible_after_request = window_->isVisible();
  };
  window_->button(Action::VerifyTable)->click();
  EXPECT_TRUE(visible_after_request);
  // No second close() is made: the request from the hook was remembered and carried out once the
  // action had ended.
  EXPECT_FALSE(window_->isVisible());
  // The count of damaged tables in the protocol shows that the check still delivered its result
  // despite the close request.
  EXPECT_NE(S(window_->protocol()->toPlainText()).find("0 beschädigte Tabellen gefunden"), std::string::npos);
}

TEST_F(FrmQDKMainTest, TheArchiveBrowserShowsThreeLabelledColumnsInEndTimeOrderReadOnly) {
  // The browser lives on the stack although it has a parent. It is destroyed at the end of this
  // test, before TearDown deletes the window, and so leaves the parent's child list in time.
  TFrmQDKShowArchive browser(dialogs_, plat::GermanLocale(), window_.get());
  EXPECT_EQ(S(browser.windowTitle()), "Archiv einsehen");
  EXPECT_EQ(browser.minimumSize(), QSize(400, 300));
  plat::GridView& grid = browser.grid();
  QAbstractItemModel* model = grid.table()->model();
  ASSERT_EQ(model->columnCount(), 3);
  EXPECT_EQ(S(model->headerData(0, Qt::Horizontal).toString()), "Angebotsende");
  EXPECT_EQ(S(model->headerData(1, Qt::Horizontal).toString()), "Artikel-Nr.");
  EXPECT_EQ(S(model->headerData(2, Qt::Horizontal).toString()), "Artikelbezeichnung");
  ASSERT_EQ(grid.RowCount(), 2);
  // Tisch ends at 43000.25 and comes before Lampe at 43100.5, although it was inserted second.
  EXPECT_EQ(grid.CellText(0, 2), "Tisch");
  EXPECT_EQ(grid.CellText(1, 2), "Lampe");
  EXPECT_EQ(grid.CellText(0, 1), "111");
  for (int column = 0; column < 3; ++column) {
    EXPECT_FALSE(model->flags(model->index(0, column)) & Qt::ItemIsEditable);
  }
  // A row is selected first, so that the refusal below can't be explained by an empty selection.
  grid.table()->selectRow(0);
  EXPECT_FALSE(grid.DeleteSelected());
  EXPECT_TRUE(dialogs_.Log().empty()) << "no confirmation asked";
  // The rows are counted in the table itself, through the kit's own database component, not in the
  // grid.
  EXPECT_EQ(Data().Ids("WatcherArchive").size(), 2u);
}

}  // namespace
}  // namespace kellerwart
