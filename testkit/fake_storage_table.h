// A table for the storage suites' files, with no database, session or
// password: the names its errors give, the session's settings and the
// transaction flag as the test sets them. Without a password the files'
// units stay plain, and a stored digest is refused with
// NIMBRA_NOTSUFFTABLERIGHTS (10498), as by a table whose session holds no
// password and whose callback gives up.
//
//   testkit::FakeStorageTable table(engine, "Moebel");
//   table.SetInTransaction(true);   // the caches hold their changes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/storage_table.h"

namespace nimbra {
class TStorageEngine;
}

namespace testkit {

class FakeStorageTable final : public nimbra::TStorageTable {
 public:
  // DatabaseName: the database name its errors give ("Lager", as a test
  // database's).
  FakeStorageTable(nimbra::TStorageEngine& Engine, std::string TableName, std::string DatabaseName = "Lager");

  std::string ProperDataDirectoryName() const override { return database_name_; }
  bool StrictChangeDetection() const override { return strict_change_detection_; }
  bool ForceBufferFlush() const override { return force_buffer_flush_; }
  void Encrypt(uint8_t*, size_t) const override {}
  void Decrypt(uint8_t*, size_t) const override {}
  [[noreturn]] void VerifyDigest(const std::array<uint8_t, 16>& Value) override;

  void SetStrictChangeDetection(bool Value) { strict_change_detection_ = Value; }
  void SetForceBufferFlush(bool Value) { force_buffer_flush_ = Value; }
  using TStorageTable::SetInTransaction;

 private:
  std::string database_name_;
  bool strict_change_detection_ = false;
  bool force_buffer_flush_ = false;
};

}  // namespace testkit
