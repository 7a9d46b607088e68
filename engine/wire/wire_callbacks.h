// Server callback messages: a reply with result code NIMBRA_REMOTECALLBACK
// (11284) whose first value is the 2-byte callback type, then the type's
// values; the client answers with REQUEST_CALLBACKRESPONSE (780) carrying
// the answer values. One codec for both sides.
//
//   type                      values after the type                   answer            default
//   0 password needed         none                                    Retry 1           False
//   1 filter record test      record, RecordNumber 4, cursor 4 (4.40) Passes 1          False
//   2 progress                PercentDone 2                           none
//   3 progress with abort     PercentDone 2, Abort 1                  Abort 1           True
//   4 stepped progress        Step string, PercentDone 2              none
//   5 log line                LogMessage string                       none
//   6 data lost               Cause 1, ContextInfo string,            Continue 1,       Continue False
//                             Continue 1, StopAsking 1                StopAsking 1
//   7 procedure progress      Status string, PercentDone 2, Abort 1   Abort 1           True
//   8 cached-update error     record, old record, RecordNumber 4,     Response 1        0
//                             operation 1, Retrying 1 (4.19), then
//                             the error values of an error reply
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/wire/wire_format.h"

namespace nimbra {

enum TCallbackType : uint16_t {
  ctPassword = 0,
  ctFilterRecord = 1,
  ctProgress = 2,
  ctProgressAbort = 3,
  ctSteppedProgress = 4,
  ctLogMessage = 5,
  ctDataLost = 6,
  ctProcedureProgress = 7,
  ctCachedUpdateError = 8,
};
inline constexpr uint16_t kCallbackTypeCount = 9;

// The values of one callback message; each type uses its own fields.
struct TCallbackMessage {
  TCallbackType Type = ctPassword;
  std::vector<uint8_t> Record{};     // 1, 8
  std::vector<uint8_t> OldRecord{};  // 8
  int32_t RecordNumber = 0;          // 1, 8
  int32_t CursorHandle = 0;          // 1
  uint16_t PercentDone = 0;          // 2, 3, 4, 7
  bool Abort = false;                // 3, 7
  std::string Text{};                // 4 step, 5 log line, 6 context, 7 status
  uint8_t Cause = 0;                 // 6
  bool Continue = false;             // 6
  bool StopAsking = false;           // 6
  uint8_t OperationType = 0;         // 8
  bool Retrying = false;             // 8
  TWireErrorValues Error{};          // 8
};

// The answer values; each type uses its own fields.
struct TCallbackAnswer {
  bool Flag = false;  // Retry (0), Passes (1), Abort (3, 7), Continue (6)
  bool StopAsking = false;
  uint8_t Response = 0;
};

// True for the types whose sender waits for an answer.
bool CallbackWaitsForAnswer(TCallbackType Type);
// What applies when no answer arrives.
TCallbackAnswer DefaultCallbackAnswer(TCallbackType Type);

// The type and values, as the server writes them for a peer of PeerVersion.
void PackCallbackMessage(TWireWriter& Writer, const TCallbackMessage& Message, int64_t PeerVersion);
// The client's reading; 15002 for an unknown type or a bad value.
TCallbackMessage UnpackCallbackMessage(TWireReader& Reader, int64_t PeerVersion);
// The values after a type the caller has read already.
TCallbackMessage UnpackCallbackValues(TWireReader& Reader, TCallbackType Type, int64_t PeerVersion);

void PackCallbackAnswer(TWireWriter& Writer, TCallbackType Type, const TCallbackAnswer& Answer);
TCallbackAnswer UnpackCallbackAnswer(TWireReader& Reader, TCallbackType Type);

}  // namespace nimbra
