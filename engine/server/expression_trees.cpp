// Expression trees on the database port: the expression filter a client
// sends packed (720) and the computed fields of a query result, whose trees
// go to the client with the result's field definitions.
//
//   code  values after the cursor handle                  reply
//   720   tree size T 4, packed tree (T bytes),           filter handle 4,
//         FreeTokens 1, UseExisting 1, [a byte (before    optimise level 1
//         4.11)], CalculateCosts 1                        (0 when no filter)
//
// Result-set fields (after a SELECT's result block when it does not select
// all columns): count F 2, then per logical field its 768-byte definition
// and, for a computed field, its packed tree's size 4 and the tree.
//
// Node numbering: a client up to 4.05 numbers node kinds the old way. A tree
// it sends is renumbered while it is unpacked; a tree it receives is
// renumbered on a copy, so the result cursor keeps computing with its own.
// The received tree lives in an arena of its own that the filter takes
// over, so the tree lives exactly as long as the filter.
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/field_expressions.h"
#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"
#include "engine/filter/expression_filter.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_records.h"

namespace nimbra {
namespace {

bool UsesOldNodeNumbering(int64_t ClientVersion) { return ClientVersion <= vgOldExpressionNodes; }

}  // namespace

void TServerThread::HandleAddExpressionFilter(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const int32_t size = UnpackCount();
  const auto packed = UnpackBytes();
  if (packed.size() != static_cast<size_t>(size)) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  TOwnedExpTree tree{.Arena = std::make_unique<ExpTokenArena>()};
  if (UnpackExpTokenTree(packed, *tree.Arena, tree.Root, UsesOldNodeNumbering(FClientVersion)) == 0)
    DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  UnpackBool();  // FreeTokens: the received tree is always the filter's
  TAddFilterOptions options;
  options.UseExisting = UnpackBool();
  if (!PeerHas(FClientVersion, vgCompressionThresholds)) UnpackBool();
  options.CalculateCosts = UnpackBool();
  TBusyObject busy(*this, &cursor);
  const int32_t handle = AddFilter(cursor, std::move(tree), options);
  const TOptimizeLevel level = handle != 0 ? cursor.Filters().FindFilter(handle).OptimizeLevel() : olNone;
  BeginReply();
  PackInt<int32_t>(handle);
  PackInt<uint8_t>(static_cast<uint8_t>(level));
  EndPack();
}

void TServerThread::PackExpressionTree(const TExpToken& Tree) {
  ExpTokenArena arena;
  ExpTokenHolder copy(CopyExpTokenTree(&Tree, arena));
  if (UsesOldNodeNumbering(FClientVersion)) ExpTokenTypesToNodeClasses(copy.get());
  std::vector<uint8_t> bytes;
  PackInt<int32_t>(PackExpTokenTree(copy.get(), bytes));
  Pack(bytes.data(), bytes.size());
}

void TServerThread::PackResultFields(TDataCursor& Result) {
  PackInt<uint16_t>(Result.FieldCount());
  std::vector<uint8_t> bytes(kFieldDefinitionSize);
  for (uint16_t position = 1; position <= Result.FieldCount(); ++position) {
    const TFieldDefinition& definition = Result.GetFieldDefinitionByPos(position);
    EncodeResultFieldDefinition(definition, bytes.data());
    Pack(bytes.data(), bytes.size());
    if (!definition.ExpressionField) continue;
    const TFieldExpression* expression = Result.FieldExpression(position);
    const TExpToken* tokens = expression != nullptr ? expression->Tokens() : nullptr;
    if (tokens != nullptr) {
      PackExpressionTree(*tokens);
    } else {
      PackInt<int32_t>(0);
      Pack(nullptr, 0);
    }
  }
}

}  // namespace nimbra
