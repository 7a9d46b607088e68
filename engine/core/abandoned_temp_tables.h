// The temporary tables a killed process left in a private directory: a
// session that starts removes them, and only them.
//
// A temporary table is named by TDataDirectory::GetTempDataTableName: digits
// only (thread-id prefix and counter) with the engine's data, index or BLOB
// extension (or their temporary ones). Its owner is gone when no open file
// description holds any of its files (the lock probe on the share-mode byte
// sees every process's holders, this one's included): a live owner keeps
// its temporary tables open from creation to deletion, except for the
// moments between the close of a work table and the start of its copy, so
// a table written to within the last kAbandonedTempTableAge stays too.
//
// A table of a database kept in the private directory and named by digits
// alone looks the same: databases belong elsewhere. Nothing raises: a file
// that cannot be probed or deleted stays.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace nimbra {

class TDataEngine;

inline constexpr std::chrono::minutes kAbandonedTempTableAge{10};

// A temporary table's name: two digits or more, without extension.
bool IsTempTableStem(std::string_view Stem);

// Folder with or without a trailing "/"; the number of tables removed.
int RemoveAbandonedTempTables(const TDataEngine& Engine, const std::string& Folder);

}  // namespace nimbra
