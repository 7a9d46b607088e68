// The framework's mapping from a field type to the Variant tag its values
// take: what a parameter's value becomes when its type changes at design
// time.
#pragma once

#include <optional>

#include "platform/data/db_types.h"
#include "platform/rtl/variant.h"

namespace plat {

// Nothing for the types without a value of their own (ftUnknown, the
// cursor, object and interface kinds, ftTimeStamp and later ones).
std::optional<VarType> FieldTypeVarType(TFieldType type);

// The value converted to the tag of the type; nothing when the type has no
// tag or the value does not convert. Empty and Null stay as they are.
std::optional<Variant> ValueAsFieldType(const Variant& value, TFieldType type);

}  // namespace plat
