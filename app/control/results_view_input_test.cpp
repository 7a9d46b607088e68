/*
 * Drives the grid's input handler with a recording shell and a temporary folder, counting hook
 * calls and reading the shell's log.
 */
#include "app/control/results_view_input.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testkit/fake_dialogs.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

TEST(ResultsViewInputTest, ClicksAndKeysReachTheirHooks) {
  testkit::FakeShell shell;
  testkit::TempDir dir;
  ResultsViewInput input(shell, dir.path());
  int details = 0, auctions = 0;
  input.CellClicked();  // no hook yet: nothing happens
  input.ShowResultDetails = [&] { details++; };
  input.OpenAuction = [&] { auctions++; };
  input.CellClicked();
  EXPECT_TRUE(input.KeyPressed(ResultsKey::Enter));
  EXPECT_TRUE(input.KeyPressed(ResultsKey::Space));
  EXPECT_FALSE(input.KeyPressed(ResultsKey::Other));
  input.DoubleClicked();
  // One click, Enter and Space make 3; the click before the hook was set and the unhandled key add
  // nothing.
  EXPECT_EQ(details, 3);
  EXPECT_EQ(auctions, 1);
}

TEST(ResultsViewInputTest, CtrlEnterOpensTheDescriptionOnlyWhenItExists) {
  testkit::FakeShell shell;
  testkit::TempDir dir;
  // The trailing slash checks that joining the path adds no second one: the logged path must equal
  // dir.file's.
  ResultsViewInput input(shell, dir.path() + "/");
  int details = 0;
  input.ShowResultDetails = [&] { details++; };
  EXPECT_TRUE(input.KeyPressed(ResultsKey::CtrlEnter));
  EXPECT_TRUE(shell.log.empty());
  std::ofstream(dir.file("Description.html")) << "<html></html>";
  input.KeyPressed(ResultsKey::CtrlEnter);
  EXPECT_EQ(shell.log, (std::vector<std::string>{"OpenFile(" + dir.file("Description.html") + ")"}));
  // Ctrl+Enter must not also act as Enter.
  EXPECT_EQ(details, 0);
}

}  // namespace
}  // namespace hammerlook
