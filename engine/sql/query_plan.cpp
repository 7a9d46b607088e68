// The plan of a SELECT: header, the tables involved, how the result set is
// generated and ordered, the WHERE conditions applied as filters, footer.
#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_text.h"
#include "engine/util/plan_words.h"
#include "platform/rtl/format_settings.h"

namespace nimbra {

namespace {

// Frames the main statement, while kQueryRule frames sub-queries and merged queries. The
// parentheses matter: with braces, std::string would take 80 and '=' as a list of two characters.
const std::string kMainRule(80, '=');
const std::string kQueryRule(80, '-');

std::string WithoutTrailingBlanks(std::string Text) {
  // For "Id \r\n" the last kept character is at index 1, so the erase starts at 2. Text that is
  // empty or all blanks gives npos, and npos + 1 wraps to 0, which clears the whole string.
  Text.erase(Text.find_last_not_of(" \t\r\n") + 1);
  return Text;
}

}  // namespace

void TDataQuery::AddPlanLine(std::string_view Text) { FQueryStatement->AddPlanLine(Text); }

void TDataQuery::AddPlanTitle(std::string_view Title) {
  AddPlanLine(Title);
  // The underline has one dash per byte of the title, so "Join Execution" gets 14.
  AddPlanLine(std::string(Title.size(), '-'));
  AddPlanLine("");
}

bool TDataQuery::PlanOn() const { return FQueryStatement->GeneratePlan(); }

void TDataQuery::WritePlanHeader() {
  if (!PlanOn()) return;
  // A sub-query or merged query prints its own FStatementText between the lighter rules; the main
  // query prints the SQL text held by the statement. WritePlanFooter repeats this test so that the
  // closing rule matches the opening one.
  if (FSubSelectType != stNone || FMergeType != mtNone) {
    AddPlanLine(kQueryRule);
    // The + binds tighter than the ?:, so " query" is added to the merge type's name alone. A
    // query with both types set is titled as a sub-query.
    AddPlanLine(FSubSelectType != stNone ? "Sub-query" : MergeTypeToStr(FMergeType) + " query");
    AddPlanLine(kQueryRule);
    AddPlanLine("");
    AddPlanLine(WithoutTrailingBlanks(FStatementText));
  } else {
    AddPlanLine(kMainRule);
    AddPlanLine("SQL statement (Executed with 4.44 Build 3)");
    AddPlanLine(kMainRule);
    AddPlanLine("");
    AddPlanLine(WithoutTrailingBlanks(FQueryStatement->SQLText()));
  }
  AddPlanLine("");
}

void TDataQuery::WriteTablesInvolved() {
  if (!PlanOn()) return;
  AddPlanTitle("Tables Involved");
  for (const auto& Table : FSourceTables) {
    // The row count is the cursor's RecordCount, taken before the WHERE conditions play any part:
    // a table of 4 rows shows 4 even when the result has 3.
    AddPlanLine(Table->TableName() + " (" + Table->AliasName() + ") table opened " +
                (Table->Cursor().Exclusive() ? "exclusive" : "shared") + ", has " +
                std::to_string(Table->Cursor().RecordCount()) + " rows");
  }
  AddPlanLine("");
}

void TDataQuery::WriteResultSetGeneration() {
  if (!PlanOn()) return;
  AddPlanTitle("Result Set Generation");
  AddPlanLine(FInPlaceResult ? "Result set will be live" : "Result set will be canned");
  AddPlanLine("");
  // This has to be tested before FGroupedResult, because PrepareSelect sets that flag too for a
  // single-row result, and WriteGrouping would then look for grouping columns where there is no
  // GROUP BY.
  if (FSingleRowResult) {
    AddPlanLine("Result set will consist of one grouped row");
  } else if (FGroupedResult) {
    WriteGrouping();
  } else if (FDistinctResult && !FInPlaceResult) {
    AddPlanLine("Result set will consist of one or more distinct rows");
    AddPlanLine("");
    AddPlanLine("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
  } else {
    AddPlanLine("Result set will consist of one or more rows");
  }
  AddPlanLine("");
  // A live result reads the driver table through an index even without ORDER BY; FOrderByIndexPos
  // is then 0, which names the primary index. A canned result comes here only with TOP, since
  // PrepareSelect clears FOrderByExistingIndex when FTopRows is negative.
  if (FInPlaceResult || (FOrderedResult && FOrderByExistingIndex)) {
    WriteExistingIndexOrder();
  } else if (FOrderedResult) {
    WriteTemporaryIndexOrder();
  } else if (FGroupedResult && !FSingleRowResult) {
    AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    AddPlanLine("");
  }
  if (!FMergeQueries.empty()) {
    AddPlanLine(
        "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, and any "
        "distinct merging will use a temporary index");
    AddPlanLine("");
  }
}

// The key columns of the result's "GroupBy" index.
void TDataQuery::WriteGrouping() {
  AddPlanLine("Result set will consist of one or more grouped rows");
  AddPlanLine("");
  AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
  AddPlanLine("");
  // Position 0 is the result's primary index, which WriteTemporaryIndexOrder reads; the grouping
  // index is at 1. If it is absent, the loop ends at once and the column list stays empty.
  const TIndexDefinition* Groups = FResultTable->GetIndexDefinition(1);
  for (size_t k = 0; Groups != nullptr && k < Groups->KeyFieldCount; ++k) {
    AddPlanLine(FResultTable->GetFieldDefinitionByNumber(Groups->KeyFields[k]).FieldName);
  }
  // Returning here leaves out the closing blank line on purpose: WriteResultSetGeneration adds one
  // after every kind of result.
  if (!FHasHavingExpression) return;
  AddPlanLine("");
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpTokenToText(FHavingExpressionTokens.get()));
  AddPlanLine("");
  AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
}

// Does not test PlanOn itself, as WriteResultSetGeneration has done so before the call.
// FOrderByIndexPos must still be the value FindOrderByIndex chose for the current driver table.
void TDataQuery::WriteExistingIndexOrder() {
  const TDataCursor& Driver = MasterSourceTable()->Cursor();
  if (FOrderByIndexPos == 0) {
    AddPlanLine("Result set will be ordered by the primary index for the table " + Driver.TableName());
  } else {
    const TIndexDefinition* Index = Driver.GetIndexDefinition(FOrderByIndexPos);
    AddPlanLine("Result set will be ordered by the secondary index " + (Index ? Index->IndexName : std::string()) +
                " for the table " + Driver.TableName());
  }
  AddPlanLine("");
}

// The key columns of the result's primary index, the record ID and hash
// left out.
void TDataQuery::WriteTemporaryIndexOrder() {
  const TIndexDefinition* Key = FResultTable->GetIndexDefinition(0);
  if (Key == nullptr) return;
  AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
              (Key->KeyCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
  AddPlanLine("");
  for (size_t k = 0; k < Key->KeyFieldCount; ++k) {
    const uint16_t FieldNum = Key->KeyFields[k];
    // These two are engine columns and not ORDER BY items, so listing them would show columns the
    // statement never named.
    if (FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum) continue;
    // The direction is stored by key position, hence the index k and not FieldNum. ORDER BY Qty
    // DESC gives "Qty DESC".
    AddPlanLine(FResultTable->GetFieldDefinitionByNumber(FieldNum).FieldName +
                (Key->KeyDescendingFields[k] ? " DESC" : " ASC"));
  }
  AddPlanLine("");
}

void TDataQuery::WriteWherePlanHeader() {
  if (!PlanOn()) return;
  AddPlanTitle("WHERE Clause Execution");
  const TExpToken* Where = FWhereExpressionTokens.get();
  // Both notes depend on the whole WHERE tree, so they are written once here, ahead of the entries
  // for single conditions.
  if (ContainsTextSearch(Where)) {
    AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs");
    AddPlanLine("");
  }
  if (ContainsNotOperator(Where)) {
    AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                "need for an additional record scan to remove deleted records");
    AddPlanLine("");
  }
}

void TDataQuery::WriteBeforeJoinsLines(const TExpToken* Condition, const TSourceTable& Table, int32_t FilterHandle) {
  if (!PlanOn()) return;
  // The cast is unchecked, so FilterHandle must belong to an expression filter that is still
  // installed on this table's cursor.
  const auto& Filter = static_cast<const TExpressionFilter&>(Table.Cursor().Filters().FindFilter(FilterHandle));
  const TExpToken* Root = Filter.FilterTokens();
  AddPlanLine("The expression:");
  AddPlanLine("");
  // The text comes from Condition, but the optimize level, row count and cost below come from the
  // filter and its own token tree. The two trees can differ, which is why the sentence says
  // whether the filter was rewritten.
  AddPlanLine(ExpTokenToText(Condition));
  AddPlanLine("");
  AddPlanLine(std::string(Filter.Rewritten() ? "has been rewritten and is " : "is ") +
              OptimizeLevelToStr(Filter.OptimizeLevel()) + ", covers " + std::to_string(Root->OptimizeCount) +
              " rows or index keys, costs " + std::to_string(Root->OptimizeCost) +
              " bytes, and will be applied to the " + Table.TableName() + " table (" + Table.AliasName() +
              ") before any joins");
  AddPlanLine("");
}

void TDataQuery::WriteScanExpressionExecution() {
  // Without scan expressions the section is dropped along with its title, unlike the WHERE and
  // join sections, whose titles depend on PlanOn alone.
  if (!PlanOn() || !FHasScanExpressions || FScanExpressionTokens.get() == nullptr) return;
  AddPlanTitle("Scan Expression Execution");
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpTokenToText(FScanExpressionTokens.get()));
  AddPlanLine("");
  AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
              "generated");
  AddPlanLine("");
}

