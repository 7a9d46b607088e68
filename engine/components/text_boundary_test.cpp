// The text boundary of the session and database components: names and
// passwords reach the engine as cp1252, characters cp1252 lacks become "?",
// and folders pass as the file system's bytes.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "testkit/temp_dir.h"

#include <sys/stat.h>

namespace nimbra {
namespace {

class TextBoundaryTest : public testkit::ComponentTest {};

TEST_F(TextBoundaryTest, NamesReachTheEngineAsCp1252) {
  struct Case {
    const char* Utf8;
    const char* Cp1252;
  };
  // Each character cp1252 lacks becomes one "?", however many UTF-8 bytes it had: "Łódź" keeps ó
  // as F3 and d, but loses Ł and ź. The byte FF is never valid UTF-8 and also becomes "?".
  // Literals are split after a hex escape because a following e, d or b would be read as another
  // hex digit.
  const Case cases[] = {
      {"Größe", "Gr\xF6\xDF" "e"}, {"Müller", "M\xFCller"}, {"€", "\x80"}, {"Łódź", "?\xF3" "d?"},
      {"日本", "??"},               {"a\xFF" "b", "a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Utf8);
    TNIMBRASession session;
    session.SetSessionName(c.Utf8);
    session.Open();
    // The engine's session name carries the suffix "_-1" after the converted name, while the
    // database name below arrives without one.
    EXPECT_EQ(session.Handle()->Name(), std::string(c.Cp1252) + "_-1");
    TNIMBRADatabase database(&session);
    database.SetDatabaseName(c.Utf8);
    database.SetDirectory(dir_.path());
    database.Open();
    EXPECT_EQ(database.Handle()->Name(), c.Cp1252);
  }
}

TEST_F(TextBoundaryTest, PasswordsReachTheEngineAsCp1252) {
  GlobalSession().Open();
  GlobalSession().AddPassword("Schlüssel");
  EXPECT_TRUE(GlobalSession().Handle()->CheckForPassword("Schl\xFCssel"));
  // Removal has to convert as adding did, ü to the single byte FC, or the engine would still hold
  // the password.
  GlobalSession().RemovePassword("Schlüssel");
  EXPECT_FALSE(GlobalSession().Handle()->CheckForPassword("Schl\xFCssel"));
}

TEST_F(TextBoundaryTest, AFolderWithUmlautsOpensAsItsOwnBytes) {
  const std::string folder = dir_.path() + "/Jürgen";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  TNIMBRADatabase database;
  database.SetDatabaseName("Lager");
  database.SetDirectory(folder + "/");
  database.Open();
  // The ü stays two bytes, C3 BC; converted to FC, the path would name a different folder from the
  // one just made.
  EXPECT_EQ(database.Handle()->Directory(), folder + "/");
  struct stat info {};
  EXPECT_EQ(::stat((folder + "/nimbra.lck").c_str(), &info), 0);
}

}  // namespace
}  // namespace nimbra
