// nimbra-inspect config: the current-generation fixture as golden text, the
// older generations decoded, and damaged or wrongly keyed files reported with
// an error line (exit status 2).
#include <gtest/gtest.h>

#include <string>

#include "testkit/temp_dir.h"
#include "testkit/build_path.h"
#include "tools/nimbra-inspect/run_inspect.h"

namespace nimbra::inspect {
namespace {

std::string Fixture(const std::string& Name) {
  return testkit::ReadFile(testkit::BuildPath("NIMBRA_CONFIG_FIXTURES") + "/" + Name);
}

TEST(NimbraInspectConfig, TheCurrentFixtureIsGoldenText) {
  const TInspectRun run = RunInspect({"config", testkit::BuildPath("NIMBRA_CONFIG_FIXTURES") + "/current_444.scf"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, Golden("config_current.txt", run.Out));
  // Asserted apart from the golden comparison, so that this text stays out of the output even when
  // the golden file is changed.
  EXPECT_EQ(run.Out.find("QRwelko"), std::string::npos);
  EXPECT_TRUE(NoSanitizerReport(run.Err));
}

TEST(NimbraInspectConfig, OlderGenerationsPrintTheirVersion) {
  for (const auto& [name, line] : {std::pair{"protected_404.scf", "version 40400"},
                                   std::pair{"oldest_300.scf", "version 30000"}}) {
    const TInspectRun run = RunInspect({"config", testkit::BuildPath("NIMBRA_CONFIG_FIXTURES") + "/" + name});
    EXPECT_EQ(run.Status, 0) << name << run.Err;
    // rfind with position 0 can match only at the start, so this is a prefix test. The newline in
    // the pattern keeps a longer number, such as 404001, from passing as 40400.
    EXPECT_EQ(run.Out.rfind(std::string(line) + "\n", 0), 0u) << run.Out;
  }
}

TEST(NimbraInspectConfig, DamagedOrWronglyKeyedFilesGiveAnErrorLine) {
  testkit::TempDir dir;
  const std::string bytes = Fixture("current_444.scf");
  const std::string cut = dir.file("cut.scf");
  testkit::WriteFile(cut, bytes.substr(0, bytes.size() / 2));
  // Two ways to fail: half of the file with no password given, and the intact file read under
  // another password.
  struct Case {
    std::vector<std::string> Args;
  } cases[] = {{{"config", cut}},
               {{"config", testkit::BuildPath("NIMBRA_CONFIG_FIXTURES") + "/current_444.scf", "--password", "other"}}};
  for (const Case& c : cases) {
    const TInspectRun run = RunInspect(c.Args);
    EXPECT_EQ(run.Status, 2) << run.Out;
    // The error line has to be the first output, which also shows that no settings were printed
    // before decoding failed.
    EXPECT_EQ(run.Out.rfind("error ", 0), 0u) << run.Out;
    EXPECT_TRUE(NoSanitizerReport(run.Err));
  }
  // This path is never written. A file that cannot be opened gives status 1, while one that opens
  // but does not decode gives 2.
  EXPECT_EQ(RunInspect({"config", dir.file("missing.scf")}).Status, 1);
}

}  // namespace
}  // namespace nimbra::inspect
