// TRecord: one cached record of a data file (TDataFile). Its content is the
// record's RecordLength bytes; the first 25 are the record's own fields:
//   0  1  Status (1 = deleted, on the free-record chain; other = live)
//   1  4  NextFreeNumber when deleted (0 = last of the chain); in memory
//         the cursor keeps the record's own number there (OriginalNumber)
//   5  4  ID (the implicit field "RecordID")
//   9  16 Hash (the implicit field "RecordHash")
// The writers mark the buffer dirty, except SetOriginalNumber, which only
// notes in memory where the record came from.
#pragma once

#include <cstdint>

#include "engine/storage/buffer.h"
#include "engine/storage/md5.h"

namespace nimbra {

inline constexpr uint8_t kRecordDeleted = 1;
inline constexpr int32_t kRecordFixedSize = 25;

class TRecord : public TBuffer {
 public:
  using TBuffer::TBuffer;

  // The record's bytes, deciphered / enciphered when the table is encrypted.
  void Read(const uint8_t* ReadBuffer) override;
  void Write(uint8_t* WriteBuffer) override;

  uint8_t Status() const { return Buffer()[0]; }
  void SetStatus(uint8_t Value);
  // 0 unless the record is deleted.
  int32_t NextFreeNumber() const;
  void SetNextFreeNumber(int32_t Value);
  int32_t OriginalNumber() const;
  void SetOriginalNumber(int32_t Value);
  int32_t ID() const;
  void SetID(int32_t Value);
  TMD5Digest Hash() const;
  void SetHash(const TMD5Digest& Value);
};

}  // namespace nimbra
