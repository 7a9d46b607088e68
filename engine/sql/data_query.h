// TDataQuery: one query of a statement: the top-level query, a query merged
// by UNION, INTERSECT or EXCEPT, or an IN sub-select.
//
// The parser fills it (ParseQuery and the clause parsers in
// sql_parser.cpp), preparation completes it and execution walks it. It
// owns its source tables, clause records, condition trees, merged queries
// and sub-queries; every tree comes from its statement's arena, which
// outlives the query. The statement handle owns the top-level query.
//
// Errors: every syntax error raises 11949 (NIMBRA_SQLPARSE) through the
// statement's parser with the token's line and column; the query keeps what
// was built so far and is freed with its statement.
//
// One thread at a time (the statement's).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/expr/exp_tree.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/filter/record_condition.h"
#include "engine/sql/definition_records.h"
#include "engine/sql/query_records.h"
#include "engine/sql/source_alias_list.h"
#include "engine/sql/source_table.h"
#include "engine/sql/sql_types.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/util/char_sets.h"

namespace nimbra {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;
class TImplicitTransaction;
class TQueryStatement;
struct TFieldDefinition;
struct TIndexDefinition;
struct TServingRange;

class TDataQuery : public ExprQuery {
 public:
  explicit TDataQuery(TQueryStatement* Owner);
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;
  // Frees everything in the order that keeps filters before the trees
  // they point into: source tables (their joins first), extra tables, join
  // expressions, clause records, condition trees, sub-queries, merged
  // queries; each list last item first.
  ~TDataQuery() override;

  // ---- ExprQuery -------------------------------------------------------------
  ExprQuery* AddSubSelect() override;
  void ParseQuery(ExprQuery* Calling) override;
  const std::string& StatementText() const override { return FStatementText; }
  ExprSourceTable* AddExtraTable() override;
  void BuildSubSelectFilter(TExpToken* Node) override;
  ExprCursor* ResultTable() override;

  // ---- Services ------------------------------------------------------------------
  TQueryStatement& QueryStatement() const { return *FQueryStatement; }
  TDataDirectory& DataDirectory() const;
  TDataSession& DataSession() const;
  TExpressionParser& Parser() const;
  TExpressionVerifier& Verifier() const;
  // Raises 11950 (NIMBRA_SQLEXEC) with Message through the statement.
  [[noreturn]] void ExecuteError(std::string_view Message) const;
  TSourceTable* MasterSourceTable() const {
    return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
  }
  void AddSubQuery(std::unique_ptr<TDataQuery> Query);
  void AddMergeQuery(std::unique_ptr<TDataQuery> Query);

  // ---- Parsing (sql_parser.cpp) ------------------------------------------------------
  void ParseSelect();
  std::string ParseTableName();
  void ParseEndOfStatement();
  // The 32-bit integer at the current token, consumed; else the expected
  // error for "Integer" (also for digits beyond 32 bits).
  int32_t ParseIntegerOption();
  // The same check, leaving the token current.
  int32_t IntegerOptionValue();

  // ---- Preparation (query_prepare.cpp, result_fields.cpp) -------------------------
  // Prepares the sub-queries and merged queries, then this query.
  void PrepareQuery();
  void PrepareSelect();
  void OpenSourceTables();
  // Opens the tables that LASTAUTOINC() and IDENT_CURRENT() name (read
  // only); the last step of preparing a SELECT, INSERT, UPDATE or DELETE.
  void OpenExtraTables();
  // On a server session: the right the statement type needs, asked of the
  // session's rights check (11288 when missing) on the target table's
  // database, and drRead on the database of every other table the
  // statement reads (those of its sub-selects and merged queries too). A
  // statement without source tables and without a named table needs its
  // right on the statement's own database. Transaction statements need none.
  void CheckRights();
  // On a server session: the right the statement type needs on the
  // database of the table it names (INTO a table: drCreate, as creating it
  // there does).
  void CheckTargetRights();
  // RENAME on a server session: the database a path in the new name names
  // is resolved and needs drRename; it must be the table's own (11950).
  void CheckNewTableName();
  void PrepareResultFields();
  void ResolveOrderByFields();
  // The result column a GROUP BY or ORDER BY item names: a plain column by
  // alias and name, or any column by its result name; nil when none.
  // With AggregatesByColumn aggregate columns match by their column too.
  TResultField* FindResultField(const TClauseColumn& Item, bool AggregatesByColumn = false) const;
  // HAVING: verified over the source columns inside its aggregate calls,
  // each call bound to the result column with an equal expression, then
  // verified again over the result columns.
  void PrepareHaving();
  void VerifyHavingCondition();
  // The verifier's field callback over the result columns.
  static bool ResolveResultField(void* ClientData, TExpToken* Field);
  void FindOrderByIndex();
  // DISTINCT: at most 1024 columns, none a BLOB (11949 at the column).
  void CheckDistinctFields();
  void VerifyWhereConditions(bool AllowUnknownTypes);
  bool CanUseLiveResult() const;
  void MapLiveResultFields();
  // The source table of a column: by alias, else the first table holding
  // the column (its number in FieldNum); with FirstIfEmpty an empty name
  // takes the aliased or first table. Nil when none.
  TSourceTable* FindSourceTable(std::string_view Alias, const std::string& FieldName, uint16_t& FieldNum,
                                bool FirstIfEmpty) const;
  // The verifier's field callback over the source tables (ClientData: the
  // query).
  static bool ResolveSourceField(void* ClientData, TExpToken* Field);
  // The field callback of evaluation: a column's value from its source
  // table's current record buffer.
  static void GetSourceFieldValue(void* ClientData, const void* RecordData, TExpToken* Field);

