// The script runner: lines broken where the engine's scanner counts them
// (LF, CR, CR LF), scripts with odd line ends, zero bytes and open quotes
// run to their end without a crash, and every statement's error, the
// engine's or an evaluation's, is printed the same way while the script
// goes on (or stops with Bail).
#include "tools/nimbra-sql/script_runner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace nimbra::sqltool {
namespace {

TEST(ScriptLinesTest, EveryLineEndBreaksALineOnce) {
  const struct {
    std::string Text;
    std::vector<std::string> Lines;
    std::vector<size_t> Starts;
  } Cases[] = {
      {"", {""}, {0}},
      {"a\nb", {"a", "b"}, {0, 2}},
      {"a\r\nb\r\n", {"a", "b", ""}, {0, 3, 6}},
      {"\ra", {"", "a"}, {0, 1}},
      {"a\r\rb\n\rc", {"a", "", "b", "", "c"}, {0, 2, 3, 5, 6}},
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}, {0, 4}},
  };
  for (const auto& C : Cases) {
    const ScriptLines Split = SplitLines(C.Text);
    EXPECT_EQ(Split.Lines, C.Lines) << C.Text;
    EXPECT_EQ(Split.Starts, C.Starts) << C.Text;
  }
}

class ScriptRunnerTest : public ::testing::Test {
 protected:
  // The script's output on a fresh "Memory" database; Ok is RunScript's.
  std::string Run(const std::string& Script, bool Bail = false) {
    Options O;
    O.Dir = "Memory";
    O.Private = private_.path();
    O.Bail = Bail;
    std::ostringstream Out;
    Runner R(O, Out);
    Ok = R.RunScript(Script);
    return Out.str();
  }

  testkit::TempDir private_;
  bool Ok = false;
};

constexpr const char* kOne = "Expression INTEGER\n1\n(1 rows, canned)\n";

TEST_F(ScriptRunnerTest, OddLineEndsZeroBytesAndOpenQuotesEndCleanly) {
  const struct {
    std::string Script;
    std::string Output;
    bool Ok;
  } Cases[] = {
      {"\rSELECT 1 FROM t;", "", false},
      {".table t (a INTEGER)\r.rows t\r1\r.end\rSELECT a FROM t;\r", "a INTEGER\n1\n(1 rows, canned)\n", true},
      {".table t (a INTEGER)\r\n.rows t\r\n1\r\n.end\r\n\r\nSELECT a FROM t;", "a INTEGER\n1\n(1 rows, canned)\n",
       true},
      {"\r\r.table t (a INTEGER)\r.rows t\r1\r.end\r.describe t\r", "", true},
      {std::string(".table t (a INTEGER)\n.rows t\n1\n.end\nSELECT a FROM t;\0SELECT b;", 51),
       "a INTEGER\n1\n(1 rows, canned)\n", true},
      {"SELECT 'abc\r\nFROM t;", "", false},
      {"SELECT \"abc FROM t;\r", "", false},
      {"SELECT 1 /* open\r", "", false},
  };
  for (const auto& C : Cases) {
    const std::string Output = Run(C.Script);
    if (!C.Output.empty()) {
      EXPECT_EQ(Output, C.Output) << C.Script;
    }
    EXPECT_EQ(Ok, C.Ok) << C.Script << "\n" << Output;
  }
  // The line and column of a statement after bare CRs name its place.
  EXPECT_NE(Run("\r\r  SELECT x FROM;").find("at line 3, column 16"), std::string::npos);
}

// An evaluation's error is the statement's error: printed as the engine's
// are, with the code a server gives it, and the script goes on.
TEST_F(ScriptRunnerTest, AnEvaluationErrorIsReportedAndTheScriptGoesOn) {
  const std::string Script =
      ".table t (a INTEGER)\n.rows t\n2147483647\n.end\n"
      "SELECT a + 1 FROM t;\nSELECT SQRT(-1) FROM t;\nSELECT 1 FROM t;\n";
  EXPECT_EQ(Run(Script), "ERROR 11279: Integer overflow\nERROR 11279: Invalid floating point operation\n" +
                             std::string(kOne));
  EXPECT_FALSE(Ok);
  EXPECT_EQ(Run(Script, true), "ERROR 11279: Integer overflow\n");
}

}  // namespace
}  // namespace nimbra::sqltool
