// TDataLogRecord: one entry of a database server's log. The server writes
// and reads these records, passes them to the host's log hooks and keeps them
// in its log; the engine object only copies one whole or fills it with zero
// bytes. Texts are cp1252 bytes.
//
// Format (416 bytes, little-endian, no padding):
//   offset size field
//        0    8 DateTime           date-time (IEEE double, days since 1899-12-30)
//        8    1 Category
//        9    1 EventType
//       10  256 Text               short string: length byte, 255 bytes
//      266    8 ServerVersion      currency (int64 scaled by 10,000)
//      274    8 ClientVersion      currency
//      282   61 ClientAddress      short string of 60
//      343    1 ClientEncrypted    0 false, anything else true
//      344   31 ClientUser         short string of 30
//      375    2 ClientRequest      request code
//      377   31 ClientRequestName  short string of 30
//      408    4 ClientThread
//      412    4 ClientSession
//
// Writing cuts a text to its capacity and zeroes the bytes after it.
// Reading never looks past the 416 bytes: a length byte above its slot's
// capacity (damaged bytes) reads as the capacity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/currency.h"

namespace nimbra {

inline constexpr size_t kDataLogRecordSize = 416;
inline constexpr size_t kLogTextLength = 255;
inline constexpr size_t kLogClientAddressLength = 60;
inline constexpr size_t kLogClientUserLength = 30;
inline constexpr size_t kLogClientRequestNameLength = 30;

enum TLogCategory : uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };

enum TLogEventType : uint8_t {
  leNone = 0,
  leServerStart = 1,
  leServerStop = 2,
  leConnect = 3,
  leReconnect = 4,
  leDisconnect = 5,
  leLogin = 6,
  leLogout = 7,
  leDeadSession = 8,
  leNoSession = 9,
  leAddressBlock = 10,
  leMaxConnect = 11,
  leInvalidLogin = 12,
  leLoginDenied = 13,
  leConfiguration = 14,
  leScheduledEvent = 15,
  leEncryptionMismatch = 16,
  leVersionMismatch = 17,
};

using TDataLogRecordBytes = std::array<uint8_t, kDataLogRecordSize>;

struct TDataLogRecord {
  double DateTime = 0;
  uint8_t Category = 0;
  uint8_t EventType = 0;
  std::string Text;
  plat::Currency ServerVersion;
  plat::Currency ClientVersion;
  std::string ClientAddress;
  bool ClientEncrypted = false;
  std::string ClientUser;
  uint16_t ClientRequest = 0;
  std::string ClientRequestName;
  int32_t ClientThread = 0;
  int32_t ClientSession = 0;

  bool operator==(const TDataLogRecord&) const = default;
};

TDataLogRecordBytes EncodeDataLogRecord(const TDataLogRecord& Record);
TDataLogRecord DecodeDataLogRecord(const TDataLogRecordBytes& Bytes);
// False (Record untouched) when Size is below 416; bytes after the record
// are ignored.
bool DecodeDataLogRecord(const uint8_t* Bytes, size_t Size, TDataLogRecord& Record);

}  // namespace nimbra
