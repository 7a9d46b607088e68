// The creation scripts: their version rule, their renaming for an upgrade,
// and the table files they make, pinned by the golden texts of
// nimbra-inspect "fields" and "indexes" for all seven tables. The same
// goldens hold for the program's first start and for nimbra-sql running the
// script files, so the two cannot drift apart.
#include "app/data/creation_scripts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/data/data_test_fixture.h"
#include "platform/rtl/exceptions.h"
#include "testkit/build_path.h"
#include "testkit/temp_dir.h"
#include "tools/nimbra-inspect/run_inspect.h"

namespace hammerlook {
namespace {

namespace fs = std::filesystem;

// The cases cover a missing clause, one and two digits, a script without a final line end, the
// wrong case and a repeated clause, where the first one counts.
TEST(CreationScriptTest, TheVersionIsReadFromTheTwoCharactersAfterTheClause) {
  const struct {
    const char* script;
    int version;
  } cases[] = {
      {"CREATE TABLE T (\nId CHAR(38),\n);\n", 1},
      {"USER MAJOR VERSION 4\nUSER MINOR VERSION 0\n", 4},
      {"USER MAJOR VERSION 12\n", 12},
      {"USER MAJOR VERSION 6", 6},
      {"user major version 9\n", 1},  // the clause is case-sensitive
      {"USER MAJOR VERSION 3\nUSER MAJOR VERSION 5\n", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptUserMajorVersion(c.script), c.version) << c.script;
  EXPECT_THROW(ScriptUserMajorVersion("USER MAJOR VERSION x\n"), plat::EConvertError);
  // The final line end must give one CR LF, not an additional empty line.
  EXPECT_EQ(ScriptQueryText("a\nb\n"), "a\r\nb\r\n");
}

// Pins order and versions together. Raising a version in a script makes existing tables with a
// lower one upgrade at the next start, so this list has to change along with the script.
TEST(CreationScriptTest, TheBuiltInScriptsComeInTheOrderOfTheStartWithTheirVersions) {
  std::vector<std::pair<std::string, int>> got;
  for (const CreationScript& s : BuiltinCreationScripts()) got.emplace_back(s.table, ScriptUserMajorVersion(s.text));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"Descr", 1},
                                                          {"TemplatesCat", 1},
                                                          {"Templates", 4},
                                                          {"WatcherCat", 1},
                                                          {"Watcher", 6},
                                                          {"DescrArchive", 1},
                                                          {"WatcherArchive", 5}}));
}

// The column and the index are both called WatcherCatId, which begins with the table's name. A
// plain text replacement would change them too; just the two table positions may differ
// afterwards.
TEST(CreationScriptTest, TheScriptIsRenamedOnlyInItsTableNames) {
  const std::string script =
      "CREATE TABLE Watcher (\nWatcherCatId CHAR(38),\n);\n"
      "CREATE INDEX WatcherCatId ON Watcher (WatcherCatId) COMPRESS FULL;\n";
  EXPECT_EQ(ScriptForTableName(script, "Watcher", "Watcher_Upgrade"),
            "CREATE TABLE Watcher_Upgrade (\nWatcherCatId CHAR(38),\n);\n"
            "CREATE INDEX WatcherCatId ON Watcher_Upgrade (WatcherCatId) COMPRESS FULL;\n");
}

// The program's output, or "" with a test failure.
std::string RunProgram(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  std::array<char, 4096> buffer;
  // Reads until the pipe is empty before pclose, so the program cannot block on a full pipe or
  // lose output. fread gives 0 at the end, which stops the loop.
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  // pclose returns the exit status, so a program that starts but fails is reported here and not by
  // the null check above.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// nimbra-inspect's text, the program run inside this process: fourteen
// starts of it cost more than the reads of the tables.
std::string Inspect(const std::string& what, const std::string& dat) {
  const nimbra::inspect::TInspectRun run = nimbra::inspect::RunInspectInProcess({what, dat});
  // The error text goes into the failure message, since the returned output alone would not tell
  // why the run failed.
  EXPECT_EQ(run.Status, 0) << what << " " << dat << "\n" << run.Err;
  return run.Out;
}

// Compares a text with its golden file byte for byte. It returns void because ASSERT_TRUE leaves
// the function with a plain return; a missing file thus ends this one comparison and the caller
// goes on with the next.
void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = testkit::BuildPath("HAMMERLOOK_DATA_TESTDATA") + "/schema/" + name;
  // In update mode the file is written first and then read back below, so the comparison also
  // proves that the write worked. Values other than "1" leave the goldens alone.
  if (const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS"); update && std::string(update) == "1") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path << " (run with NIMBRA_UPDATE_GOLDENS=1)";
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, golden) << name;
}

// Takes its tables from the built-in set, so a script added there needs two golden files of its
// own, one for the fields and one for the indexes.
void ExpectGoldenSchema(const std::string& folder) {
  for (const CreationScript& script : BuiltinCreationScripts()) {
    const std::string dat = folder + "/" + script.table + ".dat";
    ExpectGolden(script.table + ".fields.txt", Inspect("fields", dat));
    ExpectGolden(script.table + ".indexes.txt", Inspect("indexes", dat));
  }
}

using SchemaGoldenTest = DataModuleTest;

TEST_F(SchemaGoldenTest, AFirstStartMakesTheGoldenTables) {
  Open();
  // The module lets go of the tables before their files are inspected from outside it.
  Close();
  ExpectGoldenSchema(folder_);
}

// Runs the SQL files in a folder of its own and holds them to the same goldens as the program's
// start.
TEST_F(SchemaGoldenTest, TheScriptRunnerMakesTheSameTablesFromTheFiles) {
  const std::string other = dir_.path() + "/runner";
  fs::create_directories(other);
  std::string command = testkit::BuildPath("NIMBRA_SQL") + " '" + other + "'";
  const std::string scripts = testkit::BuildPath("HAMMERLOOK_SCRIPTS");
  // The files are passed in the order of the built-in set; the quotes keep a path with blanks in
  // one piece.
  for (const CreationScript& script : BuiltinCreationScripts()) {
    command += " '" + scripts + "/" + script.table + ".sql'";
  }
  // The exit status is still checked inside RunProgram; just the runner's printed output is
  // dropped.
  RunProgram(command + " > /dev/null");
  ExpectGoldenSchema(other);
}

}  // namespace
}  // namespace hammerlook
