// TDataTable: one open table of one session, shared by that session's
// cursors; owner of the table's data, index and BLOB files and their caches.
//
// So far it carries what the block cache asks of its table: names for
// errors, the open mode, the transaction and written-to flags, the session's
// change-detection and flush settings, and the table read lock. The lock
// needs the database's lock file; a table without a lock-file entry takes no
// lock, so ReadLockTable returns false (no changes detected).
//
// An encrypted table's files are enciphered with the table's password
// (DataPassword): each unit (a record, a block, a page, a header or
// definition area) one CBC message from the zero chaining value. For now
// VerifyDigest accepts only the table's own password; the session's
// password list comes with the sessions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/data_password.h"

namespace nimbra {

class TDataEngine;

class TDataTable {
 public:
  TDataTable(TDataEngine& Engine, std::string TableName, std::string DataDirectoryName);
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;
  virtual ~TDataTable();

  TDataEngine& DataEngine() const { return FDataEngine; }
  const std::string& TableName() const { return FTableName; }
  // The name errors use.
  const std::string& ProperTableName() const { return FTableName; }
  const std::string& ProperDataDirectoryName() const { return FDataDirectoryName; }

  // Set by the table's open.
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  void SetMarkedReadOnly(bool Value) { FMarkedReadOnly = Value; }

  bool InTransaction() const { return FInTransaction; }
  bool WrittenTo() const { return FWrittenTo; }
  void SetWrittenTo(bool Value) { FWrittenTo = Value; }
  // Local tables only, so far.
  bool IsRemote() const { return false; }

  // The session's settings; their defaults while the table has no session.
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  bool ForceBufferFlush() const { return FForceBufferFlush; }

  TDataPassword& DataPassword() { return FDataPassword; }
  const TDataPassword& DataPassword() const { return FDataPassword; }
  // Whole 8-byte blocks of Buffer in place; a shorter tail stays plain.
  void Encrypt(uint8_t* Buffer, size_t Size) const { FDataPassword.Encrypt(Buffer, Size); }
  void Decrypt(uint8_t* Buffer, size_t Size) const { FDataPassword.Decrypt(Buffer, Size); }
  // The stored digest of an encrypted file must be the table password's:
  // 10498 naming the table and database otherwise.
  void VerifyDigest(const std::array<uint8_t, 16>& Digest);

  // The table read lock; true when it was taken now and another process
  // changed the table. False without a lock-file entry.
  virtual bool ReadLockTable();

  // Tests only, until sessions and transactions exist.
  void SetInTransactionForTest(bool Value) { FInTransaction = Value; }
  void SetSessionSettingsForTest(bool StrictChangeDetection, bool ForceBufferFlush) {
    FStrictChangeDetection = StrictChangeDetection;
    FForceBufferFlush = ForceBufferFlush;
  }

 private:
  TDataEngine& FDataEngine;
  std::string FTableName;
  std::string FDataDirectoryName;
  bool FExclusive = false;
  bool FMarkedReadOnly = false;
  bool FInTransaction = false;
  bool FWrittenTo = false;
  bool FStrictChangeDetection = false;
  bool FForceBufferFlush = false;
  TDataPassword FDataPassword;
};

}  // namespace nimbra