  // ---- Joins and row conditions (query_joins.cpp) --------------------------------------
  // A join condition verified as a Boolean condition over the source tables.
  void VerifyJoinCondition(TExpToken* Condition, bool AllowUnknownTypes);
  // The source tables whose columns Token reads.
  std::set<const TSourceTable*> ReferencedTables(const TExpToken* Token) const;
  // Adds the source tables whose columns Token reads to Tables.
  void CollectReferencedTables(const TExpToken* Token, std::set<const TSourceTable*>& Tables) const;
  // Token holds a comparison (or LIKE, or an extended predicate) between
  // columns of different tables.
  bool ContainsJoinComparison(const TExpToken* Token) const;
  // ANDs Token (now the query's) onto the WHERE tree / the conditions
  // evaluated for every combined row.
  void AddWhereCondition(TExpToken* Token);
  void AddScanCondition(TExpToken* Token);
  // The scan conditions over the current combined row (true without any).
  bool ScanConditionsSatisfied();
  // Condition over the current combined row (true for nil).
  bool ConditionHolds(TExpToken* Condition);
  // Tree := Token, or Tree AND Token.
  static void AndOnto(ExpTokenHolder& Tree, TExpToken* Token);
  // The first and next combined rows through the driver's joins.
  bool FirstJoinedRow();
  bool NextJoinedRow();
  // The same walk backwards from the last combined row; and the first
  // combined row of the driver's record after the current one (after a
  // delete: the record that now follows), the current record's other
  // combinations skipped.
  bool LastJoinedRow();
  bool PriorJoinedRow();
  bool RefreshJoinedRow();
  // The conditions found at execution (WHERE pass 2 and the outer-join
  // targets) over the current combined row (true without any). Over one
  // table they are decided in their compiled form where they compile (its
  // record read in place, the parameters bound for this execution), else by
  // the evaluator; the verdict is the same.
  void AddTempScanCondition(TExpToken* Token);
  bool TempScanConditionsSatisfied();
  const TRecordCondition* CompiledTempScan();
  void ForgetCompiledTempScan();

  // ---- The join tree's shape (join_order.cpp) -----------------------------------------------
  // The table with a join of JoinType to Table; nil when none.
  TSourceTable* FindJoinParent(const TSourceTable* Table, TJoinType JoinType) const;
  bool IsInnerJoinTarget(const TSourceTable* Table) const;
  // Table, or a table reached from it through inner parents, has a parent
  // of JoinType.
  bool IsJoinTargetOfType(const TSourceTable* Table, TJoinType JoinType) const;
  // The top of Table's tree going up inner, then left outer, then right
  // outer parents (a comma join is no parent here); Table when it has none.
  TSourceTable* FindJoinRoot(TSourceTable* Table) const;
  // The plan text of the join tree.
  std::string DescribeJoins() const;

  // ---- Execution (query_execute.cpp) --------------------------------------------------
  // Runs the query; False when the caller aborted through the progress
  // callback.
  bool ExecuteQuery();
  void ResetExecution();
  // The result set (the driver cursor of a live result, else the result
  // table) copied with indexes and rows (query_save.cpp).
  void SaveResultToTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                         bool SendProgress);
  // The statement's database as a copy names its target: "Memory", the
  // database's name on a server session, else its folder.
  std::string StatementDatabaseName() const;
  TDataCursor* ResultCursor() const { return FResultTable; }

  // ---- Plan (query_plan.cpp) ------------------------------------------------------------
  // Appends Text, wrapped at 80 columns, as one entry of the statement's
  // plan (an empty line for an empty text).
  void AddPlanLine(std::string_view Text);
  // A section title, a dashed line of its length and an empty line.
  void AddPlanTitle(std::string_view Title);
  bool PlanOn() const;

