// The remote cursor's table maintenance: create (470), alter (480), repair
// or verify (490), upgrade (500), empty (510), delete (520), rename (530),
// optimise (540), copy (550), index creation (600, 610) and deletion (620,
// 630). Every value goes as the server reads it:
//   settings block: LocaleID 4, UserMajorVersion 2, UserMinorVersion 2,
//     Encrypted 1, Password, Description, IndexPageSize 4, BlobBlockSize 4,
//     LastAutoIncID 4, then the text-index parameters: stop-word count 4
//     (-1: no list), the words, the space and include characters (each a
//     set's characters 1..255 ascending);
//   structure block: field count 2, the field definitions of 768, index
//     count 1, index definitions 0..count of 768, the text-index definition
//     (slot 31) of 768.
#include <optional>
#include <vector>

#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/util/char_sets.h"
#include "engine/wire/request_table.h"
#include "platform/rtl/string_list.h"

namespace nimbra {
namespace {

// The header values of the settings block: a new table's definition and an
// alteration's settings name them alike.
template <typename TSettings>
void PackHeaderValues(TRemoteConnection& R, const TSettings& S) {
  // The values carry no names and the server takes them by position, so their order and their
  // widths of 4 and 2 bytes have to stay as they are. A field added here would change both the
  // create and the alter request.
  R.PackInt<int32_t>(S.LocaleID);
  R.PackInt<uint16_t>(S.UserMajorVersion);
  R.PackInt<uint16_t>(S.UserMinorVersion);
  R.PackBool(S.Encrypted);
  R.PackString(S.Password);
  R.PackString(S.Description);
  R.PackInt<int32_t>(S.IndexPageSize);
  R.PackInt<int32_t>(S.BlobBlockSize);
  R.PackInt<int32_t>(S.LastAutoIncID);
}

// Words null: no list, the engine's defaults.
void PackTextIndexParams(TRemoteConnection& R, const std::vector<std::string>* Words, const TCharSet& SpaceChars,
                         const TCharSet& IncludeChars) {
  // An empty list is not the same as no list: it sends 0 and no words, while null sends -1.
  R.PackInt<int32_t>(Words != nullptr ? static_cast<int32_t>(Words->size()) : -1);
  if (Words != nullptr) {
    for (const std::string& word : *Words) R.PackString(word);
  }
  // Both strings are sent even when a set is empty, since the values after them are found by
  // position.
  R.PackString(CharSetToStr(SpaceChars));
  R.PackString(CharSetToStr(IncludeChars));
}

// The pointer leads into D itself, so the words are not copied.
void PackSettings(TRemoteConnection& R, const TNewTableDefinition& D) {
  PackHeaderValues(R, D);
  PackTextIndexParams(R, D.TextIndexStopWords ? &*D.TextIndexStopWords : nullptr, D.TextIndexSpaceChars,
                      D.TextIndexIncludeChars);
}

void PackSettings(TRemoteConnection& R, const TAlterTableSettings& S) {
  PackHeaderValues(R, S);
  // Has to live until PackTextIndexParams returns, which reads the words through a pointer. It
  // stays unset when the settings have no list and becomes an empty vector for a list with a Count
  // of 0, which keeps -1 and 0 apart on the wire.
  std::optional<std::vector<std::string>> words;
  if (S.TextStopWords != nullptr) {
    words.emplace();
    for (int i = 0; i < S.TextStopWords->Count(); ++i) words->push_back(S.TextStopWords->Strings(i));
  }
  PackTextIndexParams(R, words ? &*words : nullptr, S.TextSpaceChars, S.TextIncludeChars);
}

// Encoded into a zeroed buffer, so bytes the encoder leaves alone go as 0 and not as leftover
// memory.
void PackIndexDefinition(TRemoteConnection& R, const TIndexDefinition& Definition) {
  std::vector<uint8_t> bytes(kIndexDefinitionSize, 0);
  EncodeIndexDefinition(Definition, bytes.data());
  R.Pack(bytes.data(), bytes.size());
}

// The two counts tell the server how many definitions follow, so they must come ahead of them and
// agree with what is sent.
void PackStructure(TRemoteConnection& R, const std::vector<TFieldDefinition>& Fields, uint8_t NumberOfIndexes,
                   const TIndexSlots& Indexes) {
  R.PackInt<uint16_t>(static_cast<uint16_t>(Fields.size()));
  std::vector<uint8_t> bytes(kFieldDefinitionSize, 0);
  for (const TFieldDefinition& field : Fields) {
    EncodeFieldDefinition(field, bytes.data());
    R.Pack(bytes.data(), bytes.size());
  }
  R.PackInt<uint8_t>(NumberOfIndexes);
  // NumberOfIndexes does not count slot 0, which is sent in any case: 0 sends slot 0 alone, 2
  // sends slots 0, 1 and 2. The second bound keeps the text index out of the loop, because its
  // slot follows separately below.
  for (size_t slot = 0; slot <= NumberOfIndexes && slot < kTextIndexPos; ++slot) PackIndexDefinition(R, Indexes[slot]);
  PackIndexDefinition(R, Indexes[kTextIndexPos]);
}

}  // namespace

// ---- Named tables on a closed cursor --------------------------------------------------------

void TCursorRemote::CreateTable(const TNewTableDefinition& Definition) {
  // The table is named and not open, so no position is sent and no cursor information is read
  // back. The overwrite flag stands between the settings and the structure block.
  Request(REQUEST_CREATETABLE, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackString(FCursor.TableName());
    R.PackBool(FCursor.Temporary());
    PackSettings(R, Definition);
    R.PackBool(Definition.OverwriteExisting);
    PackStructure(R, Definition.FieldDefinitions, Definition.NumberOfIndexes, Definition.IndexDefinitions);
  });
}

