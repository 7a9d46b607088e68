// The SQL corpus: each script of engine/sql/testdata/corpus run as
// `nimbra-sql --stable --echo db SCRIPT` runs it, in a fresh folder of its
// own, its output and exit status compared with the script's .out file
// (NIMBRA_UPDATE_GOLDENS=1 rewrites the file instead, so that a change
// shows as a diff). The tool's run happens in this process: a sanitized
// program start cost more than most scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/build_path.h"
#include "testkit/temp_dir.h"
#include "tools/nimbra-sql/script_runner.h"

namespace nimbra::sqltool {
namespace {

// The scripts' relative paths ("db", "kein/ordner/...") land in a fresh
// folder; the working folder comes back at the end of the scope.
class InFreshFolder {
 public:
  InFreshFolder() : before_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InFreshFolder() { std::filesystem::current_path(before_); }
  InFreshFolder(const InFreshFolder&) = delete;
  InFreshFolder& operator=(const InFreshFolder&) = delete;

 private:
  testkit::TempDir dir_;
  std::filesystem::path before_;
};

// What the tool prints for the script, then "(exit N)".
std::string RunScript(const std::string& Script) {
  const InFreshFolder folder;
  return RunToolTranscript({"--stable", "--echo", "db", Script});
}

bool UpdateGoldens() {
  const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS");
  return update != nullptr && std::string(update) == "1";
}

TEST(SqlCorpus, EveryScriptPrintsItsOutFile) {
  const std::vector<std::string> scripts = CorpusScripts(testkit::BuildPath("NIMBRA_SQL_CORPUS"));
  ASSERT_FALSE(scripts.empty());
  for (const std::string& script : scripts) {
    SCOPED_TRACE(std::filesystem::path(script).filename().string());
    const std::string output = RunScript(script);
    std::filesystem::path expected_path = script;
    expected_path.replace_extension(".out");
    if (UpdateGoldens()) testkit::WriteFile(expected_path.string(), output);
    EXPECT_EQ(output, testkit::ReadFile(expected_path.string()));
  }
}

}  // namespace
}  // namespace nimbra::sqltool
