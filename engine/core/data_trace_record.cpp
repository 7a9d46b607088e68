/*
 * Converts a trace record to and from a fixed 1567-byte image, writing and reading every field at
 * an explicit offset. The image therefore depends neither on struct padding nor on the host's byte
 * order. Packing and unpacking share one chain of offset constants, so a field added or resized in
 * the middle moves everything behind it and has to be handled in both functions.
 */
#include "engine/core/data_trace_record.h"

#include "engine/storage/le_bytes.h"

namespace nimbra {
namespace {

constexpr size_t kShortText = 255;
constexpr size_t kShortSlot = kShortText + 1;

constexpr size_t kDateTime = 0;
constexpr size_t kEventType = 8;
constexpr size_t kElapsed = 9;
constexpr size_t kEncryption = 13;
constexpr size_t kCompression = 14;
constexpr size_t kHost = 15;
constexpr size_t kAddress = kHost + kShortSlot;
constexpr size_t kPort = kAddress + kShortSlot;
constexpr size_t kService = kPort + 4;
constexpr size_t kUser = kService + kShortSlot;
constexpr size_t kRequestID = kUser + kShortSlot;
constexpr size_t kRequestName = kRequestID + 2;
constexpr size_t kRequestSize = kRequestName + kShortSlot;
constexpr size_t kResultID = kRequestSize + 4;
constexpr size_t kResultName = kResultID + 2;
constexpr size_t kReplySize = kResultName + kShortSlot;
// The sums behind the checks: 15 + 256 + 256 = 527, then 527 + 4 + 256 + 256 = 1043, then 1043 + 2
// + 256 + 4 = 1305. A slip in any slot size stops the build.
static_assert(kPort == 527 && kRequestID == 1043 && kResultID == 1305);
static_assert(kReplySize + 4 == kTraceRecordSize);

}  // namespace

TTraceRecordBytes PackTraceRecord(const TDataTraceRecord& Record) {
  // The braces zero all 1567 bytes, so a byte that no field write touches is 0 and not leftover
  // stack content.
  TTraceRecordBytes bytes{};
  uint8_t* p = bytes.data();
  PutLEDouble(p + kDateTime, Record.DateTime);
  p[kEventType] = Record.EventType;
  PutLE32(p + kElapsed, Record.ElapsedTime);
  p[kEncryption] = Record.RemoteEncryption ? 1 : 0;
  p[kCompression] = Record.RemoteCompression;
  PutShortString(p + kHost, kShortText, Record.RemoteHost);
  PutShortString(p + kAddress, kShortText, Record.RemoteAddress);
  PutLEInt32(p + kPort, Record.RemotePort);
  PutShortString(p + kService, kShortText, Record.RemoteService);
  PutShortString(p + kUser, kShortText, Record.RemoteUser);
  PutLE16(p + kRequestID, Record.RemoteRequestID);
  PutShortString(p + kRequestName, kShortText, Record.RemoteRequestName);
  PutLEInt32(p + kRequestSize, Record.RemoteRequestSize);
  PutLE16(p + kResultID, Record.RemoteReplyResultID);
  PutShortString(p + kResultName, kShortText, Record.RemoteReplyResultName);
  PutLEInt32(p + kReplySize, Record.RemoteReplySize);
  return bytes;
}

TDataTraceRecord UnpackTraceRecord(const TTraceRecordBytes& Bytes) {
  const uint8_t* p = Bytes.data();
  TDataTraceRecord r;
  r.DateTime = GetLEDouble(p + kDateTime);
  r.EventType = static_cast<TTraceEventType>(p[kEventType]);
  r.ElapsedTime = GetLE32(p + kElapsed);
  // Any nonzero byte counts as true, although packing writes only 0 or 1.
  r.RemoteEncryption = p[kEncryption] != 0;
  r.RemoteCompression = p[kCompression];
  r.RemoteHost = GetShortString(p + kHost, kShortText);
  r.RemoteAddress = GetShortString(p + kAddress, kShortText);
  r.RemotePort = GetLEInt32(p + kPort);
  r.RemoteService = GetShortString(p + kService, kShortText);
  r.RemoteUser = GetShortString(p + kUser, kShortText);
  r.RemoteRequestID = GetLE16(p + kRequestID);
  r.RemoteRequestName = GetShortString(p + kRequestName, kShortText);
  r.RemoteRequestSize = GetLEInt32(p + kRequestSize);
  r.RemoteReplyResultID = GetLE16(p + kResultID);
  r.RemoteReplyResultName = GetShortString(p + kResultName, kShortText);
  r.RemoteReplySize = GetLEInt32(p + kReplySize);
  return r;
}

}  // namespace nimbra