// With one field, no secondary index and no stop-word list the request has 22 values: id and name,
// 9 header values, 3 for the text index, 3 flags, then field count, field, index count and two
// index definitions. Progress and data-lost callbacks asked for by the flags arrive before the
// reply, while this call is still waiting.
void TCursorRemote::AlterTable(const TAlterTableSettings& Settings) {
  Request(REQUEST_ALTERTABLE, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackString(FCursor.TableName());
    PackSettings(R, Settings);
    R.PackBool(Settings.SuppressBackups);
    R.PackBool(Settings.SendProgress);
    R.PackBool(Settings.SendDataLost);
    PackStructure(R, Settings.Fields, Settings.NumberOfIndexes, Settings.Indexes);
  });
}

// Verifying and repairing are one request, told apart by VerifyOnly. The server's single yes or no
// is the result.
bool TCursorRemote::RepairTable(const TRepairOptions& Options) {
  bool sound = false;
  Request(
      REQUEST_REPAIRTABLE,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackString(FCursor.TableName());
        R.PackBool(Options.VerifyOnly);
        R.PackBool(Options.FixBlobSignatures);
        R.PackBool(Options.SendProgress);
        R.PackBool(Options.SendLog);
        R.PackBool(Options.ForceIndexRebuild);
      },
      [&](TRemoteConnection& R) { sound = R.UnpackBool(); });
  return sound;
}

// Nothing is read from the reply, so unlike RepairTable there is no verdict to return.
void TCursorRemote::UpgradeTable(bool SendProgress, bool SendLog) {
  Request(REQUEST_UPGRADETABLE, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackString(FCursor.TableName());
    R.PackBool(SendProgress);
    R.PackBool(SendLog);
  });
}

void TCursorRemote::DeleteTable() {
  Request(REQUEST_DELETETABLE, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackString(FCursor.TableName());
  });
}

// Both names go to the server. The cursor's own TableName is not changed here.
void TCursorRemote::RenameTable(const std::string& NewTableName) {
  Request(REQUEST_RENAMETABLE, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackString(FCursor.TableName());
    R.PackString(NewTableName);
  });
}

// The table goes by name, as for the other requests on a closed cursor, and IndexName follows it
// directly.
void TCursorRemote::OptimizeTable(const std::string& IndexName, bool SuppressBackups, bool SendProgress) {
  Request(REQUEST_OPTIMIZETABLE, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackString(FCursor.TableName());
    R.PackString(IndexName);
    R.PackBool(SuppressBackups);
    R.PackBool(SendProgress);
  });
}

// ---- The open cursor ---------------------------------------------------------------------------

void TCursorRemote::EmptyTable() {
  // The cursor is open and its records are gone afterwards, so the new cursor information has to
  // be taken from the reply.
  RequestByID(REQUEST_EMPTYTABLE, [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

void TCursorRemote::CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                              const TCopyTableOptions& Options) {
  Request(
      REQUEST_COPYTABLE,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackString(NewDataDirectoryName);
        R.PackString(NewTableName);
        R.PackBool(Options.CopyIndexes);
        R.PackBool(Options.SendProgress);
        // Sent only to a server with vgCopyTableData. As the last value it can be left out without
        // shifting the others.
        if (PeerHas(R.RemoteEngineVersion(), vgCopyTableData)) R.PackBool(Options.CopyData);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

// Returns false when the build was stopped at a data-lost question. Primary changes only the
// request code; the values sent are the same for both kinds of index.
bool TCursorRemote::AddIndex(bool Primary, const TIndexDefinition& Definition, const TIndexBuildOptions& Options) {
  // Cleared ahead of the request because it is read after it: a mark left by an earlier build
  // would make this one look stopped.
  FStoppedAtDataLost = false;
  Request(
      Primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        PackIndexDefinition(R, Definition);
        R.PackBool(Options.SendProgress);
        // Again a last value that depends on the server's version: without vgIndexDataLost the
        // request ends after SendProgress.
        if (PeerHas(R.RemoteEngineVersion(), vgIndexDataLost)) R.PackBool(Options.SendDataLost);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
  return !FStoppedAtDataLost;
}

// Works on the open cursor, so the request carries the position, and the cursor information in the
// reply brings the client in line with the table as it now is.
void TCursorRemote::DeleteIndex(const std::string& IndexName) {
  Request(
      REQUEST_DELETEINDEX,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        R.PackString(IndexName);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

// The same exchange as DeleteIndex but without a name; the request code alone says that all
// indexes go.
void TCursorRemote::DeleteAllIndexes() {
  Request(
      REQUEST_DELETEALLINDEXES,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

}  // namespace nimbra
