/*
 * Reads one table of a query row by row and, through the joins that start at it, steps through
 * combined rows as nested loops. SetTableName settles database and table, Open creates the cursor,
 * and InitializeCurRecordBuffer must then size the buffer, which Open leaves empty, before a row
 * is read. The single-table reads pass over deleted rows and rows failing the scan conditions; the
 * RecordRead methods build on them, start the joins with InitializeJoins and advance their targets
 * recursively. How a read ended is kept in FEndOfTable, FBeginOfTable and FEmptySideJoined.
 */
#include "engine/sql/source_table.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/filter_prepare.h"
#include "engine/sql/condition_nodes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
#include "engine/storage/data_records.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

// The path part of Name (up to its last delimiter), delimiters kept.
std::string_view PathPart(std::string_view Name) {
  const size_t Last = Name.find_last_of("/\\");
  return Last == std::string_view::npos ? std::string_view() : Name.substr(0, Last + 1);
}

}  // namespace

TSourceTable::TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}

TSourceTable::~TSourceTable() {
  // The cursor works on the database, so the database is given back last, and only if Open took a
  // use of its own; the statement's database stays open.
  FreeJoins();
  FCursor.reset();
  if (FOwnsDataDirectory) FDataDirectory->DataSession().CloseDataDirectory(FDataDirectory, false);
}

ExprCursor* TSourceTable::DataCursor() {
  return FCursor == nullptr ? nullptr : &FCursor->Filters().TextSearch();
}

std::string DatabasePartOf(std::string_view Name, bool Server) {
  const std::string_view Path = PathPart(Name);
  if (Server) return StripBackslashes(Path);
  if (IsMemoryDatabase(Path)) return "Memory";
  // A lone separator is kept, since removing it would turn the root folder into an empty path.
  return Path.size() > 1 ? RemoveTrailingBackslash(Path) : std::string(Path);
}

TDataDirectory* OpenNamedDatabase(TDataSession& Session, const std::string& Name) {
  if (!Session.IsServer()) {
    if (!IsMemoryDatabase(Name)) return Session.OpenDataDirectory("", Name, false, false, false);
    return Session.OpenDataDirectory("Memory", "", false, false, false);
  }
  const bool Memory = IsMemoryDatabase(Name);
  const std::string DatabaseName = Memory ? "Memory" : Name;
  std::string Path;
  Session.DoGetPath(DatabaseName, Path);
  TDataDirectory* Database = Session.OpenDataDirectory(DatabaseName, Path, false, false, !Memory);
  // The open above has taken a use of the database, so a failed rights lookup must give it back
  // before the error goes on.
  try {
    int32_t Rights = 0;
    Session.DoGetRights(DatabaseName, Rights);
    Database->SetServerRights(Rights);
  } catch (...) {
    Session.CloseDataDirectory(Database, false);
    throw;
  }
  return Database;
}

void TSourceTable::Open(bool WantLive) {
  TDataDirectory& Own = FDataQuery->DataDirectory();
  if (IsOwnDatabase(Own)) {
    FDataDirectory = &Own;
  } else {
    FDataDirectory = OpenNamedDatabase(Own.DataSession(), FDirectoryName);
    // Set right after the open, so the destructor gives the database back even if opening the
    // cursor raises below.
    FOwnsDataDirectory = true;
  }
  auto Cursor = std::make_unique<TDataCursor>(*FDataDirectory, false);
  Cursor->SetTableName(FTableName);
  Cursor->SetReadOnly(!WantLive);
  Cursor->SetExclusive(FExclusive);
  Cursor->SetSourceTable(true);
  Cursor->OpenCursor(false, false);
  // Handed over only once it is open: if OpenCursor raises, the local pointer frees the cursor and
  // IsOpen stays false.
  FCursor = std::move(Cursor);
  FCurRecordBuffer.clear();
}

