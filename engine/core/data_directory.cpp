#include "engine/core/data_directory.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"

namespace nimbra {

TDataDirectory::TDataDirectory(TDataSession& Owner, std::string_view NewName, std::string NewDirectory)
    : FDataSession(Owner), FName(NewName.substr(0, kMaxNameLength)), FDirectory(std::move(NewDirectory)) {
  if (!IsRemote()) {
    FLocks = std::make_unique<TDataDirectoryLocks>(*this);
    FLocks->Open();
    FReadOnly = FLocks->ReadOnly();
  }
}

namespace {

// Sets a flag for the length of a scope, also when it is left by a throw.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

template <typename T>
void RemoveFromList(std::vector<T*>& List, T* Item) {
  auto it = std::find(List.begin(), List.end(), Item);
  if (it != List.end()) List.erase(it);
}

}  // namespace

TDataDirectory::~TDataDirectory() {
  Reset(false);
  TFlagScope freeing(FFreeing);
  while (!FQueryStatementList.empty()) {
    TQueryStatement* statement = FQueryStatementList.back();
    FQueryStatementList.pop_back();
    delete statement;
  }
  while (!FDataCursorList.empty()) {
    TDataCursor* cursor = FDataCursorList.back();
    FDataCursorList.pop_back();
    delete cursor;
  }
  FTransactionDataTableList.clear();
  while (!FDataTableList.empty()) {
    std::unique_ptr<TDataTable> table = std::move(FDataTableList.back());
    FDataTableList.pop_back();
    table.reset();
  }
  FLocks.reset();
}

void TDataDirectory::Reset(bool ResetCursors) {
  TFlagScope resetting(FResetting);
  for (TQueryStatement* statement : FQueryStatementList) statement->Reset();
  if (!ResetCursors) return;
  for (TDataCursor* cursor : FDataCursorList) cursor->Reset();
}

void TDataDirectory::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  for (TDataCursor* cursor : FDataCursorList) cursor->CheckCallbacks(NewClientData);
  for (TQueryStatement* statement : FQueryStatementList) statement->CheckCallbacks(NewClientData);
}

void TDataDirectory::AddDataCursor(TDataCursor* Cursor) { FDataCursorList.push_back(Cursor); }

void TDataDirectory::RemoveDataCursor(TDataCursor* Cursor) {
  if (!FFreeing) RemoveFromList(FDataCursorList, Cursor);
}

void TDataDirectory::AddQueryStatement(TQueryStatement* Statement) { FQueryStatementList.push_back(Statement); }

void TDataDirectory::RemoveQueryStatement(TQueryStatement* Statement) {
  if (!FFreeing) RemoveFromList(FQueryStatementList, Statement);
}

void TDataDirectory::CheckNotReadOnly(const std::string& TableName) const {
  if (FReadOnly) {
    DataEngine().RaiseError(NIMBRA_OSEACCES, {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName});
  }
}

void TDataDirectory::SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TDataDirectory::SetLogCallback(void* ClientData, pLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

void TDataDirectory::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
  if (FSteppedProgressCallback == nullptr) return;
  if (IsRemote()) {
    FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
    return;
  }
  const TDataEngine& engine = DataEngine();
  const std::string ext = ExtractFileExtension(Step);
  const char* suffix = nullptr;
  if (SameTextIgnoreCase(ext, engine.DataExtension())) {
    suffix = " (data)";
  } else if (SameTextIgnoreCase(ext, engine.IndexExtension())) {
    suffix = " (indexes)";
  } else if (SameTextIgnoreCase(ext, engine.BlobExtension())) {
    suffix = " (BLOBs)";
  }
  if (suffix == nullptr) return;
  FSteppedProgressCallback(FSteppedProgressClientData, ExtractTableName(Step, ext) + suffix, PercentDone);
}

void TDataDirectory::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

TDataEngine& TDataDirectory::DataEngine() const { return FDataSession.DataEngine(); }

void TDataDirectory::SetName(std::string_view Value) { FName = std::string(Value.substr(0, kMaxNameLength)); }

bool TDataDirectory::InMemory() const { return IsMemoryDatabase(FName); }

bool TDataDirectory::IsRemote() const { return FDataSession.IsRemote(); }

std::string TDataDirectory::ProperDataDirectoryName() const {
  if (IsRemote() || FDataSession.IsServer()) return FName;
  return RemoveTrailingBackslash(FDirectory);
}

uint16_t TDataDirectory::ProgressPercent() const { return FDataSession.ProgressPercent(); }

void TDataDirectory::ListTableNames(plat::TStrings& TableNameList, bool PartialDirectory) {
  TableNameList.Clear();
  const std::string& ext = DataEngine().DataExtension();
  const std::string mask = PartialDirectory ? RemoveTrailingBackslash(FDirectory) + "*/*" + ext
                                            : FDirectory + "*" + ext;
  DataEngine().GetFileNames(InMemory(), mask, false, false, TableNameList);
}

}  // namespace nimbra