  // ---- The query (fields in the order of the data model) ---------------------------
  TQueryStatement* FQueryStatement;
  TDataQuery* FParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> FSubQueries;
  std::vector<std::unique_ptr<TDataQuery>> FMergeQueries;
  bool FIsOpen = false;
  uint8_t FQueryType = 0;
  bool FNoCaseIndex = false;
  bool FUniqueIndex = false;
  bool FUsingParentheses = false;
  double FExecutionTime = 0;
  // The last execution ended with its result cursor at its beginning.
  bool FResultAtBeginning = false;
  bool FWantLiveResult = false;
  int32_t FRowsAffected = 0;
  int32_t FMaxNumOfRows = -1;
  bool FDistinctResult = false;
  bool FHasAggregateCalcs = false;
  bool FHasAvgs = false;
  bool FHasStdDevs = false;
  bool FHasRunSums = false;
  bool FHasExpressions = false;
  bool FHasBlobExpressions = false;
  bool FHasScanExpressions = false;
  bool FHasTempScanExpressions = false;
  bool FJoinedResult = false;
  bool FNoJoinOptimizations = false;
  bool FJoinOptimizeCosts = false;
  bool FHasWhereExpression = false;
  bool FHasHavingExpression = false;
  bool FOrderedResult = false;
  bool FAutoOrderedResult = false;
  bool FOrderByExistingIndex = false;
  uint8_t FOrderByIndexPos = 0;
  // This execution's driver order when its WHERE is one key range of an
  // index and the result's key fixes the row order (ReadsDriverInAnyOrder):
  // that index, the driver's range set to the WHERE's.
  std::optional<uint8_t> FWhereRangeIndexPos;
  // That range is one key of a unique index: the driver reads it by one
  // search (TSourceTable::ReadOneKey), no range is set on its cursor.
  bool FWhereRangeIsOneKey = false;
  // The WHERE's serving range, kept for the next execution (made at the first).
  std::unique_ptr<TServingRange> FServingRange;
  bool FOrderByContainsExpressions = false;
  std::vector<std::unique_ptr<TOrderByField>> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  std::vector<std::unique_ptr<TGroupByField>> FGroupByFields;
  bool FSingleRowResult = false;
  bool FSimpleFunctionResult = false;
  uint8_t FSimpleFunctionIndexPos = 0;
  bool FHavingResult = false;
  bool FLiveResult = false;
  bool FInPlaceResult = false;
  TSubSelectType FSubSelectType = stNone;
  TMergeType FMergeType = mtNone;
  std::string FResultTableName;
  TDataDirectory* FResultDataDirectory = nullptr;  // canned: the result's database
  bool FOwnsResultDataDirectory = false;           // a use of it was taken (another folder)
  std::unique_ptr<TDataCursor> FResultCursor;      // canned: the result table's cursor
  TDataCursor* FResultTable = nullptr;  // live: the driver's cursor (owned by its source table); canned: FResultCursor
  // A result column reads or holds a BLOB (LIST of a text column included):
  // rows carry open BLOBs to free, rows compare by their BLOBs too.
  bool FHasBlobFields = false;
  std::vector<std::unique_ptr<TSourceTable>> FSourceTables;
  TSourceAliasStringList FAliases;  // the correlation names of FSourceTables
  std::vector<std::unique_ptr<TSourceTable>> FExtraTables;
  std::vector<std::unique_ptr<TJoinExpression>> FJoinExpressions;
  std::vector<std::unique_ptr<TResultField>> FResultFields;
  std::vector<TResultField*> FHiddenResultFields;  // items belong to FResultFields
  std::vector<std::unique_ptr<TUpdateField>> FUpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> FUpdateValues;
  bool FWhereCostSet = false;
  int64_t FTotalWhereCost = 0;
  ExpTokenHolder FWhereExpressionTokens;
  ExpTokenHolder FHavingExpressionTokens;
  ExpTokenHolder FScanExpressionTokens;
  ExpTokenHolder FTempScanExpressionTokens;
  // FTempScanExpressionTokens compiled, once per execution at its first use.
  std::optional<TRecordCondition> FTempScanCondition;
  bool FTempScanCompiled = false;
  int32_t FSubSelectFilterHandle = 0;
  bool FEncrypted = false;
  std::string FEncryptionPassword;
  int32_t FLocaleID = 0;
  bool FEncryptedSet = false;
  bool FLocaleIDSet = false;
  int32_t FTopRows = -1;
  int32_t FRangeStart = -1;
  int32_t FRangeEnd = -1;
  bool FSelectAllColumns = false;
  std::string FStatementText;
  bool FIdentityOnly = false;
  bool FContainsNonCalcFields = false;
  bool FContainsCalcFields = false;
  std::vector<uint8_t> FRowValue;  // a column's value while a result row is filled
  // Per result column, where FillResultRow takes a plain column's stored
  // value from its source record without the field copy in between (see
  // PlanRowCopies); planned at an execution's first row.
  struct TRowCopy {
    const TFieldDefinition* Target = nullptr;  // null: the column is filled the general way
    uint16_t SourceOffset = 0;                 // the source field's null byte
  };
  std::vector<TRowCopy> FRowCopies;
  bool FRowCopiesPlanned = false;
  // Per result column, how an aggregate's start value is set and a row
  // folded into its group: on the stored bytes (see PlanAggregateFolds),
  // or, with Target null, the general way. Planned with FRowCopies.
  struct TAggregateFold {
    const TFieldDefinition* Target = nullptr;  // the column, a number stored as its value
    const TFieldDefinition* Count = nullptr;   // AVG's hidden count column
    TSourceTable* Source = nullptr;            // null: COUNT(*), every row counts 1
    uint16_t SourceOffset = 0;                 // the argument's null byte in Source's record
  };
  std::vector<TAggregateFold> FAggregateFolds;
  // A value as StoreUpdateValue hands it to its column: zeros past its
  // first FStoreValueUsed bytes, so a value is padded by clearing only what
  // the one before left.
  std::vector<uint8_t> FStoreValue;
  size_t FStoreValueUsed = 0;
  // One column's value in a record buffer of the result table; the grouping
  // keeps these across rows so that folding a row allocates nothing.
  struct TColumnValue {
    std::vector<uint8_t> Bytes;
    bool Null = true;
  };
  TColumnValue FFoldRow, FFoldGroup, FFoldExtra, FFoldStart;