void TDataQuery::WriteJoinExecution() {
  if (!PlanOn()) return;
  AddPlanTitle("Join Execution");
  // The second line of each branch tells the reader how to get the opposite behaviour, so the two
  // branches must change together.
  if (FJoinOptimizeCosts) {
    AddPlanLine("Costs ARE being taken into account when executing this join");
    AddPlanLine("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
                "considering costs when optimizing this join");
  } else {
    AddPlanLine("Costs ARE NOT being taken into account when executing this join");
    AddPlanLine("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider "
                "costs when optimizing this join");
  }
  AddPlanLine("");
}

void TDataQuery::WritePlanFooter() {
  if (!PlanOn()) return;
  // Row count and time are reported for the main statement only; sub-queries and merged queries
  // just close their frame.
  if (FSubSelectType != stNone || FMergeType != mtNone) {
    AddPlanLine(kQueryRule);
    AddPlanLine("");
    return;
  }
  AddPlanLine(kMainRule);
  // FRowsAffected and FExecutionTime are read as they stand, so both must be set before this call.
  // The separator follows the format settings, so the seconds may show a decimal comma.
  AddPlanLine(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " +
              FloatToStrWithSep(plat::FormatSettings()->DecimalSeparator, FExecutionTime) + " seconds");
  AddPlanLine(kMainRule);
}

}  // namespace nimbra
