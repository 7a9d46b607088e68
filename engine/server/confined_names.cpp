/*
 * Decides whether a file name sent by a client may be used inside a folder, and builds its path. A
 * caller first gathers the refused endings and names, then passes them along with each name;
 * nothing is kept between calls. The trimmed name is both what is compared and what is joined, so
 * surrounding blanks cannot hide a refused one.
 */
#include "engine/server/confined_names.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"

namespace nimbra {

bool IsPlainName(std::string_view Name) {
  const std::string trimmed = TrimBlanks(Name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return false;
  // The NUL is sought in the name as sent, before trimming; it would cut the path short in a
  // system call.
  return trimmed.find_first_of("/\\:") == std::string::npos && Name.find('\0') == std::string_view::npos;
}

TConfinementRules ConfinementRulesOf(const TDataEngine& Engine, std::string_view ConfigFileName) {
  TConfinementRules rules;
  for (const std::string* extension :
       {&Engine.DataExtension(), &Engine.IndexExtension(), &Engine.BlobExtension(), &Engine.DataTempExtension(),
        &Engine.IndexTempExtension(), &Engine.BlobTempExtension(), &Engine.DataUpgradeExtension(),
        &Engine.IndexUpgradeExtension(), &Engine.BlobUpgradeExtension(), &Engine.DataBackupExtension(),
        &Engine.IndexBackupExtension(), &Engine.BlobBackupExtension()}) {
    rules.RefusedExtensions.push_back(*extension);
  }
  rules.RefusedNames.push_back(Engine.LockFileName());
  if (!ConfigFileName.empty()) {
    // Without a "/" the search gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string converted = ConvertPathDelimiters(ConfigFileName);
    rules.RefusedNames.push_back(converted.substr(converted.find_last_of('/') + 1));
  }
  return rules;
}

namespace {

bool EndsWithIgnoringCase(std::string_view Text, std::string_view Tail) {
  // An empty tail matches nothing, or it would refuse every name; the size check keeps the
  // subtraction from wrapping.
  return !Tail.empty() && Text.size() >= Tail.size() &&
         SameTextIgnoreCase(Text.substr(Text.size() - Tail.size()), Tail);
}

}  // namespace

std::string ConfinedFilePath(std::string_view Directory, std::string_view Name, const TConfinementRules& Rules) {
  if (!IsPlainName(Name)) return {};
  const std::string trimmed = TrimBlanks(Name);
  const auto refused_extension = [&](const std::string& Extension) { return EndsWithIgnoringCase(trimmed, Extension); };
  const auto refused_name = [&](const std::string& File) { return SameTextIgnoreCase(trimmed, File); };
  if (std::any_of(Rules.RefusedExtensions.begin(), Rules.RefusedExtensions.end(), refused_extension) ||
      std::any_of(Rules.RefusedNames.begin(), Rules.RefusedNames.end(), refused_name)) {
    return {};
  }
  return AddTrailingBackslash(Directory) + trimmed;
}

}  // namespace nimbra