  // ---- Data change, transaction and definition statements -------------------
  // The COMMIT clause of INSERT, UPDATE and DELETE; COMMIT FLUSH.
  int32_t FCommitInterval = 0;
  bool FCommitIntervalSet = false;
  bool FCommitFlush = false;
  // START TRANSACTION WITH: the tables as written (empty: the whole database).
  std::vector<std::string> FTransactionTables;
  // The table a definition or maintenance statement works on is
  // FResultTableName; these complete it.
  std::string FNewResultTableName;
  std::string FResultIndexName;
  bool FResultExclusive = false;
  std::string FResultFile;
  char FDelimiter = ',';
  bool FHeaders = false;
  std::vector<std::string> FFields;  // EXPORT/IMPORT COLUMNS
  std::string FDateFormat;
  std::string FTimeFormat;
  char FDecSeparator = 0;  // 0: not written
  bool FForceIndexRebuild = false;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
  std::vector<std::unique_ptr<TCreateField>> FCreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> FCreateIndexes;
  std::unique_ptr<TCreateIndex> FCreateTextIndex;
  std::string FDescription;
  bool FDescriptionSet = false;
  int32_t FIndexPageSize = 4096;
  bool FIndexPageSizeSet = false;
  int32_t FBlobBlockSize = 512;
  bool FBlobBlockSizeSet = false;
  uint16_t FUserMajorVersion = 1;
  bool FUserMajorVersionSet = false;
  uint16_t FUserMinorVersion = 0;
  bool FUserMinorVersionSet = false;
  int32_t FLastAutoInc = -1;
  bool FStructureAltered = false;
  bool FNoBackups = false;
  std::vector<std::string> FStopWords;
  bool FStopWordsSet = false;
  TCharSet FSpaceChars;
  bool FSpaceCharsSet = false;
  TCharSet FIncludeChars;
  bool FIncludeCharsSet = false;
  // Built by preparation from FCreateFields, FCreateIndexes and
  // FCreateTextIndex: slot 0 the primary index, 1..FIndexCount the
  // secondary ones, 31 the text index.
  std::vector<TFieldDefinition> FFieldDefinitions;
  uint8_t FIndexCount = 0;
  std::array<TIndexDefinition, kIndexDefinitionCount> FIndexDefinitions{};
  bool FAlterTableMissing = false;  // ALTER TABLE IF EXISTS of a missing table

  // ---- Data change and definition statements: preparation and execution ----
  // (definition_prepare.cpp, data_change_prepare.cpp, statement_execute.cpp)
  // The table a statement of types 2 to 17 works on; empty for the others.
  std::string TargetTableName() const;
  void PrepareCreateTable();
  void PrepareCreateIndex();
  void PrepareAlterTable();
  void PrepareInsert();
  void PrepareUpdate();
  void PrepareDelete();
  // INSERT (StarAllowed) or UPDATE target columns (11949 for a column of
  // another table, an unknown column or a count that differs from the
  // values).
  void ResolveUpdateFields(bool StarAllowed);
  // One target column per visible column of Table, in column order.
  void AddTableUpdateFields(TSourceTable& Table, std::vector<std::unique_ptr<TUpdateField>>& Into);
  void VerifyUpdateValues(bool AllowUnknownTypes);
  void VerifyUpdateValueType(const TExpToken& Column, TExpToken& Value, bool AllowUnknownTypes);
  void AddInsertSelectValues();
  // Runs a statement of types 2 to 20 with its plan header and footer;
  // False when the caller aborted through the progress callback.
  bool ExecuteStatementOfType();
  bool ExecuteDataChange();
  // With Ignore, the statement's cursors on its target table do not react
  // to its own changes; without, they do again.
  void SetTargetChangeDetection(bool Ignore);
  void ExecuteDefinition();
  void ExecuteTransactionStatement();

