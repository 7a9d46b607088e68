/*
 * Splits, trims and joins paths purely as text, without asking the file system whether anything
 * exists. The extension routines share one search for the dot, while those that add or remove
 * delimiters trim blanks first and then look at the ends. The stripping helpers return views into
 * their argument, so that text must outlive the view; the public routines that yield text copy it
 * into a new string.
 */
#include "engine/util/paths.h"

#include "engine/util/locale_compare.h"

namespace nimbra {
namespace {

size_t LastDelimiter(std::string_view s) { return s.find_last_of("/\\"); }

// Position of the extension's "." or npos.
size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const size_t delimiter = LastDelimiter(name);
  // A dot before the last delimiter belongs to a directory: in "a.b/orders" the dot is at 1 and
  // the delimiter at 3, so there is no extension.
  if (delimiter != std::string_view::npos && delimiter > dot) return std::string_view::npos;
  return dot;
}

// Stops at one character, so "//" shrinks to "/" and the root survives; StripLeading has no such
// limit and can return an empty view.
std::string_view StripTrailing(std::string_view s) {
  while (s.size() > 1 && IsPathDelimiter(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view StripLeading(std::string_view s) {
  while (!s.empty() && IsPathDelimiter(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

// The casts keep bytes above 127, such as those of UTF-8 letters, from comparing as negative and
// being trimmed where char is signed.
std::string TrimBlanks(std::string_view Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
  return std::string(Text);
}

std::string ConvertPathDelimiters(std::string_view Path) {
  std::string s(Path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string ExtractFileExtension(std::string_view FileName) {
  const size_t dot = ExtensionStart(FileName);
  return dot == std::string_view::npos ? std::string() : std::string(FileName.substr(dot));
}

std::string RemoveFileExt(std::string_view FileName, std::string_view Ext) {
  const size_t dot = ExtensionStart(FileName);
  if (dot == std::string_view::npos) return std::string(FileName);
  if (!Ext.empty() && !SameTextIgnoreCase(FileName.substr(dot), Ext)) return std::string(FileName);
  return std::string(FileName.substr(0, dot));
}

std::string AddFileExt(std::string_view FileName, std::string_view OldExt, std::string_view NewExt) {
  const std::string name = TrimBlanks(FileName);
  const std::string ext = ExtractFileExtension(name);
  // With " orders.DAT ", ".dat" and ".idx", the trimmed name has 10 characters; dropping the 4 of
  // ".DAT" leaves "orders", giving "orders.idx".
  if (SameTextIgnoreCase(ext, OldExt)) return name.substr(0, name.size() - ext.size()) + std::string(NewExt);
  return name + std::string(NewExt);
}

std::string AddTrailingBackslash(std::string_view Path) {
  std::string s = TrimBlanks(Path);
  if (!s.empty() && !IsPathDelimiter(s.back())) s += '/';
  return s;
}

std::string RemoveTrailingBackslash(std::string_view Path) {
  std::string s = TrimBlanks(Path);
  if (s.size() > 1 && IsPathDelimiter(s.back())) s.pop_back();
  return s;
}

std::string RemoveLeadingBackslash(std::string_view Path) {
  std::string s = TrimBlanks(Path);
  if (!s.empty() && IsPathDelimiter(s.front())) s.erase(0, 1);
  return s;
}

std::string RemoveTrailingBackslashes(std::string_view Path) {
  // The trimmed temporary lives until the end of this full expression, so the view is copied
  // before its text goes away.
  return std::string(StripTrailing(TrimBlanks(Path)));
}

std::string RemoveLeadingBackslashes(std::string_view Path) {
  return std::string(StripLeading(TrimBlanks(Path)));
}

std::string StripBackslashes(std::string_view Path) {
  const std::string s = TrimBlanks(Path);
  std::string_view v = StripLeading(s);
  while (!v.empty() && IsPathDelimiter(v.back())) v.remove_suffix(1);
  return std::string(v);
}

bool ContainsPath(std::string_view Name) {
  return Name.find_first_of("/\\:") != std::string_view::npos;
}

bool IsMemoryDatabase(std::string_view Name) {
  return SameTextIgnoreCase(StripBackslashes(Name), "Memory");
}

std::string ExtractTableName(std::string_view FileName, std::string_view Ext) {
  const size_t delimiter = LastDelimiter(FileName);
  // The directory is cut off first: "/db/Orders.dat" has its last delimiter at 3, so the name
  // starts at 4. A path ending in a delimiter gives an empty name.
  const std::string_view name =
      delimiter == std::string_view::npos ? FileName : FileName.substr(delimiter + 1);
  return RemoveFileExt(name, Ext);
}

}  // namespace nimbra
