// The engine's stored field data type codes and the sub-types that change
// their meaning. The codes are stored in table headers and sent on the wire.
#pragma once

#include <cstdint>

namespace nimbra {

inline constexpr uint8_t kTypeString = 1;     // zero-terminated text, Length + 1 bytes
inline constexpr uint8_t kTypeDate = 2;       // 32-bit day number
inline constexpr uint8_t kTypeBlob = 3;       // 8 bytes: first block and signature
inline constexpr uint8_t kTypeBoolean = 4;    // 2 bytes
inline constexpr uint8_t kTypeSmallInt = 5;   // 16-bit signed
inline constexpr uint8_t kTypeInteger = 6;    // 32-bit signed
inline constexpr uint8_t kTypeFloat = 7;      // IEEE double
inline constexpr uint8_t kTypeBCD = 8;        // 34-byte TBcd
inline constexpr uint8_t kTypeBytes = 9;      // fixed length
inline constexpr uint8_t kTypeTime = 10;      // 32-bit milliseconds since midnight
inline constexpr uint8_t kTypeTimeStamp = 11; // double milliseconds
inline constexpr uint8_t kTypeWord = 12;      // 16-bit unsigned
inline constexpr uint8_t kTypeVarBytes = 15;
inline constexpr uint8_t kTypeLargeInt = 18;  // 64-bit signed
inline constexpr uint8_t kTypeMax = 18;

inline constexpr uint8_t kSubTypeMoney = 21;      // float
inline constexpr uint8_t kSubTypeMemo = 22;       // BLOB
inline constexpr uint8_t kSubTypeGraphic = 26;    // BLOB
inline constexpr uint8_t kSubTypeAutoInc = 29;    // integer
inline constexpr uint8_t kSubTypeFixedChar = 31;  // string: CHAR
inline constexpr uint8_t kSubTypeWideChar = 32;   // string: 2-byte characters
inline constexpr uint8_t kSubTypeGuid = 50;       // string: GUID text
inline constexpr uint8_t kSubTypeRecordHash = 100;  // bytes: the implicit record hash

}  // namespace nimbra
