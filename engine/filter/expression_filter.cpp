/*
 * Turns filter text, a ready expression tree or a callback into a filter of a cursor, and decides
 * which records an expression admits. Text is compiled, oriented and prepared into a tree; the
 * filter around a tree is then rated here, or registered with the server for a remote cursor,
 * before it joins the cursor's list. Update builds the filter's bitmap from the tree, and
 * EvaluateRecord tests a single record against the same tree. The cursor travels through the field
 * callbacks as ClientData and is cast back there, so nothing but a TDataCursor may be passed. When
 * parameter values change, the constants in the tree must be refreshed before the bitmap is
 * rebuilt.
 */
#include "engine/filter/expression_filter.h"

#include <cstring>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/filter/filter_bitmap_builder.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/wire_format.h"

namespace nimbra {

namespace {

// A field's number is normally its place: that place is looked at first.
const TFieldDefinition* StoredField(TDataCursor& Cursor, uint16_t FieldNum) {
  const uint16_t count = Cursor.PhysicalFieldCount();
  if (FieldNum >= 1 && FieldNum <= count) {
    const TFieldDefinition& field = Cursor.GetPhysicalFieldDefinitionByPos(FieldNum);
    if (field.FieldNum == FieldNum) return &field;
  }
  // Places count from 1. Number and place can differ, as when field number 5 sits at place 4, and
  // then the whole list is searched.
  for (uint16_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition& field = Cursor.GetPhysicalFieldDefinitionByPos(pos);
    if (field.FieldNum == FieldNum) return &field;
  }
  return nullptr;
}

// Reads the whole BLOB into the token. A memo gets one byte more for a closing zero, so 10 bytes
// of text take a value of 11.
void ReadBlobValue(TDataCursor& Cursor, const TFieldDefinition& Field, uint8_t* Record, TExpToken* Token) {
  const bool memo = Field.SubType == kSubTypeMemo;
  CheckValueSize(Cursor.StoredBlobLength(Field.FieldNum, Record, true) + (memo ? 1 : 0));
  int32_t size = 0;
  Cursor.OpenBlob(Field.FieldNum, Record, kBlobRead, true, true, size);
  // Declared after OpenBlob, so the BLOB is freed on each way out once it was opened, but not when
  // opening itself failed. The destructor swallows errors because one escaping from it would end
  // the program.
  struct TFree {
    TDataCursor& Cursor;
    uint16_t FieldNum;
    uint8_t* Record;
    ~TFree() {
      try {
        Cursor.FreeBlob(FieldNum, Record, true, true);
      } catch (...) {
        // The read's own error (if any) is the one to report.
      }
    }
  } free_blob{Cursor, Field.FieldNum, Record};
  // The size OpenBlob reports is checked again, since it is the one the buffer is made for. The
  // sum is done in 64 bits so that the extra byte cannot overflow the largest 32-bit size.
  CheckValueSize(int64_t{std::max(size, 0)} + (memo ? 1 : 0));
  Token->SetDataSize(std::max(size, 0) + (memo ? 1 : 0));
  int32_t actual = 0;
  if (size > 0) Cursor.GetBlob(Field.FieldNum, Record, 0, Token->Value(), size, actual, true);
  // The value shrinks to the bytes really read: a memo opened with size 10 that yields 8 ends with
  // size 9 and its zero at index 8. An empty memo skips GetBlob and becomes the lone zero byte.
  if (memo) {
    Token->SetDataSize(actual + 1);
    Token->Value()[actual] = 0;
  } else {
    Token->SetDataSize(actual);
  }
}

void RefreshParamValues(TExpToken* Node, const uint8_t* RecordBuffer, void* ClientData,
                        pEvaluateFieldCallback FieldCallback, LCID LocaleID) {
  if (Node == nullptr) return;
  switch (Node->TokenType) {
    case etUNARY: return RefreshParamValues(Node->LeftExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
    case etBINARY:
      RefreshParamValues(Node->LeftExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
      return RefreshParamValues(Node->RightExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
    case etEXTBINARY:
    case etFUNC:
      for (int32_t i = 0; i < Node->ArgumentCount(); ++i)
        RefreshParamValues(Node->GetArgumentExpToken(i), RecordBuffer, ClientData, FieldCallback, LocaleID);
      return;
    case etCONST: {
      // A constant without a parameter expression is a plain literal and keeps its value.
      if (Node->ParamExpToken == nullptr) return;
      // The parameter expression stays attached to the node and only the computed value is copied
      // in, so the same tree can be refreshed again with the next record.
      ExpTokenHolder value(
          EvaluateAsConstant(Node, Node->ParamExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID));
      Node->CopyValue(*value.get());
      return;
    }
    default: return;
  }
}

// Whether Node's value over a record depends on the record alone (and
// the BLOBs it names): no clock, chance, custom function, counter of the
// table or sub-select in it. Every node of an SQL condition names its query
// as its source object; a filter reads its columns from the record all the
// same, and a sub-select shows as its IN or EXISTS node.
bool FollowsRecord(const TExpToken* Node) {
  // A missing child counts as following the record, so nodes with one operand pass on the strength
  // of the other.
  if (Node == nullptr) return true;
  switch (Node->TokenType) {
    case etFIELD:
    case etCONST: return true;
    case etFUNC:
      switch (Node->TokenOperator) {
        case eoRAND:
        case eoLASTAUTOINC:
        case eoIDENTCURRENT:
        case eoCUSTOMFUNC:
        case eoCURDATE:
        case eoCURTIME:
        case eoCURTIMESTAMP:
        case eoCURGUID: return false;
        default: break;
      }
      break;
    case etEXTBINARY:
      switch (Node->TokenOperator) {
        case eoSUBIN:
        case eoNOTSUBIN:
        case eoSUBEXISTS:
        case eoNOTSUBEXISTS: return false;
        default: break;
      }
      break;
    case etUNARY:
    case etBINARY:
    case etCOMPARE: break;
    // A node kind not listed here counts as not following the record, so a new kind has to be
    // added on purpose.
    default: return false;
  }
  if (!FollowsRecord(Node->LeftExpToken) || !FollowsRecord(Node->RightExpToken)) return false;
  for (int32_t i = 0; i < Node->ArgumentCount(); ++i)
    if (!FollowsRecord(Node->GetArgumentExpToken(i))) return false;
  return true;
}

// Whether the bitmap TFilterBitmapBuilder builds for Node holds exactly
// the records Node admits: a node decided record by record or without a
// record, an AND, OR or NOT of such nodes, or a condition an index answers
// in full (olFull; the optimiser gives that to a full-text search only in
// the form = TRUE; an index that only narrows, olPartial, leaves a check).
bool BuildsExactly(const TExpToken* Node) {
  // Comes before the switch, so a function node without a field, or one rated olNone, is accepted
  // here although the default case below refuses functions.
  if (Node == nullptr || !ContainsField(Node) || Node->OptimizeLevel == olNone) return true;
  const uint8_t op = Node->TokenOperator;
  switch (Node->TokenType) {
    case etUNARY: return (op == eoNOT || op == eoMINUS || op == eoPLUS) && BuildsExactly(Node->LeftExpToken);
    case etBINARY:
      if (op == eoAND || op == eoOR) return BuildsExactly(Node->LeftExpToken) && BuildsExactly(Node->RightExpToken);
      // A comparison the optimiser rated must be olFull. With olPartial the index yields
      // candidates that still need a check, so one such side makes a whole AND or OR inexact.
      return IsCompareOperator(op) && Node->OptimizeLevel == olFull;
    case etCOMPARE: return Node->OptimizeLevel == olFull;
    case etEXTBINARY:
      // LIKE and the rest are decided record by record.
      if (op != eoIN && op != eoNOTIN && op != eoBETWEEN && op != eoNOTBETWEEN) return true;
      return Node->OptimizeLevel == olFull;
    default: return false;
  }
}

}  // namespace

// ---- Field values ------------------------------------------------------------------------------

void GetFilterFieldValue(void* ClientData, const void* RecordData, TExpToken* Field) {
  TDataCursor& cursor = *static_cast<TDataCursor*>(ClientData);
  // Set on the first read of the node only; a source that is already there is kept.
  if (Field->DataSource == nullptr) Field->DataSource = &cursor.Filters().TextSearch();
  const TFieldDefinition* field = StoredField(cursor, Field->FieldNumber);
  // Without a record, or for a field the table lacks, the value is null over a zeroed buffer, so
  // code that looks at the bytes finds no leftovers of the previous record.
  if (field == nullptr || RecordData == nullptr) {
    Field->IsNull = true;
    Field->SetDataSize(field != nullptr ? field->DataSize : 1);
    std::memset(Field->Value(), 0, static_cast<size_t>(Field->ValueBufferSize()));
    return;
  }
  auto* record = const_cast<uint8_t*>(static_cast<const uint8_t*>(RecordData));
  bool blank = true;
  if (field->DataType == kTypeBlob) {
    // For a BLOB field this read serves only to learn whether the field is blank; the content of
    // slot is not used.
    uint8_t slot[16] = {};
    cursor.GetPhysicalField(field->FieldNum, record, slot, blank);
    if (blank) {
      // A blank memo still gets its closing zero and size 1, so it reads as empty text; other
      // blank BLOBs have size 0.
      const bool memo = field->SubType == kSubTypeMemo;
      Field->SetDataSize(memo ? 1 : 0);
      if (memo) Field->Value()[0] = 0;
    } else {
      ReadBlobValue(cursor, *field, record, Field);
    }
  } else {
    Field->SetDataSize(field->DataSize);
    std::memset(Field->Value(), 0, field->DataSize);
    cursor.GetPhysicalField(field->FieldNum, record, Field->Value(), blank);
    // The size of a string becomes its text plus the closing zero: "abc" in a 21-byte field gives
    // 4. WideChar keeps the full field size, because strnlen would stop at the first zero byte,
    // which may be half of a character.
    if (field->DataType == kTypeString && field->SubType != kSubTypeWideChar) {
      const auto* text = reinterpret_cast<const char*>(Field->Value());
      Field->SetDataSize(static_cast<int32_t>(strnlen(text, field->DataSize)) + 1);
    }
  }
  Field->IsNull = blank;
}

// Resolves a column name while filter text is compiled. Names are compared without regard to case,
// and the first match fills in the number, type and size the later steps rely on. False means the
// table has no such field, or that its number is 0. The alias is dropped, as a filter reads from
// one table.
bool VerifyFilterField(void* ClientData, TExpToken* Field) {
  TDataCursor& cursor = *static_cast<TDataCursor*>(ClientData);
  for (uint16_t pos = 1; pos <= cursor.PhysicalFieldCount(); ++pos) {
    const TFieldDefinition& field = cursor.GetPhysicalFieldDefinitionByPos(pos);
    if (!SameTextIgnoreCase(field.FieldName, Field->FieldName)) continue;
    if (field.FieldNum == 0) return false;
    Field->FieldNumber = field.FieldNum;
    Field->SourceAlias.clear();
    Field->DataType = field.DataType;
    Field->SubType = field.SubType;
    Field->SetDataSize(field.DataSize);
    Field->DataDecimals = field.DataDecimals;
    return true;
  }
  return false;
}

// The result is left in the root node and read back from there as a 16-bit Boolean. Evaluation
// writes field values into the nodes of the tree, so one tree cannot serve two evaluations at the
// same time.
bool EvaluateFilterRecord(TDataCursor& Cursor, TExpToken* Node, uint8_t* RecordBuffer) {
  EvaluateExpression(Node, RecordBuffer, &Cursor, GetFilterFieldValue, static_cast<LCID>(Cursor.LocaleID()));
  return NormalizeBoolean(ReadNode<uint16_t>(*Node)) != 0;
}

// ---- The filter ----------------------------------------------------------------------------------

TExpressionFilter::TExpressionFilter(TDataCursor& Cursor, std::string FilterExpr, TExpToken* FilterTokens,
                                     bool FreeFilterTokens, bool UseExisting, bool Costs,
                                     std::unique_ptr<ExpTokenArena> OwnArena)
    : TCursorFilter(Cursor, UseExisting, Costs),
      FOwnArena(std::move(OwnArena)),
      FFilterExpr(std::move(FilterExpr)),
      FFilterTokens(FilterTokens),
      FFreeFilterTokens(FreeFilterTokens) {}

// The body runs before the members are destroyed, so the nodes are freed while the arena in
// FOwnArena still exists. A tree the caller kept (FFreeFilterTokens false) is left alone.
TExpressionFilter::~TExpressionFilter() {
  if (FFreeFilterTokens) FreeExpTokenTree(FFilterTokens);
}

// A rewrite changes the tree, so its levels are worked out a second time; otherwise the level the
// first pass left in the root is taken.
void TExpressionFilter::SetOptimizeLevel() {
  TFilterOptimizer optimizer(DataCursor());
  optimizer.GetExpressionOptimizeLevel(FFilterTokens, Costs());
  FRewritten = optimizer.RewriteExpression(FFilterTokens, Costs());
  SetLevel(FRewritten ? optimizer.GetExpressionOptimizeLevel(FFilterTokens, Costs()) : FFilterTokens->OptimizeLevel);
}

// The verdict flag needs both tests: the value must depend on the record alone, and the bitmap
// must hold exactly the admitted records. A comparison with eoCURDATE fails the first, and an
// index range rated olPartial fails the second.
void TExpressionFilter::Update(uint8_t UpperOperator) {
  TFilterBitmapBuilder(DataCursor()).BuildBitmap(FilterBitmap(), FFilterTokens, UpperOperator);
  FVerdictFollowsRecord = FollowsRecord(FFilterTokens) && BuildsExactly(FFilterTokens);
}

bool TExpressionFilter::EvaluateRecord(uint8_t* RecordBuffer, int32_t) {
  return EvaluateFilterRecord(DataCursor(), FFilterTokens, RecordBuffer);
}

// Changes constants only. The bitmap still shows the old values until ResetFilter has it rebuilt.
void TExpressionFilter::ResetFilterExpression(const uint8_t* RecordBuffer, void* ClientData,
                                              pEvaluateFieldCallback FieldCallback, LCID LocaleID) {
  RefreshParamValues(FFilterTokens, RecordBuffer, ClientData, FieldCallback, LocaleID);
}

// ---- Adding and resetting ---------------------------------------------------------------------

void OrientFilterComparison(TExpToken* Root) {
  // Only the comparison at the root, or below unary operators there, is turned; those under AND or
  // OR stay as written. For 10 < Price the field stands on the right alone, so the comparison is
  // reversed; with fields on both sides, or on the left, it is not.
  TExpToken* node = Root;
  while (node != nullptr && node->TokenType == etUNARY) node = node->LeftExpToken;
  if (node == nullptr || node->TokenType != etBINARY || !IsCompareOperator(node->TokenOperator)) return;
  if (!ContainsField(node->LeftExpToken) && ContainsField(node->RightExpToken)) ReverseComparison(node);
}

namespace {

// Marked as not returning, which lets AddFilter end its last branch here without setting a filter.
[[noreturn]] void RaiseInvalidFilter(TDataCursor& Cursor, const std::string& Message) {
  Cursor.DataEngine().RaiseError(NIMBRA_INVALIDFILTER, {.DatabaseName = Cursor.ProperDataDirectoryName(),
                                                        .TableName = Cursor.ProperTableName(),
                                                        .Message = Message});
}

std::unique_ptr<TCursorFilter> TextFilter(TDataCursor& Cursor, const TAddFilterOptions& Options) {
  // A caller's arena must outlive the filter, which holds no reference of its own to it. A private
  // arena is declared before both token holders, so if a later step throws, the trees are freed
  // before the arena goes.
  auto own_arena = Options.Arena != nullptr ? nullptr : std::make_unique<ExpTokenArena>();
  ExpTokenArena& arena = Options.Arena != nullptr ? *Options.Arena : *own_arena;
  const TFilterCompileContext context{.TableName = Cursor.ProperTableName(),
                                      .DatabaseName = Cursor.ProperDataDirectoryName(),
                                      .FieldClientData = &Cursor,
                                      .FieldCallback = VerifyFilterField};
  const std::string database = Cursor.ProperDataDirectoryName();
  TFilterCompileContext named = context;
  named.DatabaseName = database;
  ExpTokenHolder parsed(CompileFilterExpression(Options.FilterExpr, arena, named));
  OrientFilterComparison(parsed.get());
  // Preparing yields a second tree. The parsed one stays with its own holder and is freed on
  // return, while the arena lives on in the filter.
  ExpTokenHolder prepared(PrepareFilterExpression(parsed.get(), &Cursor, GetFilterFieldValue,
                                                  static_cast<LCID>(Cursor.LocaleID()), Options.CaseInsensitive,
                                                  Options.NoPartialMatch));
  auto filter = std::make_unique<TExpressionFilter>(Cursor, Options.FilterExpr, prepared.get(), true,
                                                    Options.UseExisting, Options.CalculateCosts,
                                                    std::move(own_arena));
  // The holder lets go only after the filter exists, so a failure while making the filter does not
  // leak the tree.
  prepared.release();
  return filter;
}

// Called before anything is compiled or bound. With kMaxFilters - 1 filters one more is accepted;
// at kMaxFilters it is refused.
void CheckFilterLimit(TDataCursor& Cursor) {
  if (Cursor.Filters().FilterCount() >= kMaxFilters)
    Cursor.DataEngine().RaiseError(NIMBRA_INTERNALLIMIT, {.DatabaseName = Cursor.ProperDataDirectoryName(),
                                                          .TableName = Cursor.ProperTableName()});
}

// The prepared tree as this server reads it: servers up to 4.05 number the
// node kinds the old way, so a copy is renumbered.
std::vector<uint8_t> PackForServer(TExpToken* Tree, int64_t ServerVersion) {
  // The renumbering must not touch the filter's own tree, which keeps the current node kinds for
  // use on this side. The copy and its arena last only until the bytes are packed.
  ExpTokenArena arena;
  ExpTokenHolder copy(CopyExpTokenTree(Tree, arena));
  if (ServerVersion <= vgOldExpressionNodes) ExpTokenTypesToNodeClasses(copy.get());
  std::vector<uint8_t> bytes;
  PackExpTokenTree(copy.get(), bytes);
  return bytes;
}

// A remote cursor's filter lives on the server, which rates it.
void RegisterRemotely(TDataCursor& Cursor, TCursorFilter& Filter, bool FreeTokens) {
  TCursorRemote& remote = Cursor.Remote();
  if (auto* expression = dynamic_cast<TExpressionFilter*>(&Filter)) {
    TOptimizeLevel level = olNone;
    const int32_t id =
        remote.AddExpressionFilter(PackForServer(expression->FilterTokens(), remote.RemoteEngineVersion()),
                                   FreeTokens, Filter.UseExistingBitmaps(), Filter.Costs(), level);
    Filter.SetRemote(id, level);
    return;
  }
  // A callback cannot be packed for the server, so the server is told only the two flags and the
  // filter is entered as olNone.
  Filter.SetRemote(remote.AddCallbackFilter(Filter.UseExistingBitmaps(), Filter.Costs()), olNone);
}

// The filter joins the list only after rating or registration has succeeded, so an error there
// leaves the list as it was. The cursor reference is taken before Filter is moved away.
int32_t InsertRatedFilter(TCursorFilters& Filters, std::unique_ptr<TCursorFilter> Filter, bool FreeTokens = true) {
  TDataCursor& cursor = Filter->DataCursor();
  if (cursor.IsRemote()) {
    RegisterRemotely(cursor, *Filter, FreeTokens);
  } else {
    // The operation spans the rating alone and ends before the filter is inserted.
    TCursorFilters::TOperation operation(Filters);
    Filter->SetOptimizeLevel();
  }
  return Filters.InsertFilter(std::move(Filter));
}

// Field nodes typed as the table holds them; false for a field the table
// lacks.
bool BindFieldNodes(TDataCursor& Cursor, TExpToken* Node) {
  if (Node == nullptr) return true;
  if (Node->TokenType == etFIELD) {
    const TFieldDefinition* field = StoredField(Cursor, Node->FieldNumber);
    // The walk stops at the first unknown field, with earlier nodes already retyped; the caller
    // then raises instead of using the tree.
    if (field == nullptr || field->FieldNum == 0) return false;
    Node->DataType = field->DataType;
    Node->SubType = field->SubType;
    Node->DataDecimals = field->DataDecimals;
    return true;
  }
  if (!BindFieldNodes(Cursor, Node->LeftExpToken) || !BindFieldNodes(Cursor, Node->RightExpToken)) return false;
  for (int32_t i = 0; i < Node->ArgumentCount(); ++i) {
    if (!BindFieldNodes(Cursor, Node->GetArgumentExpToken(i))) return false;
  }
  return true;
}

}  // namespace

// For a tree that comes with its arena; both pass to the filter, which frees the nodes. The tree
// is neither oriented nor prepared here, only its field nodes take their types from the table.
int32_t AddFilter(TDataCursor& Cursor, TOwnedExpTree Tree, const TAddFilterOptions& Options) {
  CheckFilterLimit(Cursor);
  if (Tree.Root == nullptr) RaiseInvalidFilter(Cursor, "invalid filter specified");
  if (!BindFieldNodes(Cursor, Tree.Root)) RaiseInvalidFilter(Cursor, "unknown field");
  auto filter = std::make_unique<TExpressionFilter>(Cursor, std::string(), Tree.Root, true, Options.UseExisting,
                                                    Options.CalculateCosts, std::move(Tree.Arena));
  return InsertRatedFilter(Cursor.Filters(), std::move(filter));
}

int32_t AddFilter(TDataCursor& Cursor, const TAddFilterOptions& Options) {
  CheckFilterLimit(Cursor);
  std::unique_ptr<TCursorFilter> filter;
  // The first source given wins: text, then a ready tree, then a callback. Options set for a later
  // one are ignored.
  if (Options.FilterExpr != nullptr) {
    filter = TextFilter(Cursor, Options);
  } else if (Options.NextToken != nullptr) {
    filter = std::make_unique<TExpressionFilter>(Cursor, std::string(), Options.NextToken, Options.FreeTokens,
                                                 Options.UseExisting, Options.CalculateCosts, nullptr);
    // Returns early because a remote registration must be told whether the tokens are to be freed;
    // the other paths use the default, true.
    return InsertRatedFilter(Cursor.Filters(), std::move(filter), Options.FreeTokens);
  } else if (Options.FilterCallBack != nullptr) {
    filter = std::make_unique<TCallbackFilter>(Cursor, Options.ClientData, Options.FilterCallBack,
                                               Options.UseExisting);
  } else {
    RaiseInvalidFilter(Cursor, "invalid filter specified");
  }
  return InsertRatedFilter(Cursor.Filters(), std::move(filter));
}

// Constants are refreshed first, since the rebuild reads them from the tree. RecordBuffer and
// ClientData must be the pair FieldCallback expects, as they serve the parameter expressions and
// not the filtered records. A callback filter has no constants and is simply rebuilt.
void ResetFilter(TDataCursor& Cursor, int32_t FilterHandle, const uint8_t* RecordBuffer, void* ClientData,
                 pEvaluateFieldCallback FieldCallback, LCID LocaleID, TCursorFilters::TPlacement Placement) {
  TCursorFilter& filter = Cursor.Filters().FindFilter(FilterHandle);
  if (auto* expression = dynamic_cast<TExpressionFilter*>(&filter))
    expression->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
  Cursor.Filters().RebuildFilter(filter, Placement);
}

}  // namespace nimbra
