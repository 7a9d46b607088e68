// The English texts of the datasets' own checks.
#pragma once

namespace nimbra::dataset_texts {

inline constexpr const char kErrorCreatingHandle[] = "Error creating table handle";
inline constexpr const char kNotEditing[] = "Dataset is not in edit or insert mode";
inline constexpr const char kFieldNotInIndex[] = "Field '%s' is not in the current index";
inline constexpr const char kFieldCannotBeModified[] = "Field '%s' cannot be modified";
inline constexpr const char kNoLocateFields[] = "No fields specified for locate";
inline constexpr const char kTooManyLocateFields[] = "Too many fields for locate";
inline constexpr const char kBlobLocateField[] = "Blob field '%s' not allowed in locate or lookup";
inline constexpr const char kTooFewLocateValues[] = "Too few values for locate";
inline constexpr const char kTooManyTransferFields[] = "Too many fields for import or export";
inline constexpr const char kOpenDatabase[] = "Cannot perform this operation on an open database";
inline constexpr const char kMissingTableName[] = "Missing table name";
inline constexpr const char kDesignTableWithoutFields[] =
    "You must define at least one field before you can open an in-memory table at design-time";
inline constexpr const char kFieldIndexOutOfRange[] = "Field index out of range";
inline constexpr const char kCannotAccessIndexField[] = "Cannot access index field '%s'";
inline constexpr const char kNoIndexFields[] = "No fields defined for the current index";
inline constexpr const char kOnePrimaryIndex[] = "Only one primary index allowed per table";
inline constexpr const char kIncompatibleTables[] = "Source and destination tables are incompatible";
inline constexpr const char kCircularDataLink[] = "Circular data links are not allowed";

}  // namespace nimbra::dataset_texts
