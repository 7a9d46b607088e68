/*
 * Maps field types to names and back through one table indexed by the enum value, so the table
 * must keep the enum's order.
 */
#include "platform/data/field_type_names.h"

#include <array>

namespace plat {
namespace {

// The length follows from ftTimeStamp: an entry too many does not compile, one too few leaves a
// null pointer at the end.
constexpr std::array<const char*, ftTimeStamp + 1> kNames = {
    "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",   "ftWord",       "ftBoolean",  "ftFloat",
    "ftCurrency",   "ftBCD",        "ftDate",     "ftTime",      "ftDateTime",   "ftBytes",    "ftVarBytes",
    "ftAutoInc",    "ftBlob",       "ftMemo",     "ftGraphic",   "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor",    "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",      "ftArray",
    "ftReference",  "ftDataSet",    "ftOraBlob",  "ftOraClob",   "ftVariant",    "ftInterface", "ftIDispatch",
    "ftGuid",       "ftTimeStamp"};

}  // namespace

std::string FieldTypeName(TFieldType type) {
  // A value past the table gets its number, such as ft99.
  return type < kNames.size() ? kNames[type] : "ft" + std::to_string(static_cast<int>(type));
}

std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) return static_cast<TFieldType>(i);
  }
  return std::nullopt;
}

}  // namespace plat
