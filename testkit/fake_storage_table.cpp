/*
 * Builds the fake table and refuses a stored digest with an engine error that carries its database
 * and table names.
 */
#include "testkit/fake_storage_table.h"

#include <utility>

#include "engine/storage/error_codes.h"
#include "engine/storage/storage_engine.h"

namespace testkit {

FakeStorageTable::FakeStorageTable(nimbra::TStorageEngine& Engine, std::string TableName, std::string DatabaseName)
    : TStorageTable(Engine, std::move(TableName)), database_name_(std::move(DatabaseName)) {}

// The digest is not looked at: any value is refused, and control never returns to the caller.
void FakeStorageTable::VerifyDigest(const std::array<uint8_t, 16>&) {
  StorageEngine().RaiseError(nimbra::NIMBRA_NOTSUFFTABLERIGHTS,
                             {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()});
}

}  // namespace testkit