// A server session's tables name their database; a local one's their folder.
bool TSourceTable::IsOwnDatabase(const TDataDirectory& Own) const {
  if (Own.InMemory()) return IsMemoryDatabase(FDirectoryName);
  if (Own.DataSession().IsServer()) return SameTextIgnoreCase(FDirectoryName, Own.Name());
  // An exact compare: the same folder written in another case counts as another database and is
  // opened with a use of its own.
  return FDirectoryName == Own.Directory();
}

void TSourceTable::InitializeCurRecordBuffer() { FCurRecordBuffer.assign(FCursor->RecordSize(), 0); }

uint16_t TSourceTable::FindField(const std::string& SourceFieldName) {
  // Positions run from 1, which leaves 0 free for "not found"; what is returned is the field's
  // FieldNum, not its position.
  for (uint16_t Pos = 1; Pos <= FCursor->PhysicalFieldCount(); ++Pos) {
    const TFieldDefinition& Field = FCursor->GetPhysicalFieldDefinitionByPos(Pos);
    if (SameTextIgnoreCase(Field.FieldName, SourceFieldName)) return Field.FieldNum;
  }
  return 0;
}

void TSourceTable::SetTableName(std::string_view Value) {
  const std::string Name = ConvertPathDelimiters(Value);
  if (Name == FWrittenName && !FTableName.empty()) return;
  FWrittenName = Name;
  TDataDirectory& Database = FDataQuery->DataDirectory();
  const std::string& Ext = Database.DataEngine().DataExtension();
  const bool Server = Database.DataSession().IsServer();
  FTableName = ExtractTableName(Name, Ext);
  if (ContainsPath(Name)) {
    FDirectoryName = DatabasePartOf(Name, Server);
  } else if (Server) {
    FDirectoryName = Database.Name();
  } else if (Database.InMemory()) {
    FDirectoryName = "Memory";
  } else {
    FDirectoryName = Database.Directory();
  }
  // Only an empty alias takes the default, so a later rename keeps it: naming the table "a" and
  // then "b" leaves the alias "a".
  if (FAliasName.empty()) FAliasName = FTableName;
}

// ---- Joins ---------------------------------------------------------------------------------

TJoin* TSourceTable::AddJoin(TJoinType JoinType, TSourceTable* TargetTable, TExpToken* JoinTokens) {
  auto Join = std::make_unique<TJoin>(this, JoinType, TargetTable, JoinTokens);
  const size_t Pos = GetJoinPosition(*Join);
  TJoin* Added = Join.get();
  FJoins.insert(FJoins.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(Join));
  return Added;
}

// Decides where AddJoin inserts, so that a join runs after the tables its condition reads. With
// joins to b, c and d in the list, a condition reading b and c gives 2, between c and d; one
// reading none of them gives 0, the front.
size_t TSourceTable::GetJoinPosition(const TJoin& ExistingJoin) const {
  size_t Pos = 0;
  for (size_t i = 0; i < FJoins.size(); ++i) {
    if (ExistingJoin.DependsUpon(FJoins[i]->FTargetTable)) Pos = i + 1;
  }
  return Pos;
}

void TSourceTable::AddJoinScanTokens(TExpToken* NextJoinToken) {
  // The holder lets go of the old tree first, because that tree becomes part of the combined one;
  // a plain reset would free it while it is still in use.
  TExpToken* Root = FJoinScanTokens.release();
  AndExpTokens(Root, NextJoinToken);
  FJoinScanTokens.reset(Root);
}

TJoin* TSourceTable::GetJoin(TJoinType JoinType, const TSourceTable* TargetTable) const {
  for (const auto& Join : FJoins) {
    if (Join->FJoinType == JoinType && Join->FTargetTable == TargetTable) return Join.get();
  }
  return nullptr;
}

void TSourceTable::VerifyJoins(bool AllowUnknownTypes) {
  for (const auto& Join : FJoins) {
    if (Join->JoinTokens() != nullptr) FDataQuery->VerifyJoinCondition(Join->JoinTokens(), AllowUnknownTypes);
  }
}

void TSourceTable::ReduceJoins() {
  for (const auto& Join : FJoins) {
    if (Join->JoinTokens() != nullptr) Join->ReduceJoinExpression();
  }
}