 private:
  // ---- Join preparation (query_joins.cpp) ----
  void AddCartesianJoins();
  void AddJoinClauseJoins();
  // The table a JOIN condition joins its target from; nil when none. A
  // comparison with the target's column on the left is turned round.
  TSourceTable* FindJoinSourceTable(TExpToken* Condition, const TSourceTable* Target);
  // Every column of Token belongs to a table at most Position in join order.
  bool ReferencesPriorTables(const TExpToken* Token, uint16_t Position) const;
  void SortSourceTables();
  void NumberJoinOrders();
  void RemoveRedundantJoins();
  void VerifyAllJoins(bool AllowUnknownTypes);
  void ReduceAllJoins();
  void VerifyScanConditions(bool AllowUnknownTypes);
  // The join tree from FROM, the JOIN clauses and WHERE, verified and
  // reduced; what WHERE keeps is single-table conditions.
  void PrepareJoinsAndWhere();
  // Sorted by join order, numbered, redundant comma joins removed.
  void ArrangeJoinTree();
  // ---- WHERE: joins out of it at preparation, filters at execution (where_conditions.cpp) ----
  void ExtractJoinConditions();
  // One node of the WHERE tree (Slot points at it); true when it was taken
  // out (Slot then holds what replaces it, nil when nothing).
  bool ExtractJoinCondition(TExpToken*& Slot);
  bool ExtractComparison(TExpToken*& Slot);
  // The condition (a comparison of T1's and T2's columns) becomes an inner
  // join from T1 to T2, or a scan condition when its right side computes.
  bool AddJoinFromWhere(TExpToken*& Slot, TSourceTable* T1, TSourceTable* T2);
  bool MoveToScanConditions(TExpToken*& Slot);
  // The node reads several tables in a way no single-table filter serves.
  bool SpansTables(const TExpToken* Token) const;
  bool ReachesThroughConditionalJoins(const TSourceTable* From, const TSourceTable* To) const;
  void ApplyWhereConditions(int Pass);
  // WHERE pass 1, the join order (when MayReorder), pass 2 and the plan's
  // scan section.
  void ApplyWhereAndOrderJoins(bool MayReorder);
  void ApplyConditionTree(TExpToken* Token, int Pass);
  void ApplyCondition(int Pass, TExpToken* Condition, TSourceTable& Table);
  // Each WHERE condition's level as pass 1 rated it (without costs), so
  // pass 2 neither prepares nor rates a served condition again.
  std::vector<std::pair<const TExpToken*, TOptimizeLevel>> FConditionLevels;
  void ReadDriverInRange(TDataCursor& Driver, const TServingRange& Range);
  // Condition (an exact range's) is an equality on a unique index of one
  // key field: its range is one key.
  static bool IsOneKeyOf(const TExpToken& Condition, TDataCursor& Driver, const TServingRange& Range);
  void ReadDriverAtKey(TSourceTable& Driver, const TServingRange& Range);
  int32_t AddConditionFilter(TSourceTable& Table, TExpToken* Prepared, bool Costs);
  void WriteConditionLines(const TExpToken* Condition, const std::string& Line);
  // ---- Join ordering (join_order.cpp) -------------------------------------------------
  void ResolveRightOuterJoins();
  // Table becomes the root of its join tree: the joins on the path above it
  // turn round (a RIGHT OUTER join becomes LEFT OUTER).
  void MakeDriverTable(TJoinType JoinType, TSourceTable* Table);
  void MoveSourceTable(TSourceTable* Parent, TSourceTable* Table, bool Moving);
  void OptimizeJoins();
  TOptimizeLevel GetJoinOptimizeLevel();
  // The table to try as the driver, nil when none. In a data change the
  // target stays the driver: the candidate is one whose tree the driver
  // reaches only through a comma join, and it becomes the root of that tree.
  TSourceTable* SmallestDriverCandidate() const;
  // What MakeDriverTable does for the optimizer, numbering the join orders
  // afterwards; in a data change only within Table's tree, the comma join
  // that reached the tree's root reaching Table instead.
  void PromoteDriver(TSourceTable* Table);
  bool PromotableInDataChange(TSourceTable* Table) const;
  bool JoinConditionsValid() const;
  std::vector<const TSourceTable*> FLastSmallestTable;
  // ---- IN sub-selects (sub_select.cpp) -------------------------------------------------
  // The filter tree on this sub-select's result for the IN condition Node
  // of the parent query, its outer value a constant of the current row.
  TExpToken* BuildSubSelectExpression(TExpToken* Node);
  // The sub-select's result column as a column of its result cursor.
  TExpToken* SubSelectColumnToken(TExpToken* Like);
  void WriteSubQueryExecution(const TExpToken* Node, int32_t FilterHandle);
  void DropSubSelectFilter();
  void InitializeRecordBuffers();
  void WriteScanExpressionExecution();
  void WriteJoinExecution();
  // ---- Recognition and SELECT (sql_parser.cpp) -----------------------------------
  void RecogniseStatement();
  void SetErrorContexts();
  void ParseResultField();
  // Plain column, aggregate column, aggregate expression or expression.
  void ClassifyResultField(TResultField& Field);
  // An aggregate column: its kind (and the query's flags for it), LIST's
  // separator and, for a column argument, the column's alias and name.
  // 11949 for an aggregate nested in its arguments.
  void SetCalculationType(TResultField& Field);
  void AddTableResultFields(TSourceTable& Table, size_t& InsertPos, int32_t Line, int32_t Column);
  void ResolveResultFieldTypes(TResultField& Field);
  // An aggregate call inside an expression and its hidden column.
  struct THiddenAggregate {
    TExpToken* Call;
    TResultField* Column;
  };
  void AddHiddenAggregates(TExpToken* Token, std::vector<THiddenAggregate>& Calls);
  void ReplaceAggregatesByFields(const std::vector<THiddenAggregate>& Calls);
  // Expressions over aggregates evaluated over a finished group row (a
  // BLOB column's value stays open on the row until the row is written).
  void CalculateAggregateExpressions(uint8_t* Group);
  bool HasAggregateExpressions() const;
  void AddRunningSums(uint8_t* Group);
  void AppendToList(const TResultField& Field, uint8_t* Row, uint8_t* Group);
  void NameResultFields();
  void ApplyWhereFilter();
  // With parameters: WHERE, scan and join conditions verified again, their
  // types taken from the values.
  void ReverifyConditions();
  void RefreshSourceTables();
  // Refreshes the tables that LASTAUTOINC() and IDENT_CURRENT() read, so
  // their values are current; one that preparation did not open raises
  // 11950 "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions".
  void RefreshExtraTables();
  // ---- Plan sections (query_plan.cpp); each writes only with the plan on ----
  void WritePlanHeader();
  void WriteTablesInvolved();
  void WriteResultSetGeneration();
  // The line naming the driver index that orders the result.
  void WriteExistingIndexOrder();
  void WriteTemporaryIndexOrder();
  void WriteGrouping();
  void WriteWherePlanHeader();
  // "The expression:", the condition and what the filter on Table does.
  void WriteBeforeJoinsLines(const TExpToken* Condition, const TSourceTable& Table, int32_t FilterHandle);
  void WritePlanFooter();
  // ---- The canned result (result_table.cpp) ----
  void OpenResultDirectory();
  void CreateResultTable();
  void FreeResultTable();
  std::vector<TFieldDefinition> ResultFieldDefinitions() const;
  // FCountNum and FSumNum of AVG and STDDEV: the hidden columns after the
  // result columns.
  void NumberAuxiliaryColumns();
  TIndexDefinition ResultPrimaryIndex() const;
  void FillResultRow(uint8_t* Row);
  void PlanRowCopies();
  void PlanAggregateFolds();
  struct TRowProgress;
  uint8_t DriverScanIndexPos() const;
  // Puts the driver of generated rows on DriverScanIndexPos.
  void PlaceDriverForScan();
  bool ResultKeyFixesRowOrder() const;
  // The lone driver's rows may be read in any order: plain rows, all of
  // them kept, into a result whose key fixes their order.
  bool ReadsDriverInAnyOrder() const;
  bool GenerateRows();
  bool GenerateIdentityResult();
  // ---- Grouped results (query_grouping.cpp) ----
  void ResolveGroupByFields();
  // An aggregate column's start value in a generated row (and its hidden
  // count and sum).
  void StoreAggregateStart(const TResultField& Field, uint8_t* Row);
  // The same, and the fold of AccumulateAggregates, for a column planned
  // to fold on the stored bytes.
  static void StartFoldInPlace(const TAggregateFold& Fold, TResultCalculation Kind, uint8_t* Row);
  void FoldInPlace(const TAggregateFold& Fold, TResultCalculation Kind, const uint8_t* Row, uint8_t* Group) const;
  // Row folded into the group row Group.
  void AccumulateAggregates(uint8_t* Row, uint8_t* Group);
  void FinishAggregates(uint8_t* Group);
  // G (the group's value) folded with R (a row's, not NULL) by Kind.
  void AccumulateValue(TResultCalculation Kind, const TFieldDefinition& Definition, TColumnValue& G,
                       const TColumnValue& R) const;
  void BindHavingAggregates(TExpToken* Token);
  // The HAVING condition over the group row Group.
  bool HavingSatisfied(uint8_t* Group);
  void ApplyHaving(uint8_t* Group);
  bool GenerateSingleRowResult();
  // The select list holds aggregate columns and nothing else: one group row.
  bool IsSingleRowResult() const { return FContainsCalcFields && !FContainsNonCalcFields; }
  bool IsSimpleFunctionResult();
  void GenerateSimpleFunctionRow(uint8_t* Group);
  bool GenerateGroupedRows();
  // The generation loop (progress, scan conditions, row limit): each
  // accepted combined row built into Row, then Take; false when aborted.
  // A row Wanted turns down is neither built nor taken (it still counts
  // toward the limit).
  bool ForEachGeneratedRow(uint8_t* Row, int32_t RowLimit, const std::function<void()>& Take,
                           const std::function<bool()>& Wanted = nullptr);
  // The select-list column whose row copy fills the first field of the
  // result's key (FRowCopies planned), or -1.
  int32_t LeadingKeyColumn() const;
  // DISTINCT: Row hashed and appended only when the "Distinct" index of
  // the result does not hold its hash yet.
  void AppendDistinctRow(uint8_t* Row, std::vector<uint8_t>& Found);
  int32_t TrimToTop();
  // UNION, INTERSECT and EXCEPT: every merged result folded into this
  // query's result in statement order (set_operations.cpp).
  void MergeResults();
  // At preparation: BLOB columns only with ALL, and column types that merge.
  void VerifyMergeColumns(TDataQuery& Merge);
  bool FindMergeMatch(TDataQuery& Merge, const uint8_t* Source, uint8_t* Row, uint8_t* Found,
                      const std::unordered_set<int32_t>* Skip);
  bool MergedBlobsEqual(TDataQuery& Merge, const uint8_t* Source, const uint8_t* Found);
  void MergeOneResult(TDataQuery& Merge, bool IndexNeeded);
  void CopyMergedRow(TDataQuery& Merge, const uint8_t* Source, uint8_t* Row);
  // The result rows Unwanted picks, deleted in physical order.
  void DeleteResultRowsWhere(const std::function<bool(const uint8_t* Row)>& Unwanted);
  void AddMergeIndex(TMergeType MergeType);
  void DropMergeIndex();
  void ParseInto();
  void ParseFromList();
  TSourceTable* AddSourceTable(uint16_t& NextOutputOrder);
  void ParseCorrelationName(TSourceTable* Table, bool JoinTable);
  // Raises the duplicate error at the earlier table that has Table's
  // correlation name, else records the name (every source table passes
  // here once its name is parsed).
  void CheckDuplicateAlias(const TSourceTable* Table);
  void SkipOpenParentheses(int32_t& Count);
  void ParseJoins(uint16_t& NextOutputOrder, int32_t& OpenParentheses);
  void ParseWhere();
  void ParseGroupBy();
  void ParseGroupByField();
  void ParseHaving();
  void ParseOrderBy();
  void ParseOrderByField();
  void AddAutomaticOrderBy();
  void ParseSelectOptions();
  void ParseTop();
  void ParseLocale();
  void ParseEncryption();
  void ParseMergeQueries();
  // A GROUP BY or ORDER BY item: a column, or an integer result column
  // number; fills the item's names, number, literal and tree.
  void ParseColumnItem(TClauseColumn& Target);

