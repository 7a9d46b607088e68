// What the provider routines read from SQL text: the one table a statement
// works on and the order its ORDER BY asks for.
//
// Both read the text token by token (comments, quoted literals and quoted
// names are skipped whole), so a keyword inside a literal or a comment never
// counts. Names may be quoted with double quotes or square brackets; the
// result carries them unquoted.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/data/field_defs.h"

namespace plat {

class TDataSet;

// The table of "SELECT ... FROM t [alias] [WHERE ...]", "INSERT INTO t",
// "UPDATE t", "DELETE FROM t"; empty when the statement reads more than one
// table (a comma or JOIN after the first) or names none.
std::string GetTableNameFromSQL(std::string_view sql);

// The order of the statement's last ORDER BY as an index definition: its
// fields "a;b", DESC ones also in DescFields (ixDescending when all are).
// Column numbers (ORDER BY 2) name the dataset's field at that position.
// nullptr without ORDER BY, for an expression, or when a dataset is given
// and an ordering field is not one of its fields.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, const TDataSet* dataset = nullptr);

}  // namespace plat