// Goes from the last join back, so a join is freed before the earlier ones it may depend on.
void TSourceTable::FreeJoins() {
  while (!FJoins.empty()) FJoins.pop_back();
}

// ---- Reading ---------------------------------------------------------------------------------

bool TSourceTable::ScanConditionsSatisfied() {
  TExpToken* Scan = FJoinScanTokens.get();
  if (Scan == nullptr) return true;
  // The result lands in the root token itself, which is why the tree is tested right afterwards
  // and evaluated anew for each row.
  EvaluateExpression(Scan, nullptr, FDataQuery, &TDataQuery::GetSourceFieldValue,
                     static_cast<LCID>(FDataQuery->FLocaleID));
  return IsTrueValue(*Scan);
}

bool TSourceTable::ReadNextVisible() {
  FEndOfTable = false;
  uint8_t* Buffer = CurRecordBuffer();
  while (FCursor->GetNextRecord(Buffer) == 0) {
    if (TDataCursor::GetRecordStatus(Buffer) == 0 && ScanConditionsSatisfied()) return true;
  }
  return PastEnd();
}

// One search replaces the walk. A record that is deleted or fails the scan conditions counts as no
// row at all, since no second one can match the key.
bool TSourceTable::ReadOneKeyRecord() {
  FEndOfTable = false;
  uint8_t* Buffer = CurRecordBuffer();
  if (FCursor->Find(true, FOneKey, 0, false, 0, Buffer) && TDataCursor::GetRecordStatus(Buffer) == 0 &&
      ScanConditionsSatisfied())
    return true;
  return PastEnd();
}

bool TSourceTable::PastEnd() {
  FEndOfTable = true;
  // Past its end a table reads as all NULL: the empty side of an outer join.
  FCursor->ClearRecord(CurRecordBuffer());
  return false;
}

// The mirror of ReadNextVisible; running out marks the beginning of the table, not its end.
bool TSourceTable::ReadPriorVisible() {
  FBeginOfTable = false;
  uint8_t* Buffer = CurRecordBuffer();
  while (FCursor->GetPriorRecord(Buffer) == 0) {
    if (TDataCursor::GetRecordStatus(Buffer) == 0 && ScanConditionsSatisfied()) return true;
  }
  FBeginOfTable = true;
  FCursor->ClearRecord(Buffer);
  return false;
}

// The false is for the caller to return; the outcome of the joins goes to FEmptySideJoined, which
// the PriorJoinRead methods ask for. Without joins, or for the driver (FJoinOrder 1), it is true
// and the joins are not touched.
bool TSourceTable::AtEnd(TReadDirection Direction) {
  FEmptySideJoined = FJoins.empty() || FJoinOrder == 1 || InitializeJoins(Direction);
  return false;
}

bool TSourceTable::FirstRecord() {
  if (FOneKey != nullptr) return ReadOneKeyRecord();
  FCursor->SetToBegin();
  return ReadNextVisible();
}

bool TSourceTable::LastRecord() {
  // FOneKey plays no part here, as it narrows forward reads only.
  FCursor->SetToEnd();
  return ReadPriorVisible();
}

// One key has at most one row, so whatever follows the first read is the end.
bool TSourceTable::NextRecord() { return FOneKey != nullptr ? PastEnd() : ReadNextVisible(); }

bool TSourceTable::PriorRecord() { return ReadPriorVisible(); }

bool TSourceTable::InitializeJoins(TReadDirection Direction) {
  bool All = true;
  for (const auto& Join : FJoins) {
    // No early return: the joins after a failed one are initialised for the current row as well.
    if (!Join->InitializeJoin(Direction)) All = false;
  }
  return All;
}

// At the end of a joined table that is not the driver its joins are still
// initialised over the all-NULL row: tables joined to the empty side of an
// outer join are read on, and the empty side stands only where its own
// joins find their rows (a LEFT JOIN b ... JOIN c ON b.y = c.z drops the
// rows of a without b, as the inner join after the outer one asks).
bool TSourceTable::FirstRecordRead(TJoinType /*JoinType*/) {
  if (!FirstRecord()) return AtEnd(rdForward);
  if (FJoins.empty()) return true;
  // The row already read is tried before moving on; a row whose joins do not all find theirs is
  // passed over.
  do {
    if (InitializeJoins(rdForward)) return true;
  } while (NextRecord());
  return AtEnd(rdForward);
}

