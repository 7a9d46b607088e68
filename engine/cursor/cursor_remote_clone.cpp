// A remote cursor's copy of its current record (240): the server copies the
// record with new BLOBs, and the client opens each of them with the
// contents the reply carries.
#include <algorithm>
#include <limits>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_buffer.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/request_table.h"

namespace nimbra {
namespace {

// A negative field value stands for a server handle: -15 names handle 15. The smallest int32 is
// left out because negating it would overflow.
bool NamesServerHandle(int32_t Value) { return Value < 0 && Value != std::numeric_limits<int32_t>::min(); }

// The reply's open BLOB buffers: per buffer its size 4 and, when positive,
// its bytes; to the end of the reply.
std::vector<std::vector<uint8_t>> UnpackBlobBuffers(TWireReader& Reader, TDataEngine& Engine) {
  std::vector<std::vector<uint8_t>> buffers;
  while (!Reader.AtEnd()) {
    const auto size = Reader.UnpackInt<int32_t>();
    if (size < 0) Engine.RaiseError(NIMBRA_UNCOMPRESS);
    std::vector<uint8_t>& contents = buffers.emplace_back();
    // A size of 0 has no bytes value behind it, so reading one would swallow the next buffer's
    // size. The empty entry stays in the list, because contents are matched to handles by
    // position.
    if (size == 0) continue;
    const auto bytes = Reader.UnpackBytes();
    if (bytes.size() != static_cast<size_t>(size)) Engine.RaiseError(NIMBRA_UNCOMPRESS);
    contents.assign(bytes.begin(), bytes.end());
  }
  return buffers;
}

}  // namespace

// Contents come in ascending order of server handle and cover the buffers already open as well as
// the new ones. With 12 open and -15 and -9 in the record, the handles sort to 9, 12, 15:
// Contents[0] goes to 9, Contents[2] to 15, and Contents[1] is passed over.
void TCursorBlobs::AdoptRemoteBlobs(uint8_t* RecordBuffer, const std::vector<std::vector<uint8_t>>& Contents) {
  std::vector<int32_t> handles;
  for (const TBlobBuffer* buffer : Buffers())
    if (buffer->RemoteID() > 0) handles.push_back(buffer->RemoteID());
  std::vector<std::pair<uint16_t, int32_t>> adopted;
  ForEachBlobField(false, [&](uint16_t pos) {
    const int32_t value = FieldValue(C.GetFieldDefinitionByPos(pos), RecordBuffer);
    // A handle that is already listed, from an open buffer or an earlier field, is not adopted a
    // second time.
    if (!NamesServerHandle(value) || std::find(handles.begin(), handles.end(), -value) != handles.end()) return;
    handles.push_back(-value);
    adopted.emplace_back(pos, -value);
  });
  std::sort(handles.begin(), handles.end());
  // Checked before the first buffer is created, so a reply that does not pair up one to one leaves
  // the cursor's BLOBs as they were.
  if (handles.size() != Contents.size() || std::adjacent_find(handles.begin(), handles.end()) != handles.end())
    C.DataEngine().RaiseError(NIMBRA_UNCOMPRESS);
  for (const auto& [pos, handle] : adopted) {
    const auto at = std::lower_bound(handles.begin(), handles.end(), handle);
    const std::vector<uint8_t>& contents = Contents[static_cast<size_t>(at - handles.begin())];
    const TFieldDefinition& field = C.GetFieldDefinitionByPos(pos);
    TBlobBuffer* buffer = NewBuffer(field, RecordBuffer, kBlobReadWrite, false);
    buffer->SetBlockNumber(0);
    buffer->SetRemoteID(handle);
    // The size is set first because the copy writes that many bytes through Buffer().
    buffer->SetSize(contents.size());
    std::copy(contents.begin(), contents.end(), buffer->Buffer());
    // The server's buffer holds the same bytes: nothing to send back.
    buffer->SetIsDirty(false);
    buffer->IncUseCount();
    PutHandle(pos, RecordBuffer, *buffer, false);
  }
}

// The reply is unpacked into local storage, and RecordBuffer is written only after its BLOBs have
// been adopted.
uint16_t TCursorRemote::CloneCurrentRecord(uint8_t* RecordBuffer) {
  uint16_t result = 0;
  std::vector<uint8_t> record(FCursor.RecordSize(), 0);
  std::vector<std::vector<uint8_t>> blobs;
  Request(
      REQUEST_CLONECURRECORD,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
      },
      [&](TRemoteConnection& R) {
        result = R.UnpackInt<uint16_t>();
        UnpackCursorInfo(R);
        R.ReplyReader().UnpackFixed(record.data(), record.size());
        // Must be read last, since it runs to the end of the reply.
        blobs = UnpackBlobBuffers(R.ReplyReader(), FCursor.DataEngine());
      });
  if (result != kRecordRead) return result;
  FCursor.Blobs().AdoptRemoteBlobs(record.data(), blobs);
  if (RecordBuffer != nullptr) {
    std::copy(record.begin(), record.end(), RecordBuffer);
    return result;
  }
  // Without a caller's buffer nobody would hold the record, so the BLOBs it names are freed again.
  // Field positions count from 1.
  for (uint16_t pos = 1; pos <= FCursor.FieldCount(); ++pos) {
    if (FCursor.GetFieldDefinitionByPos(pos).DataType != kTypeBlob) continue;
    if (FCursor.Blobs().ValidBlobHandle(pos, record.data(), false)) FCursor.FreeBlob(pos, record.data(), false, false);
  }
  return result;
}

}  // namespace nimbra
