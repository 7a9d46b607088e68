// The engine's default settings, as the engine object starts with them and as
// the engine instance resets its published settings to them; those of the
// storage settings are storage_defaults.h's.
//
// Texts are engine texts (cp1252 bytes; all of these are ASCII).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/storage_defaults.h"

namespace nimbra {

// Whether the engine runs as a client (in-process or remote sessions) or as a
// database server.
enum TEngineType : uint8_t { etClient = 0, etServer = 1 };

inline constexpr TEngineType kDefaultEngineType = etClient;
inline constexpr std::string_view kDefaultLockFileName = "nimbra.lck";

inline constexpr bool kDefaultTempTablesInDataDirectory = false;
inline constexpr uint8_t kDefaultFilterIndexThreshhold = 1;  // percent

// Table read, write and transaction locks: wait between tries (ms) and tries.
inline constexpr uint16_t kDefaultLockWaitTime = 3;
inline constexpr uint16_t kDefaultLockRetries = 32768;
inline constexpr uint16_t kDefaultMaxReadLockCount = 100;

// Database server.
inline constexpr std::string_view kDefaultServerName = "TARVOSK";
inline constexpr std::string_view kDefaultServerDescription = "NIMBRA Database Server";
inline constexpr std::string_view kDefaultServerMainAddress = "";
inline constexpr int32_t kDefaultServerMainPort = 12005;
inline constexpr int32_t kDefaultServerMainThreadCacheSize = 10;
inline constexpr std::string_view kDefaultServerAdminAddress = "";
inline constexpr int32_t kDefaultServerAdminPort = 12006;
inline constexpr int32_t kDefaultServerAdminThreadCacheSize = 1;
inline constexpr bool kDefaultServerEncryptedOnly = false;
inline constexpr std::string_view kDefaultServerEncryptionPassword = "quimbyfrost";
// In the working folder (no folder part); Linux names are case-sensitive, so
// the lower-case spelling is the one name used everywhere.
inline constexpr std::string_view kDefaultServerConfigFileName = "tarvosk.scf";
inline constexpr std::string_view kDefaultServerConfigPassword = "quimbyfrost";

}  // namespace nimbra