  // ---- Data change and transaction statements (data_change_parser.cpp) ----
  void ParseDataChangeStatement();
  void ParseInsert();
  void ParseInsertSource();
  void ParseUpdate();
  void ParseUpdateFromList(uint16_t& NextOutputOrder);
  void ParseDelete();
  void ParseCommitInterval();
  void ParseNoJoinOptimize();
  void ParseJoinOptimizeCosts();
  void ParseStartTransaction();
  void ParseRollback();
  void ParseCommit();
  TSourceTable* AddTargetTable(uint16_t& NextOutputOrder);
  void ParseTargetCorrelationName(TSourceTable* Table, std::span<const std::string_view> StopWords);
  void ParseUpdateField();
  void ParseUpdateValue(uint8_t Options);  // TParseOptions
  // ---- Definition and maintenance statements (definition_parser.cpp) ------
  void ParseDefinitionStatement();
  void ParseCreateTable();
  void ParseAlterTable();
  void ParseAlterAction();
  void ParseCreateIndex();
  void ParseDropIndex();
  void ParseTableStatement();
  void ParseTransferTable();
  bool ParseIfExists();
  bool ParseIfNotExists();
  void ParseColumnDefinition(TCreateField& Item, bool TypeRequired);
  void ParseColumnAttributes(TCreateField& Item);
  std::string ParseDefaultValue(std::string_view Kind);
  void ParseTableConstraint(TCreateIndex& Item);
  void ParseIndexOptions(TCreateIndex& Item);
  void ParseIndexFields(TCreateIndex& Item);
  void ParseIndexField(TCreateIndex& Item);
  void ParseIndexCompression(TCreateIndex& Item);
  void ParseNoKeyStats(TCreateIndex& Item);
  TCreateIndex& AddCreateIndex(int32_t Line, int32_t Column);
  void ParseCreateTableOptions();
  void ParseAlterTableOptions();
  void ParseTextIndex();
  void ParseDescription(std::string& Text, bool& Set);
  void ParseIndexPageSize();
  void ParseBlobBlockSize();
  void ParseUserVersion();
  void ParseLastAutoInc();
  void ParseNoBackup();
  void ParseTextOptions();
  void ParseDelimiter();
  void ParseWithHeaders();
  void ParseColumns();
  void ParseDateTimeFormats();
  std::string ParseConstantString();
  std::vector<std::string> ParseStopWords();
  TCharSet ParseCharList();
  char ParseDelimiterChar();
  char ParseDecimalChar();
  // The integer at the current token, consumed, when it lies in Min..Max;
  // else the expected error for Expected ("Integer").
  int64_t ParseBoundedInteger(int64_t Min, int64_t Max, std::string_view Expected = "Integer");
  bool SkipSymbol(std::string_view Word);
  // ---- Definition preparation (definition_prepare.cpp) -------------------
  void OpenTargetCursor();
  void CheckDefinitionBounds(size_t FieldCount, size_t SecondaryIndexCount);
  TFieldDefinition MakeFieldDefinition(const TCreateField& Item, uint16_t FieldNum) const;
  TIndexDefinition MakeIndexDefinition(const TCreateIndex& Item,
                                       const std::vector<TFieldDefinition>& Fields) const;
  void ResolveKeyField(const TCreateIndex& Item, size_t KeyPos, const std::vector<TFieldDefinition>& Fields,
                       TIndexDefinition& Definition) const;
  TIndexDefinition MakeTextIndexDefinition(const std::vector<TFieldDefinition>& Fields) const;
  void TakeAlterTableOptions(TDataCursor& Cursor);
  void ApplyColumnAction(const TCreateField& Item, uint16_t& MaxFieldNum);
  void ApplyIndexAction(const TCreateIndex& Item, bool UserPrimaryIndex, bool& PrimaryDropped);
  bool ReplaceColumnAttributes(const TCreateField& Item, TFieldDefinition& Definition) const;
  int32_t FindFieldDefinition(const std::string& Name) const;
  // ---- Definition execution (definition_execute.cpp) ---------------------
  // The statement's callbacks of these kinds forwarded from the cursor.
  enum TCallbackKinds : uint8_t { ckNone = 0, ckProgress = 1, ckSteppedProgress = 2, ckLog = 4, ckDataLost = 8 };
  void InstallCursorCallbacks(TDataCursor& Cursor, uint8_t Kinds);
  bool TargetExists();
  void ExecuteCreateTable();
  void ExecuteAlterTable();
  void ExecuteEmptyTable();
  void ExecuteOptimizeTable();
  void ExecuteExportTable();
  void ExecuteImportTable();
  void ExecuteRepairTable(bool VerifyOnly);
  void ExecuteUpgradeTable();
  void ExecuteDropIndex();
  void ExecuteCreateIndex();
  std::vector<TFieldDefinition> TransferColumns(TDataCursor& Cursor) const;
  std::string TransferFileName() const;
  // ---- Data change execution (data_change_execute.cpp) --------------------
  void StoreUpdateValue(uint8_t* Record, size_t Index, TExpToken& Value);
  uint8_t* PlaceStoreValue(const TExpToken& Value, size_t Size);
  void ExecuteInsertValues();
  bool ExecuteInsertSelect();
  void UpdateCurrentRow(TDataCursor& Cursor, uint8_t* Record);
  bool ExecuteUpdate();
  bool ExecuteDelete();
  // Ends the implicit transaction (rolled back when Aborted) and takes its
  // rows affected; not Aborted.
  bool FinishDataChange(TImplicitTransaction& Transaction, bool Aborted);
  // A column of a source table's current row for SET values and the
  // conditions of joined changes; a BLOB read whole.
  static void GetChangeFieldValue(void* ClientData, const void* RecordData, TExpToken* Field);
};

}  // namespace nimbra
