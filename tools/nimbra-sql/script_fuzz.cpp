// Fuzz target: any text as a whole nimbra-sql script, split into lines and
// run statement by statement (directives included) against a fresh
// "Memory" database. Errors are printed into the output and expected;
// crashes, and tables left in the private directory once the runner is
// gone, are not. Scripts that name EXPORT, IMPORT or ".save" are skipped:
// they would write and read any path the input names.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "testkit/temp_dir.h"
#include "tools/nimbra-sql/script_runner.h"

namespace {

using namespace nimbra::sqltool;

// The private directory, and the current directory anything named
// relatively lands in.
struct Fixture {
  Fixture() { std::filesystem::current_path(Work.path()); }
  testkit::TempDir Work;
  testkit::TempDir Private;
};

bool NamesAPath(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::toupper(C); });
  return Text.find("EXPORT") != std::string::npos || Text.find("IMPORT") != std::string::npos ||
         Text.find(".SAVE") != std::string::npos;
}

bool HoldsTableFiles(const std::string& Folder) {
  return std::any_of(std::filesystem::directory_iterator(Folder), std::filesystem::directory_iterator(),
                     [](const auto& Entry) { return Entry.path().filename() != "nimbra.lck"; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Fixture F;
  const std::string Script(reinterpret_cast<const char*>(Data), Size);
  if (NamesAPath(Script)) return 0;
  Options O;
  O.Dir = "Memory";
  O.Private = F.Private.path();
  O.MaxRows = 20;
  std::ostringstream Out;
  try {
    Runner R(O, Out);
    R.RunScript(Script);
  } catch (const UsageError&) {
    // A malformed directive or fixture row ends the script, as in the tool.
  }
  if (HoldsTableFiles(F.Private.path())) std::abort();
  return 0;
}
