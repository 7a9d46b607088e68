/*
 * Parses a filter text into a token tree in the caller's arena, verifies it with the caller's
 * field callback and hands the tree over only if its result type is Boolean.
 */
#include "engine/expr/compile_filter.h"

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {
constexpr std::string_view kFilterContext = "filter expression";
}

TExpToken* CompileFilterExpression(std::string_view Text, ExpTokenArena& Arena,
                                   const TFilterCompileContext& Context) {
  TExpressionParser Parser(nullptr, Arena);
  Parser.SetErrorCode(NIMBRA_INVALIDFILTER);
  Parser.SetErrorContext(kFilterContext);
  Parser.SetErrorTableName(Context.TableName);
  Parser.SetErrorDBName(Context.DatabaseName);
  Parser.SetExpression(Text, 1, 1);
  Parser.NextToken();
  // The holder owns the tree from here on, so an error raised by the verifier or by the type test
  // below frees it; only the release at the end passes ownership to the caller.
  ExpTokenHolder Tree(Parser.ParseExpression1(pmAllowExtPredicates));

  TExpressionVerifier Verifier;
  Verifier.SetErrorCode(NIMBRA_INVALIDFILTER);
  Verifier.SetErrorContext(kFilterContext);
  Verifier.SetErrorTableName(Context.TableName);
  Verifier.SetErrorDBName(Context.DatabaseName);
  Verifier.SetFieldCallback(Context.FieldClientData, Context.FieldCallback);
  Verifier.VerifyExpression(Tree.get(), true, true);
  // The error carries the position of the tree's root token, not that of the start of the text.
  if (Tree->DataType != kTypeBoolean) {
    GetEngine().RaiseError(
        NIMBRA_INVALIDFILTER,
        {.DatabaseName = std::string(Context.DatabaseName),
         .TableName = std::string(Context.TableName),
         .Message = "filter expression must be a boolean expression",
         .Line = Tree->Line,
         .Column = Tree->Column});
  }
  return Tree.release();
}

}  // namespace nimbra
