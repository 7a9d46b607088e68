// The field types' names as stored forms write them ("ftInteger").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/data/db_types.h"

namespace plat {

std::string FieldTypeName(TFieldType type);
// The type of that name (exact spelling); nothing for an unknown name.
std::optional<TFieldType> FieldTypeFromName(std::string_view name);

}  // namespace plat
