#include "engine/core/data_table.h"

#include <utility>

#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"

namespace nimbra {

TDataTable::TDataTable(TDataEngine& Engine, std::string TableName, std::string DataDirectoryName)
    : FDataEngine(Engine),
      FTableName(std::move(TableName)),
      FDataDirectoryName(std::move(DataDirectoryName)),
      FDataPassword(Engine, nullptr) {
  FDataFile = std::make_unique<TDataFile>(*this);
  FIndexFile = std::make_unique<TIndexFile>(*this, *FDataFile);
  FBlobFile = std::make_unique<TBlobFile>(*this, *FDataFile);
}

TDataTable::~TDataTable() {
  FBlobFile.reset();
  FIndexFile.reset();
  FDataFile.reset();
}

bool TDataTable::ReadLockTable() { return false; }

void TDataTable::VerifyDigest(const std::array<uint8_t, 16>& Digest) {
  if (FDataPassword.HasCipher() && FDataPassword.CompareDigest(Digest)) return;
  FDataEngine.RaiseError(NIMBRA_NOTSUFFTABLERIGHTS,
                         {.DatabaseName = FDataDirectoryName, .TableName = ProperTableName()});
}

}  // namespace nimbra
