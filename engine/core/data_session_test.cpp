/*
 * Tests a local session without opening any database: its settings, private folder, callbacks and
 * passwords. Each test builds its own engine and then a session on it, so nothing carries over
 * except static pointers that lambdas write to. The callback tests follow client-data pointers to
 * see which installed pair was really called, and the password tests compare object addresses to
 * show that a parked password returns as the same object.
 */
#include "engine/core/data_session.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/core/inside_engine.h"
#include "engine/util/os_services.h"
#include "testkit/scoped_env.h"

namespace nimbra {
namespace {

TEST(DataSession, DefaultsAndDerivedSettings) {
  TDataEngine engine;
  TDataSession session(engine);
  EXPECT_EQ(session.Progress(), 20);
  // 100 / 20 = 5 with the default progress.
  EXPECT_EQ(session.ProgressPercent(), 5);
  EXPECT_EQ(session.LockRetries(), 15);
  EXPECT_EQ(session.LockWait(), 100);
  EXPECT_EQ(session.LockProtocol(), lpPessimistic);
  EXPECT_FALSE(session.ForceBufferFlush());
  EXPECT_FALSE(session.StrictChangeDetection());
  EXPECT_FALSE(session.IsRemote());
  EXPECT_EQ(session.PrivateDirectory(), GetTempDirectory());
  struct Case {
    uint16_t progress;
    uint16_t percent;
  };
  // The division drops the remainder: 100 / 3 gives 33, and 200 gives 0 as any value above 100
  // does. 0 is answered with 100 before any division takes place.
  for (const Case c : {Case{0, 100}, Case{1, 100}, Case{3, 33}, Case{100, 1}, Case{200, 0}}) {
    session.SetProgress(c.progress);
    EXPECT_EQ(session.ProgressPercent(), c.percent) << c.progress;
  }
  // A local session is never connected, so IsRemote may change.
  session.SetIsRemote(true);
  EXPECT_TRUE(session.IsRemote());
}

TEST(DataSession, PrivateDirectoryIsTrimmedAndEndsInADelimiter) {
  TDataEngine engine;
  // The variable must be set before the session is built, because the constructor reads the
  // temporary folder once and stores it.
  testkit::ScopedEnv tmpdir("TMPDIR", "/var/tmp");
  TDataSession session(engine);
  EXPECT_EQ(session.PrivateDirectory(), "/var/tmp/");
  session.SetPrivateDirectory("  /data/temp ");
  EXPECT_EQ(session.PrivateDirectory(), "/data/temp/");
  // This text equals the stored folder after normalization, so the setter returns early and the
  // value stays.
  session.SetPrivateDirectory("/data/temp/");
  EXPECT_EQ(session.PrivateDirectory(), "/data/temp/");
  session.SetPrivateDirectory("");
  // The empty text clears the stored folder, and the getter then builds its answer from the
  // current directory.
  EXPECT_EQ(session.PrivateDirectory(), GetCurrentDirectoryName() + "/");
}

TEST(DataSession, IsServerOnlyOutsideEngineCallbacks) {
  TDataEngine engine;
  engine.SetIsServer(true);
  TDataSession session(engine);
  EXPECT_TRUE(session.IsServer());
  {
    // The scope object marks the session as inside an engine callback for the length of this
    // block, and its end restores the earlier state.
    TInsideEngineScope inside(&session);
    EXPECT_FALSE(session.IsServer());
  }
  EXPECT_TRUE(session.IsServer());
}

// The password callback in force before an engine callback is back in force
// after it, whatever the callback installed meanwhile.
TEST(DataSession, PasswordCallbackSurvivesEngineCallbacks) {
  TDataEngine engine;
  TDataSession session(engine);
  EXPECT_FALSE(session.AskForPassword());
  // A lambda that converts to a function pointer cannot capture, but it may use a static local, so
  // the pointer it received is recorded here.
  static void* asked_with;
  auto yes = [](void* data) {
    asked_with = data;
    return true;
  };
  auto no = [](void* data) {
    asked_with = data;
    return false;
  };
  int host = 0;
  int inner = 0;
  int moved = 0;
  session.SetPasswordCallback(&host, yes);
  // This copies the pair (&host, yes) to the saved slot and leaves it live, so the next question
  // still gets true.
  session.SetInsideEngine(true);
  EXPECT_TRUE(session.AskForPassword());
  // Only the live pair changes to (&inner, no); the saved one still holds yes.
  session.SetPasswordCallback(&inner, no);
  session.CheckCallbacks(&moved);  // inside: moves the saved copy
  EXPECT_FALSE(session.AskForPassword());
  EXPECT_EQ(asked_with, &inner);
  // Leaving brings back yes with &moved, the pointer that CheckCallbacks put into the saved pair,
  // and drops the inner callback.
  session.SetInsideEngine(false);
  EXPECT_TRUE(session.AskForPassword());
  EXPECT_EQ(asked_with, &moved);
  session.CheckCallbacks(&host);  // outside: moves the live one
  EXPECT_TRUE(session.AskForPassword());
  EXPECT_EQ(asked_with, &host);
  session.SetPasswordCallback(nullptr, nullptr);
  EXPECT_FALSE(session.AskForPassword());
}

TEST(DataSession, CallbackCallersDoNothingWithoutACallback) {
  TDataEngine engine;
  TDataSession session(engine);
  // The starting values differ from an empty string and 0, so a caller that reset its argument
  // would be noticed.
  std::string path = "/kept/";
  int32_t rights = 7;
  bool abort = false;
  session.DoGetPath("Auctions", path);
  session.DoGetRights("Auctions", rights);
  // A null database is fine here because the argument is only handed on, and without a callback
  // nobody receives it.
  session.DoCheckRights(nullptr, 1);
  session.DoProcedureProgress("step", 50, abort);
  EXPECT_EQ(path, "/kept/");
  EXPECT_EQ(rights, 7);
  EXPECT_FALSE(abort);
  int data = 0;
  int moved = 0;
  static void* progress_data;
  session.SetGetPathCallback(&data, [](void*, const std::string& name, std::string& p) { p = "/db/" + name + "/"; });
  session.SetGetRightsCallback(&data, [](void*, const std::string&, int32_t& r) { r = 3; });
  session.SetProcedureProgressCallback(&data, [](void* d, const std::string&, uint16_t percent, bool& a) {
    progress_data = d;
    a = percent == 100;
  });
  session.DoGetPath("Auctions", path);
  session.DoGetRights("Auctions", rights);
  session.CheckCallbacks(&moved);
  // Reporting 100 percent makes the lambda request an abort, and the pointer it records shows that
  // CheckCallbacks moved the progress callback from &data to &moved.
  session.DoProcedureProgress("done", 100, abort);
  EXPECT_EQ(path, "/db/Auctions/");
  EXPECT_EQ(rights, 3);
  EXPECT_TRUE(abort);
  EXPECT_EQ(progress_data, &moved);
}


// Passwords in force are found by text (case counts) and by stored digest,
// first added first; deleted ones are parked and come back unchanged.
TEST(DataSessionPasswords, ListStackAndLookups) {
  TDataEngine engine;
  TDataSession session(engine);
  session.AddPassword("");
  session.AddPassword("geheim");
  session.AddPassword("geheim");
  session.AddPassword("Geheim");
  // Four adds leave two entries: the empty text and the repeated "geheim" are ignored, while
  // "Geheim" counts as a different password.
  EXPECT_EQ(session.PasswordCount(), 2);
  TDataPassword* first = session.GetDataPassword("geheim");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->DataSession(), &session);
  EXPECT_TRUE(session.CheckForPassword("Geheim"));
  EXPECT_FALSE(session.CheckForPassword("GEHEIM"));
  EXPECT_EQ(session.FindPasswordByDigest(first->StoredDigest()), first);
  EXPECT_EQ(session.FindPasswordByDigest(std::array<uint8_t, 16>{}), nullptr);

