#include "engine/core/data_table.h"

#include <utility>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"

namespace nimbra {

TDataTable::TDataTable(TDataEngine& Engine, std::string TableName, std::string DataDirectoryName)
    : FDataEngine(Engine),
      FTableName(std::move(TableName)),
      FDataDirectoryName(std::move(DataDirectoryName)),
      FDataPassword(Engine, nullptr) {}

TDataTable::~TDataTable() = default;

bool TDataTable::ReadLockTable() { return false; }

void TDataTable::VerifyDigest(const std::array<uint8_t, 16>& Digest) {
  if (FDataPassword.HasCipher() && FDataPassword.CompareDigest(Digest)) return;
  FDataEngine.RaiseError(NIMBRA_NOTSUFFTABLERIGHTS,
                         {.DatabaseName = FDataDirectoryName, .TableName = ProperTableName()});
}

}  // namespace nimbra
