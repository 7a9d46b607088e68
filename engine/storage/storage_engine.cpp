#include "engine/storage/storage_engine.h"

#include <iterator>
#include <mutex>
#include <optional>

#include "engine/storage/base_file.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/error_table.h"
#include "engine/util/os_error_map.h"
#include "engine/util/os_file.h"

namespace nimbra {
namespace {

// The operating-system and socket numbers of this thread's failed operation,
// waiting for the RaiseError that reports it. Per thread, so they never reach
// another thread's error.
thread_local int32_t tPendingOSErrorNumber = 0;
thread_local int32_t tPendingSocketErrorNumber = 0;

// Lock-map regions (see SetLimitsAndLockMap).
constexpr int64_t kNormalTopByte = 0xFFFFFFFF;
constexpr int64_t kLargeFileTopByte = 0x7FFFFFFFFFFFFFFF;
constexpr int64_t kNormalMaximumFileSize = 4000000000;
constexpr int64_t kLargeFileMaximumFileSize = 128000000000;
constexpr int32_t kNormalMaximumNumRecords = 200000000;
constexpr int32_t kLargeFileMaximumNumRecords = 1000000000;
constexpr int64_t kFileLockRange = 0xFFFF;
constexpr int64_t kTransLockRange = 0x1000;
constexpr int64_t kReadWriteLockRange = 0xFFFF;
constexpr int64_t kSemaphoreLockRange = 1024;

}  // namespace

TStorageEngine::TStorageEngine() { SetSignature(kDefaultEngineSignature); }

TStorageEngine::~TStorageEngine() = default;

// The exception is built complete under the error section and thrown after
// the section is left: no lock is held while the stack unwinds, where a
// handler that raises again would otherwise deadlock.
void TStorageEngine::RaiseError(uint16_t ErrorCode, const TErrorDetails& Details) {
  std::optional<ENIMBRAEngineError> error;
  {
    std::lock_guard guard(FErrorSection);
    FLastError = TErrorRecord{};
    FLastError.ErrorNumber = ErrorCode;
    FLastError.OSErrorNumber = tPendingOSErrorNumber;
    FLastError.SocketErrorNumber = tPendingSocketErrorNumber;
    FLastError.Details = Details;
    tPendingOSErrorNumber = 0;
    tPendingSocketErrorNumber = 0;
    error.emplace(ErrorCode, FLastError);
  }
  throw *error;
}

uint16_t TStorageEngine::OSError() {
  const int os_error = LastOSError();
  tPendingOSErrorNumber = os_error;
  return OSErrorToEngineError(os_error);
}

void TStorageEngine::SetSocketErrorNumber(int32_t Number) { tPendingSocketErrorNumber = Number; }

std::string TStorageEngine::GetErrorString(uint16_t ErrorCode) const {
  return FormatErrorText(ErrorCode, LastError());
}

TErrorRecord TStorageEngine::LastError() const {
  std::lock_guard guard(FErrorSection);
  return FLastError;
}

// The last-error record is the engine's one mutable part a compression
// failure touches.
void TStorageEngine::Compress(const uint8_t* InBuffer, size_t InBytes, int Level, TZlibStreams& Streams,
                              std::vector<uint8_t>& Out) const {
  if (!Streams.Deflate(InBuffer, InBytes, Level, Out)) const_cast<TStorageEngine*>(this)->RaiseError(NIMBRA_COMPRESS);
}

void TStorageEngine::Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, TZlibStreams& Streams,
                                std::vector<uint8_t>& Out) const {
  if (Streams.Inflate(InBuffer, InBytes, MaxOutBytes, Out)) return;
  Out.clear();  // no half-inflated area stays readable
  const_cast<TStorageEngine*>(this)->RaiseError(NIMBRA_UNCOMPRESS);
}

bool TStorageEngine::ValidVersion(uint8_t VersionByte) { return VersionByte < 7; }

std::string TStorageEngine::VersionToStr(uint8_t VersionByte) {
  static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return VersionByte < std::size(kVersions) ? kVersions[VersionByte] : std::string();
}

void TStorageEngine::SetSignature(std::string_view Value) {
  FSignature = Value;
  FSignatureDigest = MD5String(FSignature);
}

// The lock map places every inter-process lock beyond the largest file
// offset a table can reach, counting down from the top byte T.
void TStorageEngine::SetLimitsAndLockMap() {
  int64_t top;
  if (FLargeFileSupport) {
    FMaximumFileSize = kLargeFileMaximumFileSize;
    FMaximumNumRecords = kLargeFileMaximumNumRecords;
    top = kLargeFileTopByte;
  } else {
    FMaximumFileSize = kNormalMaximumFileSize;
    FMaximumNumRecords = kNormalMaximumNumRecords;
    top = kNormalTopByte;
  }
  FFileLockByte = top;
  FRecordLockByte = top;
  FFileLockRange = kFileLockRange;
  FTransLockRange = kTransLockRange;
  FReadLockRange = kReadWriteLockRange;
  FWriteLockRange = kReadWriteLockRange;
  FTransWriteLockRange = 4096 * FWriteLockRange;
  FRecordLockRange = FMaximumNumRecords;
  FTransLockByte = FFileLockByte - FFileLockRange;
  // Read, write and transaction-write locks share one base.
  FReadLockByte = FTransLockByte - FTransLockRange;
  FWriteLockByte = FReadLockByte;
  FTransWriteLockByte = FReadLockByte;
  FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
  FSemaphoreLockRange = kSemaphoreLockRange;
}

}  // namespace nimbra
