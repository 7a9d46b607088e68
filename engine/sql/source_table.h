// TSourceTable: one table a query reads (a FROM or JOIN table, or an extra
// table named inside LASTAUTOINC() or IDENT_CURRENT()).
//
// Names: SetTableName splits what the statement wrote into the database
// part (FDirectoryName) and the bare table name (FTableName, without the
// data-file extension); "/" and "\" both separate the path. Without a path
// the table lives in the statement's database. On a server session the
// path part is a database name. The alias defaults to the bare table name.
// Names change only while the table is not open.
//
// Open opens the table's database through the session (the statement's own
// database is used as it is, without a second use) and a cursor on the
// table, flagged as a query source table. The table owns the cursor and
// releases the database it opened; the cursor goes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "engine/expr/exp_tree.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/sql/sql_types.h"

namespace nimbra {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TDataQuery;
class TJoin;

// Opens, with a use of its own, the database that the path part of a table
// name a statement wrote names. On a server session that part is only ever
// a database name, never a folder of the server's machine: the session
// resolves it (raising its error, 11294, for a database that is not
// configured or not the user's; "Memory" is the client process's own) and
// the database gets the user's rights on it. A local session opens "Memory"
// or the folder. Raises what opening the database raises.
TDataDirectory* OpenNamedDatabase(TDataSession& Session, const std::string& Name);
// The database part of a table name that holds a path ("/", "\" or ":"),
// for OpenNamedDatabase: on a server session the path without its leading
// and trailing separators, locally "Memory" or the folder without its
// trailing separator.
std::string DatabasePartOf(std::string_view Name, bool Server);

class TSourceTable : public ExprSourceTable {
 public:
  explicit TSourceTable(TDataQuery* Owner);
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;
  ~TSourceTable() override;

  // ---- ExprSourceTable ------------------------------------------------------
  ExprCursor* DataCursor() override;
  const std::string& TableName() const override { return FTableName; }
  void SetTableName(std::string_view Value) override;

  const std::string& DirectoryName() const { return FDirectoryName; }
  const std::string& AliasName() const { return FAliasName; }
  void SetAliasName(std::string_view Value) { FAliasName = Value; }

  // Opens the table: read-only unless WantLive, exclusive when the
  // statement said so. Raises what opening the database or table raises.
  void Open(bool WantLive);
  bool IsOwnDatabase(const TDataDirectory& Own) const;
  bool IsOpen() const { return FCursor != nullptr; }
  // The database the table was opened in; null before Open.
  TDataDirectory* Database() const { return FDataDirectory; }
  TDataCursor& Cursor() const { return *FCursor; }
  // A zeroed buffer of the cursor's record size.
  void InitializeCurRecordBuffer();
  uint8_t* CurRecordBuffer() { return FCurRecordBuffer.data(); }
  // The stored field of that name (case ignored); 0 when there is none.
  uint16_t FindField(const std::string& SourceFieldName);

  // ---- Joins (the joins that start at this table) ------------------------------------
  TJoin* AddJoin(TJoinType JoinType, TSourceTable* TargetTable, TExpToken* JoinTokens);
  // 1 + the index of the last join whose target ExistingJoin depends upon;
  // 0 when none.
  size_t GetJoinPosition(const TJoin& ExistingJoin) const;
  // ANDs a condition onto the ones every row read as a join target must
  // satisfy.
  void AddJoinScanTokens(TExpToken* NextJoinToken);
  TExpToken* JoinScanTokens() const { return FJoinScanTokens.get(); }
  TJoin* GetJoin(TJoinType JoinType, const TSourceTable* TargetTable) const;
  bool IsJoinedTo(TJoinType JoinType, const TSourceTable* TargetTable) const {
    return GetJoin(JoinType, TargetTable) != nullptr;
  }
  // Every join condition verified as a Boolean condition (AllowUnknownTypes:
  // columns of a type not known yet pass).
  void VerifyJoins(bool AllowUnknownTypes);
  // Every join condition reduced to what expresses the join itself.
  void ReduceJoins();
  // Frees the joins (their filters dropped); before any target goes.
  void FreeJoins();

  // ---- Reading (the current row lands in CurRecordBuffer) -----------------------------
  // One table: the first (last) or next (prior) row that is not deleted and
  // satisfies the join scan conditions; false at the end (the beginning),
  // where a join target's buffer reads as all NULL (the empty side of an
  // outer join). A refresh reads the row that follows the current one (after
  // a delete: the row that now follows).
  bool FirstRecord();
  bool LastRecord();
  bool NextRecord();
  bool PriorRecord();
  bool RefreshRecord() { return NextRecord(); }
  // Combined rows through the joins (nested loops, declared order), forward
  // and backward.
  bool FirstRecordRead(TJoinType JoinType);
  bool LastRecordRead(TJoinType JoinType);
  bool NextRecordRead();
  bool PriorRecordRead();
  // The next record of this table itself with the first combined row of its
  // joins (the remaining combinations of the current record skipped).
  bool RefreshRecordRead();
  // Forward reads of one key: the table's rows are the record of Key (a
  // whole key of the cursor's current index, a unique one) or none, found
  // by one search instead of a walk from the table's start. Key stays the
  // caller's until it is set to nil, which reads the whole table again.
  void ReadOneKey(const uint8_t* Key) { FOneKey = Key; }
  bool EndOfTable() const { return FEndOfTable; }
  // After a read that found no row: the all-NULL row's own joins found
  // theirs, so it may stand as the empty side of an outer join.
  bool EmptySideJoined() const { return FEmptySideJoined; }
  void ResetEndOfTable() { FEndOfTable = FBeginOfTable = false; }

  std::vector<std::unique_ptr<TJoin>> FJoins;

  TDataQuery* FDataQuery;
  uint16_t FJoinOrder = 0;
  uint16_t FOutputOrder = 0;
  bool FExclusive = false;
  int32_t FLine = 0;
  int32_t FColumn = 0;

 private:
  std::string FWrittenName;  // the name as last given, delimiters unified
  std::string FDirectoryName;
  std::string FTableName;
  std::string FAliasName;
  TDataDirectory* FDataDirectory = nullptr;
  bool FOwnsDataDirectory = false;
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FCurRecordBuffer;
  bool FBeginOfTable = false;
  bool FEndOfTable = false;
  bool FEmptySideJoined = true;
  const uint8_t* FOneKey = nullptr;
  ExpTokenHolder FJoinScanTokens;

  bool ReadNextVisible();
  bool ReadOneKeyRecord();
  // No further row: the buffer reads as all NULL.
  bool PastEnd();
  bool ReadPriorVisible();
  bool AtEnd(TReadDirection Direction);
  bool ScanConditionsSatisfied();
  // Initialises every join in order (all of them, also after a failure);
  // true when each found its rows.
  bool InitializeJoins(TReadDirection Direction = rdForward);
  bool PriorJoinReadNext(int32_t JoinPos);
  bool PriorJoinReadPrior(int32_t JoinPos);
  bool DependsOnEarlierJoin(int32_t JoinPos) const;
};

}  // namespace nimbra
