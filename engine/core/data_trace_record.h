// One traced step of a remote session (connect, reconnect, disconnect, a
// request written, a reply read), as the trace callback receives it. The
// access components' trace record has the same packed layout:
//
//   offset size field
//   0      8    DateTime               local date-time of the event
//   8      1    EventType              TTraceEventType
//   9      4    ElapsedTime            milliseconds the step took
//   13     1    RemoteEncryption       the session's IsEncrypted
//   14     1    RemoteCompression      the session's Compression
//   15     256  RemoteHost             short string (length byte, 255 chars)
//   271    256  RemoteAddress          short string
//   527    4    RemotePort
//   531    256  RemoteService          short string
//   787    256  RemoteUser             short string
//   1043   2    RemoteRequestID        request code (teRequest), else 0
//   1045   256  RemoteRequestName      its constant name (teRequest)
//   1301   4    RemoteRequestSize      TotalRequestSize (teRequest)
//   1305   2    RemoteReplyResultID    ResultCode (teReply), else 0
//   1307   256  RemoteReplyResultName  the code's constant name (teReply)
//   1563   4    RemoteReplySize        TotalReplySize after decompression
//   1567        (end)
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nimbra {

enum TTraceEventType : uint8_t { teConnect = 0, teReconnect = 1, teDisconnect = 2, teRequest = 3, teReply = 4 };

struct TDataTraceRecord {
  double DateTime = 0;
  TTraceEventType EventType = teConnect;
  uint32_t ElapsedTime = 0;
  bool RemoteEncryption = false;
  uint8_t RemoteCompression = 0;
  std::string RemoteHost{};
  std::string RemoteAddress{};
  int32_t RemotePort = 0;
  std::string RemoteService{};
  std::string RemoteUser{};
  uint16_t RemoteRequestID = 0;
  std::string RemoteRequestName{};
  int32_t RemoteRequestSize = 0;
  uint16_t RemoteReplyResultID = 0;
  std::string RemoteReplyResultName{};
  int32_t RemoteReplySize = 0;
};

inline constexpr size_t kTraceRecordSize = 1567;
using TTraceRecordBytes = std::array<uint8_t, kTraceRecordSize>;

// The packed layout above; texts past 255 bytes are cut.
TTraceRecordBytes PackTraceRecord(const TDataTraceRecord& Record);
TDataTraceRecord UnpackTraceRecord(const TTraceRecordBytes& Bytes);

}  // namespace nimbra
