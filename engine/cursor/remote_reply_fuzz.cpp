// Fuzz target: any bytes as the values of a server's reply, read by the
// client the way it reads the reply to one of its requests. The first byte
// picks the reading, the second the server's engine version; the rest is
// the reply's value area:
//
//   0  an error reply (the eight texts, line and column from 4.09)
//   1  a server callback, then the cursor's answer to a filter test (1) or
//      a cached-update error (8)
//   2  a name list (tables, users, databases)
//   3  the static and variable table information of an open, then every
//      field of a record read through the definitions received
//   4  the cursor information with a record, as a moving request's reply
//   5  a saved read-ahead reply, read group by group
//   6  a parameter set (a server procedure's output)
//   7  a live result's field list: the definitions, and the packed tree of
//      each computed field, built as the statement builds it
//   8  a SELECT's result as a statement execution reply brings it (the
//      third byte: 1 live, 2 every column selected): for a live result its
//      database name and handle, then the result-set information, the
//      static table information on the table's first use, the cursor
//      information and the index position, then for a live result of
//      chosen columns its field list, mapped onto the result cursor
//   9  a record-block reply (the third byte: the form, read, refresh,
//      change or delete, and the count asked, 0 to 63)
//
// Each reading either raises NIMBRA_UNCOMPRESS (15002) or ends with a state
// inside its bounds: at most 1,024 fields with a definition each, at most 30
// indexes, a bookmark of at most 4,107 bytes; a refused cursor information
// leaves the cursor's position as it was, a refused read-ahead group
// leaves no saved reply behind, and a block holds exactly the records and
// bookmarks its count says. Any other outcome aborts, but for a result's
// table name or field list, which the result's open or mapping may refuse
// with an engine error of its own (a bad name, a bad definition), and its
// index, whose key settings beyond the key buffers the cursor refuses with
// 8965 as it does for an open's (150).
//
// The cursor of readings 1, 4, 5 and 9 is a remote cursor on "Moebel" of a
// session that is not connected, opened without requests from the server's
// golden open reply (in the folder NIMBRA_SERVER_TESTDATA names); the result
// of reading 8 is a cursor of its own in the session's database "Ergebnis",
// where its table has no other user, freed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/core/packed_params.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/cursor_remote_blocks.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_fields.h"
#include "engine/storage/data_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/expr/exp_pack.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"

namespace {

using namespace nimbra;

constexpr size_t kMaxInput = 1 << 20;
constexpr int64_t kVersions[] = {40500, 40800, 41500, 41800, 43900, 44400};
constexpr size_t kMaxIndexes = 30;

// A plain reply whose value area is Area, as it arrives.
std::vector<uint8_t> PlainReply(const uint8_t* Area, size_t Size) {
  std::vector<uint8_t> frame(kWireHeaderSize, 0);
  frame.insert(frame.end(), Area, Area + Size);
  frame.resize((frame.size() + 7) / 8 * 8, 0);
  TWireHeader header;
  header.Signature = DefaultSignatureDigest();
  header.TotalSize = static_cast<int32_t>(frame.size());
  header.AreaSize = static_cast<int32_t>(Size);
  PutWireHeader(frame.data(), header);
  return frame;
}

TWireReader ReaderOf(const uint8_t* Area, size_t Size) {
  std::vector<uint8_t> frame = PlainReply(Area, Size);
  TWireReader reader;
  if (!reader.BeginUnpack(GetEngine(), frame, nullptr)) std::abort();
  return reader;
}

// The bytes of a file (a golden reply's values).
std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The server's golden data folder, which ctest hands over in the
// environment; without it the run stops with a message (no fuzz input is at
// fault).
std::string ServerTestdata() {
  const char* dir = std::getenv("NIMBRA_SERVER_TESTDATA");
  if (dir == nullptr || *dir == '\0') {
    std::fputs("the environment variable NIMBRA_SERVER_TESTDATA is not set: ctest sets it\n", stderr);
    std::exit(2);
  }
  return dir;
}

// The remote cursor on "Moebel": a database and two cursors opened without
// requests; the first use of the table takes the golden static information,
// so the second cursor opens with its fields, on the primary index.
struct RemoteFixture {
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* directory = nullptr;
  TDataDirectory* results = nullptr;
  std::unique_ptr<TDataCursor> first;
  std::unique_ptr<TDataCursor> cursor;

  RemoteFixture() {
    engine.Initialize("nimbra.lck");
    session.SetIsRemote(true);
    directory = session.OpenDataDirectory("Lager", "", false, true, true);
    results = session.OpenDataDirectory("Ergebnis", "", false, true, true);
    first = OpenCursor();
    const std::vector<uint8_t> open = FileBytes(ServerTestdata() + "/open_cursor_reply/moebel_4_44.bin");
    TWireReader reader = ReaderOf(open.data(), open.size());
    first->DataTable().UnpackStaticTableInfo(reader, kWireEngineVersion);
    cursor = OpenCursor();
    // On the primary index, as the server's open reply puts it.
    cursor->InternalSetIndexPos(0);
    if (cursor->RecordSize() != 64 || cursor->BookmarkSize() == 0) std::abort();
  }

