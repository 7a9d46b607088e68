/*
 * Translates callback messages and their answers to and from wire values. One side packs a message
 * and the other unpacks it, then the answer travels back through the second pair of functions.
 * Values carry no field names, so each unpacking function must read in exactly the order its
 * partner writes, and both sides must apply the version gates for the same PeerVersion. No state
 * is kept between calls. A new type needs a case in both switches and a larger kCallbackTypeCount.
 */
#include "engine/wire/wire_callbacks.h"

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace nimbra {
namespace {

// Copies the bytes, so the message owns its record and does not depend on the reader's buffer.
std::vector<uint8_t> UnpackVector(TWireReader& Reader) {
  const std::span<const uint8_t> bytes = Reader.UnpackBytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Serves types 1 and 8, which share the record and its number. The old record sits between the two
// for type 8 only, and the filter message ends early.
void PackRecordValues(TWireWriter& Writer, const TCallbackMessage& M, int64_t PeerVersion) {
  Writer.Pack(M.Record.data(), M.Record.size());
  if (M.Type == ctCachedUpdateError) Writer.Pack(M.OldRecord.data(), M.OldRecord.size());
  Writer.PackInt<int32_t>(M.RecordNumber);
  if (M.Type == ctFilterRecord) {
    // The handle is the last value of a filter message, so an older peer's message simply ends
    // after RecordNumber.
    if (PeerHas(PeerVersion, vgFilterCursorHandle)) Writer.PackInt<int32_t>(M.CursorHandle);
    return;
  }
  Writer.PackInt<uint8_t>(M.OperationType);
  if (PeerHas(PeerVersion, vgCachedUpdateRetrying)) Writer.PackBool(M.Retrying);
  PackErrorValues(Writer, M.Error, PeerVersion);
}

// Mirrors PackRecordValues step by step. A value the peer's version lacks is not read, and its
// field keeps the default, such as CursorHandle 0 or Retrying false.
void UnpackRecordValues(TWireReader& Reader, TCallbackMessage& M, int64_t PeerVersion) {
  M.Record = UnpackVector(Reader);
  if (M.Type == ctCachedUpdateError) M.OldRecord = UnpackVector(Reader);
  M.RecordNumber = Reader.UnpackInt<int32_t>();
  if (M.Type == ctFilterRecord) {
    if (PeerHas(PeerVersion, vgFilterCursorHandle)) M.CursorHandle = Reader.UnpackInt<int32_t>();
    return;
  }
  M.OperationType = Reader.UnpackInt<uint8_t>();
  if (PeerHas(PeerVersion, vgCachedUpdateRetrying)) M.Retrying = Reader.UnpackBool();
  M.Error = UnpackErrorValues(Reader, PeerVersion);
}

}  // namespace

// Lists the one-way types, so a type added to the enum counts as waiting unless it is named here.
// Both answer functions depend on this to agree on whether there is anything to read.
bool CallbackWaitsForAnswer(TCallbackType Type) {
  return Type != ctProgress && Type != ctSteppedProgress && Type != ctLogMessage;
}

TCallbackAnswer DefaultCallbackAnswer(TCallbackType Type) {
  TCallbackAnswer answer;
  // With no answer, both abortable progress types abort. For the others false means no retry, the
  // record does not pass, or do not continue; Response stays 0.
  answer.Flag = Type == ctProgressAbort || Type == ctProcedureProgress;
  return answer;
}

void PackCallbackMessage(TWireWriter& Writer, const TCallbackMessage& M, int64_t PeerVersion) {
  // The type goes first as a value of its own, since the reader needs it to know which values
  // follow.
  Writer.PackInt<uint16_t>(M.Type);
  switch (M.Type) {
    case ctPassword:
      break;
    case ctFilterRecord:
    case ctCachedUpdateError:
      PackRecordValues(Writer, M, PeerVersion);
      break;
    case ctProgress:
      Writer.PackInt<uint16_t>(M.PercentDone);
      break;
    case ctProgressAbort:
      Writer.PackInt<uint16_t>(M.PercentDone);
      Writer.PackBool(M.Abort);
      break;
    case ctSteppedProgress:
      Writer.PackString(M.Text);
      Writer.PackInt<uint16_t>(M.PercentDone);
      break;
    case ctLogMessage:
      Writer.PackString(M.Text);
      break;
    case ctDataLost:
      Writer.PackInt<uint8_t>(M.Cause);
      Writer.PackString(M.Text);
      Writer.PackBool(M.Continue);
      Writer.PackBool(M.StopAsking);
      break;
    case ctProcedureProgress:
      Writer.PackString(M.Text);
      Writer.PackInt<uint16_t>(M.PercentDone);
      Writer.PackBool(M.Abort);
      break;
  }
}

TCallbackMessage UnpackCallbackMessage(TWireReader& Reader, int64_t PeerVersion) {
  const uint16_t type = Reader.UnpackInt<uint16_t>();
  // Checked before the cast, so the switch only meets known types: 8 is accepted, 9 raises the
  // error.
  if (type >= kCallbackTypeCount) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  return UnpackCallbackValues(Reader, static_cast<TCallbackType>(type), PeerVersion);
}

// Does not check the range of Type; a caller that read the type itself must have done so. Fields
// the type does not use keep their defaults.
TCallbackMessage UnpackCallbackValues(TWireReader& Reader, TCallbackType Type, int64_t PeerVersion) {
  TCallbackMessage m;
  m.Type = Type;
  switch (m.Type) {
    case ctPassword:
      break;
    case ctFilterRecord:
    case ctCachedUpdateError:
      UnpackRecordValues(Reader, m, PeerVersion);
      break;
    case ctProgress:
      m.PercentDone = Reader.UnpackInt<uint16_t>();
      break;
    case ctProgressAbort:
      m.PercentDone = Reader.UnpackInt<uint16_t>();
      m.Abort = Reader.UnpackBool();
      break;
    case ctSteppedProgress:
      m.Text = Reader.UnpackString();
      m.PercentDone = Reader.UnpackInt<uint16_t>();
      break;
    case ctLogMessage:
      m.Text = Reader.UnpackString();
      break;
    case ctDataLost:
      m.Cause = Reader.UnpackInt<uint8_t>();
      m.Text = Reader.UnpackString();
      m.Continue = Reader.UnpackBool();
      m.StopAsking = Reader.UnpackBool();
      break;
    case ctProcedureProgress:
      m.Text = Reader.UnpackString();
      m.PercentDone = Reader.UnpackInt<uint16_t>();
      m.Abort = Reader.UnpackBool();
      break;
  }
  return m;
}

void PackCallbackAnswer(TWireWriter& Writer, TCallbackType Type, const TCallbackAnswer& Answer) {
  // One-way types write nothing, leaving the answer empty.
  if (!CallbackWaitsForAnswer(Type)) return;
  // The update error answers with a number instead of a flag, so it leaves before the Flag is
  // written.
  if (Type == ctCachedUpdateError) {
    Writer.PackInt<uint8_t>(Answer.Response);
    return;
  }
  Writer.PackBool(Answer.Flag);
  if (Type == ctDataLost) Writer.PackBool(Answer.StopAsking);
}

TCallbackAnswer UnpackCallbackAnswer(TWireReader& Reader, TCallbackType Type) {
  // Starting from the defaults covers every value that is not read. For a one-way type the
  // defaults come back and the reader does not move.
  TCallbackAnswer answer = DefaultCallbackAnswer(Type);
  if (!CallbackWaitsForAnswer(Type)) return answer;
  if (Type == ctCachedUpdateError) {
    answer.Response = Reader.UnpackInt<uint8_t>();
    return answer;
  }
  answer.Flag = Reader.UnpackBool();
  if (Type == ctDataLost) answer.StopAsking = Reader.UnpackBool();
  return answer;
}

}  // namespace nimbra
