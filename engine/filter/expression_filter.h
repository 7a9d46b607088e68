// TExpressionFilter: a cursor filter whose condition is an expression tree
// (from filter text, prepared here, or a tree a caller built), and the
// operations callers use to add and reset filters.
//
// Meaning: a record passes when the prepared tree, evaluated over the
// record with GetFilterFieldValue as field callback, is TRUE. Update builds
// the bitmap through TFilterBitmapBuilder (index key ranges where the tree
// is rated served, record by record elsewhere), which gives exactly those
// records.
//
// Ownership: a tree prepared from text is the filter's; a tree given with
// FreeTokens is the filter's too, without it stays the caller's (who drops
// the filter before freeing the tree). Nodes come from the given arena, or
// from the filter's own arena when none is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

class TDataCursor;

class TExpressionFilter : public TCursorFilter {
 public:
  TExpressionFilter(TDataCursor& Cursor, std::string FilterExpr, TExpToken* FilterTokens, bool FreeFilterTokens,
                    bool UseExisting, bool Costs, std::unique_ptr<ExpTokenArena> OwnArena);
  ~TExpressionFilter() override;

  bool IsCallbackFilter() const override { return false; }
  const std::string& FilterExpr() const { return FFilterExpr; }
  TExpToken* FilterTokens() const { return FFilterTokens; }
  bool Rewritten() const { return FRewritten; }

  // Rates the tree, rewrites its AND chains and rates again when it changed.
  void SetOptimizeLevel() override;
  void Update(uint8_t UpperOperator) override;
  bool EvaluateRecord(uint8_t* RecordBuffer, int32_t RecordNum) override;
  bool VerdictFollowsRecord() const override { return FVerdictFollowsRecord; }
  // Constants that carry a parameter expression take its value over
  // RecordBuffer (another table's row, through FieldCallback).
  void ResetFilterExpression(const uint8_t* RecordBuffer, void* ClientData, pEvaluateFieldCallback FieldCallback,
                             LCID LocaleID);

 private:
  std::unique_ptr<ExpTokenArena> FOwnArena;
  std::string FFilterExpr;
  TExpToken* FFilterTokens;
  bool FFreeFilterTokens;
  bool FRewritten = false;
  bool FVerdictFollowsRecord = false;  // of the tree as the last Update built it
};

// The field callback of filter evaluation: ClientData is the cursor,
// RecordData a private copy of a stored record. Strings up to their zero
// (size + 1), BLOBs read whole (memos zero-terminated, a blank memo one zero
// byte), other types their stored bytes; IsNull is the field's blank flag.
void GetFilterFieldValue(void* ClientData, const void* RecordData, TExpToken* Field);
// The verifier's field callback: a stored field of the cursor's table by
// name (case ignored).
bool VerifyFilterField(void* ClientData, TExpToken* Field);
// The record-by-record test of Node over one record.
bool EvaluateFilterRecord(TDataCursor& Cursor, TExpToken* Node, uint8_t* RecordBuffer);

struct TAddFilterOptions {
  void* ClientData = nullptr;
  const char* FilterExpr = nullptr;  // the text, when given
  TExpToken* NextToken = nullptr;    // else a tree (not prepared here)
  bool FreeTokens = false;
  pFilterFunction FilterCallBack = nullptr;  // else a callback
  bool UseExisting = false;
  bool CalculateCosts = false;
  bool CaseInsensitive = false;
  bool NoPartialMatch = false;
  ExpTokenArena* Arena = nullptr;  // where a text's nodes come from (nil: the filter's own)
};

// A new inactive filter; its handle. 9482 (NIMBRA_INTERNALLIMIT) past 64
// filters; 10051 (NIMBRA_INVALIDFILTER) for filter text that does not parse
// or verify, is not Boolean, or when neither text, tree nor callback is
// given ("invalid filter specified"). A failure leaves no filter and no
// nodes behind.
int32_t AddFilter(TDataCursor& Cursor, const TAddFilterOptions& Options);

// A tree built elsewhere (a client's packed filter) with the arena its
// nodes live in. The filter takes both and frees them when it is dropped or
// its cursor freed.
struct TOwnedExpTree {
  std::unique_ptr<ExpTokenArena> Arena;
  TExpToken* Root = nullptr;
};
// A new inactive filter on Tree, its handle; Options give UseExisting and
// CalculateCosts. The tree's field nodes take their type from the cursor's
// stored field of that number, not from the sender; a field number the
// table lacks gives 10051 ("unknown field"). Fails as AddFilter does, and a
// failure frees the tree.
int32_t AddFilter(TDataCursor& Cursor, TOwnedExpTree Tree, const TAddFilterOptions& Options);
// Re-evaluates the parameter constants of an expression filter against
// RecordBuffer and rebuilds its bitmap and the view (placed as
// RebuildFilter's Placement says).
void ResetFilter(TDataCursor& Cursor, int32_t FilterHandle, const uint8_t* RecordBuffer, void* ClientData,
                 pEvaluateFieldCallback FieldCallback, LCID LocaleID,
                 TCursorFilters::TPlacement Placement = TCursorFilters::TPlacement::Reposition);
// A root comparison (also under a chain of unary operators) whose left side
// holds no column and whose right side does is turned round.
void OrientFilterComparison(TExpToken* Root);

}  // namespace nimbra
