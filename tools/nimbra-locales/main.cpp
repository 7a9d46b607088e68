// nimbra-locales: prints the engine's locale list, or sorts words under a
// locale the way a text index of a table with that locale orders them.
//
//   nimbra-locales                      ID, short name and name of every locale
//   nimbra-locales --sort ID WORD...    the words in that locale's order
//   nimbra-locales --help               the usage
//
// ID is decimal or hexadecimal with "0x" (0x10407 is German phone-book
// order). Words are UTF-8 on the command line and compared as the engine's
// cp1252 text; equal words keep their order. Exit code 2 for bad usage or an
// unknown locale.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/cp1252.h"

namespace {

// The options: the parser and --help both read this table, so an option
// cannot be parsed without a line of help.
struct OptionRow {
  std::string_view Name;
  std::string_view Arguments;
  std::string_view Meaning;
};

constexpr OptionRow kSortOption{"--sort", "ID WORD...", "prints the words in the order of locale ID, one per line"};
constexpr OptionRow kHelpOption{"--help", "", "this text (also -h)"};
constexpr OptionRow kOptionTable[] = {kSortOption, kHelpOption};

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: nimbra-locales\n"
      "       nimbra-locales --sort ID WORD...\n"
      "\n"
      "Without options, prints the engine's locales, one per line: the ID in\n"
      "hexadecimal, the short name and the name.\n"
      "\n",
      to);
  for (const OptionRow& row : kOptionTable) {
    std::string left = "  " + std::string(row.Name);
    if (!row.Arguments.empty()) left += " " + std::string(row.Arguments);
    std::fprintf(to, "%s\n      %s\n", left.c_str(), std::string(row.Meaning).c_str());
  }
  std::fputs(
      "\n"
      "ID is decimal or hexadecimal with \"0x\" (0x10407 is German phone-book\n"
      "order). Words are UTF-8 and compared as the engine's cp1252 text; equal\n"
      "words keep their order. Exit 0 on success, 2 for bad usage or an\n"
      "unknown locale.\n",
      to);
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

bool ParseID(std::string_view text, nimbra::LCID& id) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, base);
  return ec == std::errc() && end == text.data() + text.size();
}

int ListLocales() {
  nimbra::TDataEngine engine;
  engine.Initialize("");
  for (const auto& locale : engine.LocaleList()) {
    std::printf("0x%05X  %-4s  %s\n", locale->ID(), plat::Cp1252ToUtf8(locale->ShortName()).c_str(),
                plat::Cp1252ToUtf8(locale->Name()).c_str());
  }
  return 0;
}

int SortWords(nimbra::LCID id, int count, char** words) {
  if (!nimbra::IsValidLocaleID(id)) {
    std::fprintf(stderr, "nimbra-locales: unknown locale 0x%X\n", id);
    return 2;
  }
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) list.push_back(plat::Utf8ToCp1252(words[i]));
  std::stable_sort(list.begin(), list.end(), [id](const std::string& a, const std::string& b) {
    return nimbra::CompareLocaleStrings(id, a.c_str(), b.c_str(), 0, false) < 0;
  });
  for (const auto& word : list) std::printf("%s\n", plat::Cp1252ToUtf8(word).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return ListLocales();
  const std::string_view first = argv[1];
  if (argc == 2 && (first == kHelpOption.Name || first == "-h")) {
    PrintUsage(stdout);
    return 0;
  }
  nimbra::LCID id = 0;
  if (argc >= 3 && first == kSortOption.Name && ParseID(argv[2], id))
    return SortWords(id, argc - 3, argv + 3);
  return Usage();
}
