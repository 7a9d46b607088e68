// The search assistant's dialog offscreen: filling from a text, joining
// back, the OK rule and the help button.
#include "app/qt/frm_search_assistant.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/qt/test_application.h"
#include "testkit/fake_dialogs.h"

namespace hammerlook {
namespace {

// The quoted phrase stands last in the input but returns right behind Kinder*, because it is held
// in the include field and that field is joined first. The round trip keeps the parts, not their
// original order.
TEST(FrmSearchAssistant, FillsTheFieldsAndJoinsThemBack) {
  plat::TestApplication();
  testkit::FakeShell shell;
  TFrmSearchAssistant dialog(shell);
  dialog.SetSearchText(R"(Kinder* -buch (rad,wagen) "VW Käfer")");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("EdtInclude")->text().toStdString(), R"(Kinder* "VW Käfer")");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("EdtExclude")->text().toStdString(), "buch");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("EdtSpelling1")->text().toStdString(), "rad,wagen");
  EXPECT_EQ(dialog.SearchText(), R"(Kinder* "VW Käfer" -buch (rad,wagen))");
  EXPECT_TRUE(dialog.OkEnabled());
}

// Uses the last spelling field, so a handler that missed the end of the list would show up.
// Clearing it must disable OK again. The click takes the real path from the button box's
// helpRequested signal to the shell, whose log records the call.
TEST(FrmSearchAssistant, OkIsDisabledWithAllFieldsEmptyAndHelpOpensContext21) {
  plat::TestApplication();
  testkit::FakeShell shell;
  TFrmSearchAssistant dialog(shell);
  EXPECT_FALSE(dialog.OkEnabled());
  dialog.findChild<QLineEdit*>("EdtSpelling3")->setText("x");
  EXPECT_TRUE(dialog.OkEnabled());
  dialog.findChild<QLineEdit*>("EdtSpelling3")->clear();
  EXPECT_FALSE(dialog.OkEnabled());
  dialog.findChild<QPushButton*>("BtnHelp")->click();
  EXPECT_EQ(shell.log, std::vector<std::string>{"OpenHelp(21)"});
}

}  // namespace
}  // namespace hammerlook
