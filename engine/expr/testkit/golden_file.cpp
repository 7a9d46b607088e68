/*
 * Compares a test's output with a stored text file, or writes that file when asked to. Both paths
 * use binary mode, so line endings count byte for byte. On a mismatch the position of the first
 * differing byte yields the line number and the two lines shown.
 */
#include "engine/expr/testkit/golden_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nimbra::exprtest {

namespace {

std::string GoldenPath(std::string_view FileName) {
  const char* Dir = std::getenv("NIMBRA_EXPR_GOLDEN_DIR");
  return std::string(Dir != nullptr ? Dir : "engine/expr/testdata") + "/" + std::string(FileName);
}

}  // namespace

testing::AssertionResult MatchesGoldenFile(std::string_view FileName, const std::string& Actual) {
  const std::string Path = GoldenPath(FileName);
  const char* Update = std::getenv("NIMBRA_UPDATE_GOLDENS");
  if (Update != nullptr && std::string_view(Update) == "1") {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Actual;
    if (!Out) return testing::AssertionFailure() << "cannot write " << Path;
    return testing::AssertionSuccess();
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return testing::AssertionFailure()
           << "missing golden file " << Path << " (run with NIMBRA_UPDATE_GOLDENS=1)";
  }
  std::stringstream Buffer;
  Buffer << In.rdbuf();
  const std::string Expected = Buffer.str();
  if (Expected == Actual) return testing::AssertionSuccess();
  size_t Line = 1;
  size_t i = 0;
  // Stops at the first difference or at the end of the shorter text. For "ab\ncd" against
  // "ab\nxd", i ends at 3 and Line at 2, and LineAt gives "cd" and "xd".
  while (i < Expected.size() && i < Actual.size() && Expected[i] == Actual[i]) {
    if (Expected[i] == '\n') ++Line;
    ++i;
  }
  auto LineAt = [](const std::string& Text, size_t Pos) {
    // The search starts before Pos so that a newline at Pos ends the line instead of starting it.
    const size_t Start = Text.rfind('\n', Pos == 0 ? 0 : Pos - 1);
    const size_t Begin = Start == std::string::npos ? 0 : Start + 1;
    return Text.substr(Begin, Text.find('\n', Begin) - Begin);
  };
  return testing::AssertionFailure()
         << Path << " differs at line " << Line << "\n  expected: " << LineAt(Expected, i)
         << "\n  actual:   " << LineAt(Actual, i)
         << "\n(run with NIMBRA_UPDATE_GOLDENS=1 to rewrite it)";
}

}  // namespace nimbra::exprtest