  // Deleting a text that is not in force changes neither the list nor the stack.
  session.DeletePassword("missing");
  EXPECT_EQ(session.PasswordCount(), 2);
  session.DeletePassword("geheim");
  EXPECT_FALSE(session.CheckForPassword("geheim"));
  EXPECT_EQ(session.StackedPasswordCount(), 1);
  // A table's copy keeps working with the parked password's state.
  EXPECT_EQ(first->Password(), "geheim");
  session.AddPassword("geheim");
  // Comparing addresses proves that the parked object itself came back; a newly made password with
  // equal text would not be enough.
  EXPECT_EQ(session.GetDataPassword("geheim"), first);
  EXPECT_EQ(session.StackedPasswordCount(), 0);

  session.DeleteAllPasswords();
  EXPECT_EQ(session.PasswordCount(), 0);
  // Both passwords in force are parked, "geheim" for the second time, and the lookup after this
  // searches only the list.
  EXPECT_EQ(session.StackedPasswordCount(), 2);
  EXPECT_EQ(session.GetDataPassword("geheim"), nullptr);
}

TEST(DataSessionPasswords, FailingCryptoHookLeavesTheListAsItWas) {
  TDataEngine engine;
  TDataSession session(engine);
  session.AddPassword("eins");
  // The hook is installed after the first password, so "eins" is set up normally and just the
  // second add meets the failure.
  engine.SetCryptoInitCallback(nullptr, [](void*, const void*, size_t, std::vector<uint8_t>&) {
    throw std::runtime_error("no cipher");
  });
  EXPECT_THROW(session.AddPassword("zwei"), std::runtime_error);
  // The exception leaves AddPassword before the new object is appended, so the count stays at 1
  // and the text is not found.
  EXPECT_EQ(session.PasswordCount(), 1);
  EXPECT_FALSE(session.CheckForPassword("zwei"));
}

}  // namespace
}  // namespace nimbra
