// The pure rules of the template list: the shown text of a template cell
// and the statement that lists the templates of a folder.
//
// Cell texts: a price whose text is "-1" and a radius whose text is "0"
// show nothing; the ordinal columns show their list's entry, and an ordinal
// the list does not hold (an end date of 15 included) shows nothing; the
// check-box columns show "Ja" or "Nein", a NULL showing "Nein". Other
// columns show their text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hammerlook {

// `field` is the column's field name; `raw` its text, nullopt for NULL.
std::string TemplateCellText(std::string_view field, const std::optional<std::string>& raw);

// The folder filter. "Alle" lists every template; "Ohne Kategorie" the rows
// whose folder is NULL or "-1"; a folder its own rows and its subfolders'
// (`folder_ids`: the folder first, then its descendants depth first). Every
// "'" inside an id is doubled, so an id can never end its literal.
enum class TemplateFolderKind { All, WithoutFolder, Folder };
std::string TemplatesFilterStatement(TemplateFolderKind kind, const std::vector<std::string>& folder_ids = {});

// A text as one SQL string literal: quoted, with every "'" doubled.
std::string SqlQuoted(std::string_view text);

}  // namespace hammerlook
