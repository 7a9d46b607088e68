// The server configuration file, three generations.
//
//   offset size field
//   0      8    version: signed 64-bit, the version times 10,000 (44400)
//   8      rest body
//
// From 4.00 the body is protected: the plain body compressed (one zlib
// stream at level 9 through the engine's Compress) and then enciphered in
// place under the configuration cipher (whole 8-byte blocks CBC from a zero
// chaining value; a tail shorter than 8 bytes stays plain). The plain body,
// current format:
//   count, authorized patterns (strings); count, blocked patterns;
//   DenyLogins 1; MaxConnections 2; Timeout 2; DeadSessionInterval 2;
//   DeadSessionExpires 2; MaxDeadSessions 2; TemporaryDirectory string;
//   count, per user name string + user record; count, per database name +
//   record; count, per procedure name + record (only above 4.04); count, per
//   event name + record. Records: config_items.h. Then, only when a limit
//   differs from its default (so that a file of default limits is the
//   format earlier engines read), the limits record (TConfigLimits):
//     offset size field
//     0      4    size of the fields that follow (at least 12; a longer
//                 record's further fields are skipped)
//     4      2    DeadSessionLockGrace, seconds
//     6      2    MaxSessionlessPerAddress
//     8      2    SessionlessTimeout, seconds
//     10     2    LoginFailureDelay, milliseconds
//     12     2    MaxLoginFailureDelay, milliseconds
//     14     2    MaxStatementMemory, MiB
// Below 4.00 the body is plain, with scrambled short strings (a length byte,
// then the characters through ScrambleBuffer with kOldConfigScrambleKey and
// kOldConfigScrambleSeed): the two pattern lists, DenyLogins, the five
// 16-bit settings, the temporary directory, the users (name, full name,
// password, description, administrator 1), the databases (name, path, entry
// count 4, per entry name and rights 1). No procedures and no events.
//
// Decoding is bounded: a file above kMaxConfigFileBytes, a body inflating
// beyond kMaxConfigBodyBytes, a bad count or length, or trailing garbage in
// the plain body raise EConfigDamaged or the engine's decompression error.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/server/config_items.h"

namespace nimbra {

inline constexpr size_t kMaxConfigFileBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxConfigBodyBytes = 16 * 1024 * 1024;
// The oldest format's scramble pair; the format leaves them to this engine.
inline constexpr uint8_t kOldConfigScrambleKey = 0x5A;
inline constexpr uint8_t kOldConfigScrambleSeed = 0xC3;
inline constexpr size_t kConfigVersionBytes = 8;
inline constexpr size_t kConfigLimitsRecordBytes = 2 * kConfigLimitFields.size();
static_assert(kConfigLimitsRecordBytes == 12);

// The plain body of the current format.
std::vector<uint8_t> WritePlainConfigBody(const TConfigState& State);
// The whole file: version 44400, then the protected body.
std::vector<uint8_t> EncodeConfigFile(const TConfigState& State, const TEngineHooks& Hooks, TCryptoState& Cipher);
// Any generation; Version receives the file's version.
TConfigState DecodeConfigFile(const std::vector<uint8_t>& File, const TEngineHooks& Hooks, TCryptoState& Cipher,
                              int64_t* Version = nullptr);

}  // namespace nimbra
