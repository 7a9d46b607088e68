// A remote cursor's filters: the requests that add, activate, deactivate
// and drop them on the server, the filter state's remote branch, and the
// server's filter (1) and cache-error (8) callbacks.
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/wire/request_table.h"

namespace nimbra {

int64_t TCursorRemote::RemoteEngineVersion() const { return Connection().RemoteEngineVersion(); }

// Returns the server's handle for the filter. Level is written only after the reply's value has
// been checked.
int32_t TCursorRemote::AddExpressionFilter(const std::vector<uint8_t>& PackedTree, bool FreeTokens,
                                           bool UseExisting, bool CalculateCosts, TOptimizeLevel& Level) {
  int32_t handle = 0;
  // Kept as a plain byte, so that a value above olFull is refused before it is cast to
  // TOptimizeLevel.
  uint8_t level = olNone;
  Request(
      REQUEST_ADDEXPRFILTER,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        // The tree's size goes as a value of its own ahead of the tree's bytes.
        R.PackInt<int32_t>(static_cast<int32_t>(PackedTree.size()));
        R.Pack(PackedTree.data(), PackedTree.size());
        R.PackBool(FreeTokens);
        R.PackBool(UseExisting);
        // A server without vgCompressionThresholds gets one more byte at this place. Values are
        // read by position, so without the 0 it would take CalculateCosts for that byte.
        if (!PeerHas(R.RemoteEngineVersion(), vgCompressionThresholds)) R.PackInt<uint8_t>(0);
        R.PackBool(CalculateCosts);
      },
      [&](TRemoteConnection& R) {
        handle = R.UnpackInt<int32_t>();
        level = R.UnpackInt<uint8_t>();
      });
  if (level > olFull) FCursor.DataEngine().RaiseError(NIMBRA_UNCOMPRESS);
  Level = static_cast<TOptimizeLevel>(level);
  return handle;
}

int32_t TCursorRemote::AddCallbackFilter(bool UseExisting, bool CalculateCosts) {
  int32_t handle = 0;
  Request(
      REQUEST_ADDCALLBACKFILTER,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackBool(UseExisting);
        // The same extra byte as in AddExpressionFilter, again ahead of CalculateCosts.
        if (!PeerHas(R.RemoteEngineVersion(), vgCompressionThresholds)) R.PackInt<uint8_t>(0);
        R.PackBool(CalculateCosts);
      },
      [&](TRemoteConnection& R) { handle = R.UnpackInt<int32_t>(); });
  return handle;
}

// Shared by activating, deactivating and dropping. A RemoteFilterID of 0 means the whole set of
// filters. The position goes out and the cursor information comes back, so the client follows
// where the server's cursor stands after the change.
double TCursorRemote::FilterRequest(uint16_t Code, int32_t RemoteFilterID) {
  double execution_time = 0;
  Request(
      Code,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        R.PackInt<int32_t>(RemoteFilterID);
      },
      [&](TRemoteConnection& R) {
        // The time stands before the cursor information, and only in an activation's reply from a
        // server with vgTransactionTables. Reading it in other cases would put the cursor
        // information out of step; the result is then 0.
        if (Code == REQUEST_ACTIVATEFILTER && PeerHas(R.RemoteEngineVersion(), vgTransactionTables))
          execution_time = R.UnpackDouble();
        UnpackCursorInfo(R);
      });
  return execution_time;
}

bool TCursorRemote::AnswerFilterRecord(const TCallbackMessage& Message) {
  return FCursor.DataDirectory().AnswerFilterCallback(Message, &FCursor);
}

// The callback receives the server's error with its texts; the server
// sends no error number with it.
uint8_t TCursorRemote::AnswerCacheError(const TCallbackMessage& Message) {
  // CacheError gets bare pointers, so both images must have this cursor's record size. Otherwise
  // the answer is 0 and the callback is not asked.
  if (Message.Record.size() != FCursor.RecordSize() || Message.OldRecord.size() != FCursor.RecordSize()) return 0;
  // The message is const, so the callback works on copies. Changes it makes to them are not sent
  // back; the answer is the returned byte alone.
  std::vector<uint8_t> record = Message.Record;
  std::vector<uint8_t> old_record = Message.OldRecord;
  const std::runtime_error error(Message.Error.Message);
  return FCursor.CacheError(Message.RecordNumber, record.data(), old_record.data(), Message.OperationType,
                            Message.Retrying, error);
}

// ---- The filter state of a remote cursor -----------------------------------------------------

bool TCursorFilters::CallFilterCallback(const uint8_t* RecordBuffer, int32_t RecordNumber) {
  // The first callback filter in the list decides, and later ones are not asked. Other kinds of
  // filter are skipped, and a list without a callback filter gives false.
  for (const auto& filter : FFilters) {
    auto* callback = dynamic_cast<TCallbackFilter*>(filter.get());
    if (callback == nullptr) continue;
    try {
      return callback->CallbackFunction()(callback->ClientData(), FCursor, static_cast<uint16_t>(FCursor.RecordSize()),
                                          RecordBuffer, RecordNumber);
    } catch (const ENIMBRAEngineError& error) {
      // A record whose key or self was deleted meanwhile counts as not matching; other errors go
      // on to the caller.
      if (error.ErrorCode() != NIMBRA_KEYORRECDELETED) throw;
      return false;
    }
  }
  return false;
}

// One null means all filters, sent as handle 0. The server is asked first, so if the request
// throws, the local flags still show the old state.
void TCursorFilters::SetActiveRemotely(TCursorFilter* One, bool Active) {
  const double execution_time = FCursor.Remote().FilterRequest(
      Active ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER, One != nullptr ? One->RemoteID() : 0);
  for (const auto& filter : FFilters)
    if (One == nullptr || filter.get() == One) filter->SetActive(Active);
  // A deactivation returns 0 from FilterRequest, which must not overwrite the time of the last
  // activation.
  if (Active) FFilterExecutionTime = execution_time;
  CheckFiltersInEffect();
}

// The request comes first for two reasons: it needs One's remote handle while the filter is still
// in the list, and if it throws, the local filter remains.
void TCursorFilters::DropRemotely(TCursorFilter* One) {
  FCursor.Remote().FilterRequest(REQUEST_DROPFILTER, One != nullptr ? One->RemoteID() : 0);
  RemoveFilters(One);
}

}  // namespace nimbra
