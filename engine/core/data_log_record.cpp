/*
 * Converts a log record between its struct and the fixed 416-byte form. Both directions go through
 * one table of offsets, so a field is read from where it was written. Each number is stored byte
 * by byte in little-endian order, so the struct's padding and the machine's byte order have no
 * effect on the result. The overload that takes a pointer checks its input first and then hands a
 * full-size array to the other one.
 */
#include "engine/core/data_log_record.h"

#include <algorithm>

#include "engine/storage/le_bytes.h"

namespace nimbra {

namespace {

// A short string slot takes one length byte plus its capacity. Moving an offset changes the stored
// format, so records written earlier would no longer read back correctly.
enum : size_t {
  kDateTimeOffset = 0,
  kCategoryOffset = 8,
  kEventTypeOffset = 9,
  kTextOffset = 10,
  kServerVersionOffset = 266,
  kClientVersionOffset = 274,
  kClientAddressOffset = 282,
  kClientEncryptedOffset = 343,
  kClientUserOffset = 344,
  kClientRequestOffset = 375,
  kClientRequestNameOffset = 377,
  kClientThreadOffset = 408,
  kClientSessionOffset = 412,
};

// Each check proves that a text slot ends where the next field starts, here 10 + 1 + 255 = 266.
// Changing a capacity without moving the later offsets stops the build.
static_assert(kTextOffset + 1 + kLogTextLength == kServerVersionOffset);
static_assert(kClientAddressOffset + 1 + kLogClientAddressLength == kClientEncryptedOffset);
static_assert(kClientUserOffset + 1 + kLogClientUserLength == kClientRequestOffset);
static_assert(kClientRequestNameOffset + 1 + kLogClientRequestNameLength == kClientThreadOffset);
// The last field closes the record: 412 + 4 = 416.
static_assert(kClientSessionOffset + 4 == kDataLogRecordSize);

}  // namespace

TDataLogRecordBytes EncodeDataLogRecord(const TDataLogRecord& Record) {
  TDataLogRecordBytes bytes{};
  uint8_t* p = bytes.data();
  PutLEDouble(p + kDateTimeOffset, Record.DateTime);
  p[kCategoryOffset] = Record.Category;
  p[kEventTypeOffset] = Record.EventType;
  PutShortString(p + kTextOffset, kLogTextLength, Record.Text);
  // The cast keeps the bit pattern of the scaled integer, and decoding casts it back, so negative
  // values survive as well.
  PutLE64(p + kServerVersionOffset, static_cast<uint64_t>(Record.ServerVersion.Raw()));
  PutLE64(p + kClientVersionOffset, static_cast<uint64_t>(Record.ClientVersion.Raw()));
  PutShortString(p + kClientAddressOffset, kLogClientAddressLength, Record.ClientAddress);
  p[kClientEncryptedOffset] = Record.ClientEncrypted ? 1 : 0;
  PutShortString(p + kClientUserOffset, kLogClientUserLength, Record.ClientUser);
  PutLE16(p + kClientRequestOffset, Record.ClientRequest);
  PutShortString(p + kClientRequestNameOffset, kLogClientRequestNameLength, Record.ClientRequestName);
  PutLEInt32(p + kClientThreadOffset, Record.ClientThread);
  PutLEInt32(p + kClientSessionOffset, Record.ClientSession);
  return bytes;
}

TDataLogRecord DecodeDataLogRecord(const TDataLogRecordBytes& Bytes) {
  const uint8_t* p = Bytes.data();
  TDataLogRecord r;
  r.DateTime = GetLEDouble(p + kDateTimeOffset);
  r.Category = p[kCategoryOffset];
  r.EventType = p[kEventTypeOffset];
  r.Text = GetShortString(p + kTextOffset, kLogTextLength);
  r.ServerVersion = plat::Currency::FromRaw(static_cast<int64_t>(GetLE64(p + kServerVersionOffset)));
  r.ClientVersion = plat::Currency::FromRaw(static_cast<int64_t>(GetLE64(p + kClientVersionOffset)));
  r.ClientAddress = GetShortString(p + kClientAddressOffset, kLogClientAddressLength);
  // Encoding writes only 0 or 1, so a record read with another nonzero byte here does not encode
  // back to identical bytes.
  r.ClientEncrypted = p[kClientEncryptedOffset] != 0;
  r.ClientUser = GetShortString(p + kClientUserOffset, kLogClientUserLength);
  r.ClientRequest = GetLE16(p + kClientRequestOffset);
  r.ClientRequestName = GetShortString(p + kClientRequestNameOffset, kLogClientRequestNameLength);
  r.ClientThread = GetLEInt32(p + kClientThreadOffset);
  r.ClientSession = GetLEInt32(p + kClientSessionOffset);
  return r;
}

bool DecodeDataLogRecord(const uint8_t* Bytes, size_t Size, TDataLogRecord& Record) {
  // Both checks come before the copy, which reads exactly 416 bytes from the caller's buffer.
  if (Bytes == nullptr || Size < kDataLogRecordSize) return false;
  TDataLogRecordBytes copy;
  std::copy(Bytes, Bytes + kDataLogRecordSize, copy.begin());
  Record = DecodeDataLogRecord(copy);
  return true;
}

}  // namespace nimbra
