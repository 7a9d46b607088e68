#include "engine/core/data_table.h"

#include <utility>

namespace nimbra {

TDataTable::TDataTable(TDataEngine& Engine, std::string TableName, std::string DataDirectoryName)
    : FDataEngine(Engine), FTableName(std::move(TableName)), FDataDirectoryName(std::move(DataDirectoryName)) {}

TDataTable::~TDataTable() = default;

bool TDataTable::ReadLockTable() { return false; }

}  // namespace nimbra