bool TSourceTable::LastRecordRead(TJoinType /*JoinType*/) {
  if (!LastRecord()) return AtEnd(rdBackward);
  if (FJoins.empty()) return true;
  do {
    if (InitializeJoins(rdBackward)) return true;
  } while (PriorRecord());
  return AtEnd(rdBackward);
}

// Uses up the combinations of the current row before moving this table on, the last join turning
// fastest. With two matching rows each in b and c, one row of a gives b1 c1, b1 c2, b2 c1, b2 c2,
// and only then is the next row of a read.
bool TSourceTable::NextRecordRead() {
  if (FJoins.empty()) return NextRecord();
  if (PriorJoinReadNext(static_cast<int32_t>(FJoins.size()) - 1)) return true;
  while (NextRecord()) {
    if (InitializeJoins(rdForward)) return true;
  }
  return false;
}

bool TSourceTable::PriorRecordRead() {
  if (FJoins.empty()) return PriorRecord();
  if (PriorJoinReadPrior(static_cast<int32_t>(FJoins.size()) - 1)) return true;
  while (PriorRecord()) {
    if (InitializeJoins(rdBackward)) return true;
  }
  return false;
}

bool TSourceTable::RefreshRecordRead() {
  while (RefreshRecord()) {
    if (FJoins.empty() || InitializeJoins(rdForward)) return true;
  }
  // At the end the joins are initialised once more over the all-NULL row; the result is not
  // needed, as the read has failed already.
  if (!FJoins.empty()) InitializeJoins(rdForward);
  return false;
}

// Moves the join at JoinPos to its next row. When it has none left, the joins before it are moved
// by recursion and this one starts over. Reaching -1 means every combination is used up and the
// caller must advance its own table.
bool TSourceTable::PriorJoinReadNext(int32_t JoinPos) {
  if (JoinPos < 0) return false;
  TJoin& Join = *FJoins[static_cast<size_t>(JoinPos)];
  if (Join.FTargetTable->NextRecordRead()) return true;
  if (!PriorJoinReadNext(JoinPos - 1)) return false;
  // A condition reading an earlier join's table takes that table's new row.
  if (DependsOnEarlierJoin(JoinPos)) return Join.InitializeJoin(rdForward);
  // The condition is untouched by the earlier joins' move, so the target just restarts. A left
  // outer join without a row still counts when the NULL row's own joins found theirs.
  return Join.FTargetTable->FirstRecordRead(Join.FJoinType) ||
         (Join.FJoinType == jtLeftOuter && Join.FTargetTable->EmptySideJoined());
}

bool TSourceTable::PriorJoinReadPrior(int32_t JoinPos) {
  if (JoinPos < 0) return false;
  TJoin& Join = *FJoins[static_cast<size_t>(JoinPos)];
  if (Join.FTargetTable->PriorRecordRead()) return true;
  if (!PriorJoinReadPrior(JoinPos - 1)) return false;
  if (DependsOnEarlierJoin(JoinPos)) return Join.InitializeJoin(rdBackward);
  return Join.FTargetTable->LastRecordRead(Join.FJoinType) ||
         (Join.FJoinType == jtLeftOuter && Join.FTargetTable->EmptySideJoined());
}

// Looks at all earlier joins and not just the one before, because the recursion may have moved any
// of them.
bool TSourceTable::DependsOnEarlierJoin(int32_t JoinPos) const {
  const TJoin& Join = *FJoins[static_cast<size_t>(JoinPos)];
  for (int32_t i = 0; i < JoinPos; ++i) {
    if (Join.DependsUpon(FJoins[static_cast<size_t>(i)]->FTargetTable)) return true;
  }
  return false;
}

}  // namespace nimbra
