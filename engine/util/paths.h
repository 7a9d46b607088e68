// Path and file-name routines.
//
// "/" is the path delimiter; "\" is accepted everywhere as well, since stored
// texts and user input may hold Windows paths. The routine names keep the
// engine's historical "Backslash" wording; they handle both delimiters.
// Unless noted, a routine first trims blanks (and control characters) at both
// ends. Removing a trailing delimiter never turns the root "/" into "".
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

constexpr std::string_view PathDelimiter() { return "/"; }
constexpr std::string_view AltPathDelimiter() { return "\\"; }
constexpr std::string_view DriveDelimiter() { return ":"; }
constexpr std::string_view ExtDelimiter() { return "."; }

inline bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

// Every "\" turned into "/". No trimming.
std::string ConvertPathDelimiters(std::string_view Path);

// FileName without its extension: the text from the last "." on, when that
// "." lies after the last delimiter. With a non-empty Ext (given with its
// "."), only an extension equal to Ext (case ignored) is removed. No trimming.
std::string RemoveFileExt(std::string_view FileName, std::string_view Ext);

// The extension of FileName with its "." (empty when it has none). No trimming.
std::string ExtractFileExtension(std::string_view FileName);

// When FileName's extension equals OldExt (case ignored) it is replaced by
// NewExt, otherwise NewExt is appended.
std::string AddFileExt(std::string_view FileName, std::string_view OldExt, std::string_view NewExt);

// "/" appended unless Path is empty or already ends in a delimiter.
std::string AddTrailingBackslash(std::string_view Path);
// One delimiter removed from the end / the start.
std::string RemoveTrailingBackslash(std::string_view Path);
std::string RemoveLeadingBackslash(std::string_view Path);
// All delimiters removed from the end / the start / both ends.
std::string RemoveTrailingBackslashes(std::string_view Path);
std::string RemoveLeadingBackslashes(std::string_view Path);
std::string StripBackslashes(std::string_view Path);

// True when Name holds "/", "\" or ":": a directory rather than a plain
// database name. No trimming.
bool ContainsPath(std::string_view Name);

// True when Name without surrounding blanks and delimiters is "Memory", case
// ignored: the in-memory database.
bool IsMemoryDatabase(std::string_view Name);

// The file-name part of FileName with the extension Ext removed. No trimming.
std::string ExtractTableName(std::string_view FileName, std::string_view Ext);

// Blanks and control characters removed at both ends.
std::string TrimBlanks(std::string_view Text);

}  // namespace nimbra
