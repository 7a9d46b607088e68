// TCursorRemote: the result set of a remote statement, described by the
// statement's reply (contract in cursor_remote.h).
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {

namespace {

// As many fields as a table may have.
constexpr uint16_t kMaxResultSetFields = 1024;

}  // namespace

// Every value is read before any is kept.
void TCursorRemote::UnpackResultSetInfo(TWireReader& Reader) {
  const auto remote_id = Reader.UnpackInt<int32_t>();
  const std::string table_name = Reader.UnpackString();
  const bool exclusive = Reader.UnpackBool();
  const bool temporary = Reader.UnpackBool();
  const bool result_set = Reader.UnpackBool();
  const bool source_table = Reader.UnpackBool();
  FCursor.SetTableName(table_name);
  FRemoteID = remote_id;
  FCursor.FExclusive = exclusive;
  FCursor.FTemporary = temporary;
  FCursor.FResultSet = result_set;
  FCursor.FSourceTable = source_table;
}

// The server sends the static information of a live result's table only
// on its first client use, as it does for a cursor's open (150).
void TCursorRemote::UnpackResultSetCursorInfo(TRemoteConnection& Remote) {
  TDataTable& table = FCursor.DataTable();
  if (FCursor.FResultSet != FCursor.FSourceTable || table.ClientUseCount() == 1) {
    table.UnpackStaticTableInfo(Remote.ReplyReader(), Remote.RemoteEngineVersion());
  }
  UnpackCursorInfo(Remote);
  const auto index_pos = Remote.UnpackInt<uint8_t>();
  ClearSavedReply();
  FLastRequestHeader = {};
  FCursor.OpenRemote(index_pos);
}

std::vector<TCursorRemote::TResultSetField> TCursorRemote::UnpackResultSetFields(TWireReader& Reader,
                                                                                 TDataEngine& Engine) {
  const auto count = Reader.UnpackInt<uint16_t>();
  if (count > kMaxResultSetFields) Engine.RaiseError(NIMBRA_UNCOMPRESS);
  std::vector<TResultSetField> fields(count);
  uint8_t bytes[kFieldDefinitionSize];
  for (TResultSetField& field : fields) {
    Reader.UnpackFixed(bytes, sizeof bytes);
    field.Definition = DecodeResultFieldDefinition(bytes);
    if (!field.Definition.ExpressionField) continue;
    const std::span<const uint8_t> tree = Reader.UnpackSizedBytes();
    field.PackedExpression.assign(tree.begin(), tree.end());
  }
  return fields;
}

}  // namespace nimbra
