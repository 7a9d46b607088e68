// TStorageTable: what a table's files (data, index, BLOB; TBufferedFile and
// its kinds, their records, pages and blocks) need of the table they belong
// to. The table above (TDataTable) implements it, so the files never reach
// the session, the database or the password list.
//
// Values the files read at every block (the names, the written-to and
// in-transaction flags) are plain members here, set by the table; what the
// table must look up or do (cipher a unit, find its password, ask the
// session's settings) is a virtual call, made per header, per miss or per
// enciphered unit, never per cached block.
//
// One session, one thread at a time, as the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace nimbra {

class TStorageEngine;

class TStorageTable {
 public:
  TStorageTable(TStorageEngine& Engine, std::string TableName) : FEngine(Engine), FTableName(std::move(TableName)) {}
  TStorageTable(const TStorageTable&) = delete;
  TStorageTable& operator=(const TStorageTable&) = delete;

  // The engine whose files, limits and error raiser the files use.
  TStorageEngine& StorageEngine() const { return FEngine; }

  // ---- Names ------------------------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string Value) { FTableName = std::move(Value); }
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(std::string Value) { FErrorTableName = std::move(Value); }
  // The name errors use: ErrorTableName when set, else TableName.
  const std::string& ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
  // The database's name as errors give it.
  virtual std::string ProperDataDirectoryName() const = 0;

  // ---- State ------------------------------------------------------------------------
  // Inside a transaction nothing of the table reaches a file until the
  // commit: the caches never write on their own.
  bool InTransaction() const { return FInTransaction; }
  // A header was written or stamped since the table was opened.
  bool WrittenTo() const { return FWrittenTo; }
  void SetWrittenTo(bool Value) { FWrittenTo = Value; }

  // ---- The session's settings -------------------------------------------------------
  // A miss takes the table's read lock and gives up when another process
  // changed the table, unless the session detects changes strictly.
  virtual bool StrictChangeDetection() const = 0;
  // Every header and definition write is synced.
  virtual bool ForceBufferFlush() const = 0;

  // ---- Encryption -------------------------------------------------------------------
  // Whole 8-byte blocks of Buffer in place with the table's password; a
  // shorter tail stays plain.
  virtual void Encrypt(uint8_t* Buffer, size_t Size) const = 0;
  virtual void Decrypt(uint8_t* Buffer, size_t Size) const = 0;
  // The password matching a stored digest becomes the table's; without one
  // NIMBRA_NOTSUFFTABLERIGHTS (10498).
  virtual void VerifyDigest(const std::array<uint8_t, 16>& Value) = 0;

 protected:
  ~TStorageTable() = default;
  void SetInTransaction(bool Value) { FInTransaction = Value; }

 private:
  TStorageEngine& FEngine;
  std::string FTableName;
  std::string FErrorTableName;
  bool FInTransaction = false;
  bool FWrittenTo = false;
};

}  // namespace nimbra
