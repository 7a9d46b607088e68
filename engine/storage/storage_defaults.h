// The defaults of the engine's storage settings: the file signature, the
// file-size mode, the table file extensions and the block cache limits, as
// the engine object starts with them and as the engine instance resets its
// published settings to them (engine_defaults.h holds the others).
//
// Texts are engine texts (cp1252 bytes; all of these are ASCII).
#pragma once

#include <cstdint>
#include <string_view>

namespace nimbra {

inline constexpr std::string_view kDefaultEngineSignature = "NIMBRA_SIG";
inline constexpr bool kDefaultLargeFileSupport = false;

// Table file extensions.
inline constexpr std::string_view kDefaultDataExtension = ".dat";
inline constexpr std::string_view kDefaultIndexExtension = ".idx";
inline constexpr std::string_view kDefaultBlobExtension = ".blb";
// Copies kept by repair, optimise and alter.
inline constexpr std::string_view kDefaultDataBackupExtension = ".dbk";
inline constexpr std::string_view kDefaultIndexBackupExtension = ".ibk";
inline constexpr std::string_view kDefaultBlobBackupExtension = ".bbk";
// Copies kept by an upgrade.
inline constexpr std::string_view kDefaultDataUpgradeExtension = ".dup";
inline constexpr std::string_view kDefaultIndexUpgradeExtension = ".iup";
inline constexpr std::string_view kDefaultBlobUpgradeExtension = ".bup";
// Temporary tables.
inline constexpr std::string_view kDefaultDataTempExtension = ".dat";
inline constexpr std::string_view kDefaultIndexTempExtension = ".idx";
inline constexpr std::string_view kDefaultBlobTempExtension = ".blb";

// Block cache limits: buffer size in bytes and number of buffers.
inline constexpr int32_t kDefaultMaxDataBufferSize = 32768;
inline constexpr int32_t kDefaultMaxDataBufferCount = 8192;
inline constexpr int32_t kDefaultMaxIndexBufferSize = 65536;
inline constexpr int32_t kDefaultMaxIndexBufferCount = 8192;
inline constexpr int32_t kDefaultMaxBlobBufferSize = 32768;
inline constexpr int32_t kDefaultMaxBlobBufferCount = 8192;

}  // namespace nimbra
