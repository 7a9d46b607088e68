/*
 * Runs a failing, an aborting and a succeeding function through RunGuarded and checks the calls
 * the fake dialogs recorded.
 */
#include "platform/ui/error_display.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "testkit/fake_dialogs.h"

namespace plat {
namespace {

TEST(ErrorDisplay, ShowsTheTextWithAnErrorIconAndStaysSilentOnAbort) {
  testkit::FakeDialogs dialogs;
  // One answer is enough, as only the first of the three calls shows a message.
  dialogs.QueueMessage(MessageResult::Ok);
  EXPECT_FALSE(RunGuarded(dialogs, [] { throw EFCreateError("Datei kaputt"); }));
  EXPECT_FALSE(RunGuarded(dialogs, [] { throw EAbort(); }));
  EXPECT_TRUE(RunGuarded(dialogs, [] {}));
  EXPECT_EQ(dialogs.Log(), (std::vector<std::string>{"Message(Error|Datei kaputt||Ok)"}));
}

}  // namespace
}  // namespace plat