  std::unique_ptr<TDataCursor> OpenCursor() {
    auto opened = std::make_unique<TDataCursor>(*directory, true);
    opened->SetTableName("Moebel");
    opened->OpenCursor(true, false);
    return opened;
  }
};

RemoteFixture& Fixture() {
  static RemoteFixture* fixture = new RemoteFixture();  // lives as long as the process
  return *fixture;
}

// Runs Read; false when it was refused with 15002, abort on anything else.
template <typename Read>
bool Refused(Read&& Body) {
  try {
    Body();
  } catch (const ENIMBRAEngineError& e) {
    if (e.ErrorCode() != NIMBRA_UNCOMPRESS) std::abort();
    return true;
  }
  return false;
}

void ReadCallback(TWireReader& Reader, int64_t Version) {
  TCallbackMessage message;
  if (Refused([&] { message = UnpackCallbackMessage(Reader, Version); })) return;
  TCursorRemote& remote = Fixture().cursor->Remote();
  if (message.Type == ctFilterRecord) remote.AnswerFilterRecord(message);
  if (message.Type == ctCachedUpdateError) remote.AnswerCacheError(message);
}

// Every field of a zero record through the definitions received: a
// definition that passes the record is refused, never read.
void ReadEveryField(const TDataTable& Table) {
  const uint16_t record_size = static_cast<uint16_t>(Table.RecordSize());
  std::vector<uint8_t> record(record_size, 0);
  std::vector<uint8_t> value(size_t{record_size} + 16, 0);
  for (const TFieldDefinition& field : Table.DataFile().FieldDefinitions()) {
    bool blank = false;
    GetRecordField(field, record.data(), record_size, value.data(), blank);
  }
}

void ReadTableInformation(TWireReader& Reader, int64_t Version) {
  RemoteFixture& f = Fixture();
  TDataTable table(*f.directory, "Moebel");
  const bool refused = Refused([&] {
    table.UnpackStaticTableInfo(Reader, Version);
    table.UnpackVariableTableInfo(Reader);
  });
  if (table.DataFile().FieldDefinitions().size() != table.FieldCount()) std::abort();
  if (table.FieldCount() > kMaxFieldCount || table.IndexCount() > kMaxIndexes) std::abort();
  if (!refused) ReadEveryField(table);
}

struct Position {
  int32_t SequenceNumber;
  int32_t RecordCount;
  std::vector<uint8_t> Bookmark;
  bool BOF;
  bool EOF_;
  bool operator==(const Position&) const = default;
};

Position PositionOf(TDataCursor& Cursor) {
  return {Cursor.RecordNumber(), Cursor.Remote().RecordCount(), Cursor.Remote().BookmarkBuffer(), Cursor.IsBOF(),
          Cursor.IsEOF()};
}

void ReadCursorInformation(TWireReader& Reader) {
  RemoteFixture& f = Fixture();
  TRemoteConnection& remote = f.session.Remote();
  const Position before = PositionOf(*f.cursor);
  remote.ReplyReader() = std::move(Reader);
  std::vector<uint8_t> record(f.cursor->RecordSize());
  bool read_info = false;
  const bool refused = Refused([&] {
    f.cursor->Remote().UnpackCursorInfo(remote);
    read_info = true;
    remote.UnpackFixed(record.data(), record.size());
  });
  if (f.cursor->Remote().BookmarkBuffer().size() > kMaxRemoteBookmark) std::abort();
  if (refused && !read_info && !(PositionOf(*f.cursor) == before)) std::abort();
}

void ReadSavedReply(const TWireReader& Reader) {
  TCursorRemote& remote = Fixture().cursor->Remote();
  remote.SaveReply(Reader);
  std::vector<uint8_t> record(Fixture().cursor->RecordSize());
  while (remote.LocalDataAvailable()) {
    if (Refused([&] { remote.ReadSavedGroup(record.data()); })) {
      if (remote.LocalDataAvailable()) std::abort();
      return;
    }
    if (remote.BookmarkBuffer().size() > kMaxRemoteBookmark) std::abort();
  }
}

// The trees of computed fields, each checked by the bounded unpacking.
std::vector<TFieldDefinition> ResultFieldDefinitions(TWireReader& Reader, ExpTokenArena& Arena, int64_t Version) {
  const std::vector<TCursorRemote::TResultSetField> fields =
      TCursorRemote::UnpackResultSetFields(Reader, Fixture().engine);
  if (fields.size() > kMaxFieldCount) std::abort();
  std::vector<TFieldDefinition> definitions;
  for (const TCursorRemote::TResultSetField& field : fields) {
    definitions.push_back(field.Definition);
    if (field.PackedExpression.empty()) continue;
    TExpToken* tree = nullptr;
    if (UnpackExpTokenTree(field.PackedExpression, Arena, tree, Version <= vgOldExpressionNodes) == 0 &&
        tree != nullptr) {
      std::abort();
    }
  }
  return definitions;
}

void ReadResultSetFields(TWireReader& Reader, int64_t Version) {
  ExpTokenArena arena;
  Refused([&] { ResultFieldDefinitions(Reader, arena, Version); });
}

// Runs Body; an engine error is the result's refusal of what the server
// named, anything else aborts.
template <typename Body>
void EngineErrorsAllowed(Body&& Run) {
  try {
    Run();
  } catch (const ENIMBRAEngineError&) {
  }
}

void ReadStatementResult(TWireReader& Reader, int64_t Version, uint8_t Flags) {
  RemoteFixture& f = Fixture();
  const bool live = (Flags & 1) != 0;
  const bool all_columns = (Flags & 2) != 0;
  TRemoteConnection& remote = f.session.Remote();
  remote.SetRemoteEngineVersion(Version);
  remote.ReplyReader() = std::move(Reader);
  auto result = std::make_unique<TDataCursor>(*f.results, true);
  TCursorRemote& cursor = result->Remote();
  bool opened = false;
  if (Refused([&] {
        remote.UnpackDouble();
        remote.UnpackInt<int32_t>();
        if (live) {
          remote.UnpackString();
          if (PeerHas(Version, vgLiveQueryDatabase)) remote.UnpackInt<int32_t>();
        }
        cursor.UnpackResultSetInfo(remote.ReplyReader());
      })) {
    return;
  }
  EngineErrorsAllowed([&] {
    result->OpenCursor(true, false);
    opened = true;
  });
  if (!opened) return;
  bool refused = false;
  try {
    cursor.UnpackResultSetCursorInfo(remote);
  } catch (const ENIMBRAEngineError& e) {
    // The index the result stands on may have key settings beyond the key
    // buffers: the cursor refuses that index with its own code.
    if (e.ErrorCode() != NIMBRA_UNCOMPRESS && e.ErrorCode() != NIMBRA_INDEXCORRUPT) std::abort();
    refused = true;
  }
  if (refused) return;
  if (cursor.BookmarkBuffer().size() > kMaxRemoteBookmark) std::abort();
  if (result->DataTable().FieldCount() > kMaxFieldCount) std::abort();
  if (!live || all_columns) return;
  ExpTokenArena arena;
  std::vector<TFieldDefinition> definitions;
  if (Refused([&] { definitions = ResultFieldDefinitions(remote.ReplyReader(), arena, Version); })) return;
  EngineErrorsAllowed([&] { result->SetFieldMapping(definitions); });
}

void ReadRecordBlock(TWireReader& Reader, uint8_t Shape) {
  RemoteFixture& f = Fixture();
  TRemoteConnection& remote = f.session.Remote();
  remote.ReplyReader() = std::move(Reader);
  const auto form = static_cast<TRemoteBlockReplyForm>(Shape & 3);
  const int32_t asked = form == TRemoteBlockReplyForm::Change ? 1 : Shape >> 2;
  TRemoteBlockReply reply;
  if (Refused([&] { reply = TCursorRemoteBlocks(*f.cursor).UnpackBlockReply(remote, form, asked); })) return;
  if (reply.Count < 0 || reply.Count > asked) std::abort();
  const auto slots = static_cast<size_t>(form == TRemoteBlockReplyForm::Read ? reply.Count : asked);
  if (reply.Records.size() != slots * f.cursor->RecordSize()) std::abort();
  const size_t bookmarks = form == TRemoteBlockReplyForm::Delete ? 0 : slots * f.cursor->BookmarkSize();
  if (reply.Bookmarks.size() != bookmarks) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 || Size > kMaxInput) return 0;
  const uint8_t reading = Data[0] % 10;
  const int64_t version = kVersions[Data[1] % std::size(kVersions)];
  TWireReader reader = ReaderOf(Data + 2, Size - 2);
  switch (reading) {
    case 0:
      Refused([&] { UnpackErrorValues(reader, version); });
      break;
    case 1:
      ReadCallback(reader, version);
      break;
    case 2:
      Refused([&] { UnpackNameList(reader); });
      break;
    case 3:
      ReadTableInformation(reader, version);
      break;
    case 4:
      ReadCursorInformation(reader);
      break;
    case 5:
      ReadSavedReply(reader);
      break;
    case 6:
      Refused([&] { UnpackParameterSet(reader); });
      break;
    case 7:
      ReadResultSetFields(reader, version);
      break;
    case 8:
      if (Size < 3) return 0;
      reader = ReaderOf(Data + 3, Size - 3);
      ReadStatementResult(reader, version, Data[2]);
      break;
    default:
      if (Size < 3) return 0;
      reader = ReaderOf(Data + 3, Size - 3);
      ReadRecordBlock(reader, Data[2]);
      break;
  }
  return 0;
}
