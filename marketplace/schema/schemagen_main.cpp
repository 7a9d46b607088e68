// schemagen: validates a schema description and generates its C++ classes.
//
//   schemagen SCHEMA OUTDIR GROUPS      (schemagen --help prints the usage)
//
// Errors are printed as "file:line: message" and fail with exit code 1;
// nothing is written then. Files whose content is unchanged are not
// rewritten, so a regeneration without changes rebuilds nothing.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "marketplace/schema/schema_codegen.h"
#include "marketplace/schema/schema_model.h"

namespace {

// Returns false only when the file can't be opened, and text is then left as it was. An empty file
// counts as read: inserting no characters merely sets the failbit of buffer, so text becomes empty
// and the result is true.
bool ReadText(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

}  // namespace

constexpr const char* kUsage =
    "usage: schemagen SCHEMA OUTDIR GROUPS\n"
    "  Checks the schema description SCHEMA and writes its C++ classes, cut in\n"
    "  GROUPS groups, into OUTDIR; files whose content is unchanged are left alone.\n"
    "  A broken description is reported as file:line: message, and nothing is written.\n";

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 4) {
    std::cerr << kUsage;
    return 2;
  }
  const std::filesystem::path schemaPath = argv[1];
  const std::filesystem::path outDir = argv[2];
  // atoi gives 0 for text that doesn't start with a number, so "abc" is caught by the check for
  // groups below 1.
  const int groups = std::atoi(argv[3]);
  std::string text;
  if (!ReadText(schemaPath, text)) {
    std::cerr << schemaPath.string() << ":1: cannot read the file\n";
    return 1;
  }
  std::vector<std::string> errors;
  const auto schema = market::schema::ParseSchema(text, schemaPath.string(), errors);
  std::string stem;
  if (schema) {
    // The cast to unsigned char matters because std::tolower is undefined for negative char
    // values. A schema named Trading gives the stem "trading".
    for (char c : schema->name) stem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (stem != schemaPath.stem().string()) {
      errors.push_back(schemaPath.string() + ":1: the schema " + schema->name + " belongs in " + stem + ".schema");
    }
  }
  if (groups < 1) errors.push_back(schemaPath.string() + ":1: GROUPS must be at least 1");
  // Parser, file name and GROUPS errors are gathered first, so one run reports them together.
  // Dereferencing schema below relies on ParseSchema adding an error whenever it returns no
  // schema.
  if (!errors.empty()) {
    for (const std::string& e : errors) std::cerr << e << "\n";
    return 1;
  }
  std::filesystem::create_directories(outDir);
  for (const auto& [name, content] : market::schema::GenerateSchema(*schema, groups)) {
    const std::filesystem::path path = outDir / name;
    std::string old;
    if (ReadText(path, old) && old == content) continue;
    // The content goes to a temporary name first, so a failed write leaves the previous file at
    // path intact. The inner block closes the stream before the rename.
    const std::filesystem::path temp = path.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << content;
      if (!out.flush()) {
        std::cerr << path.string() << ": cannot write\n";
        return 1;
      }
    }
    std::filesystem::rename(temp, path);
  }
  return 0;
}
