// A filter text turned into a verified expression tree, as a cursor does it
// for the filters it evaluates locally (and the tools for theirs).
#pragma once

#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/expr_interfaces.h"

namespace nimbra {

struct TFilterCompileContext {
  std::string_view TableName{};   // named in every error
  std::string_view DatabaseName{};  // likewise
  void* FieldClientData = nullptr;
  pVerifyFieldCallback FieldCallback = nullptr;
};

// Parses Text (LIKE, BETWEEN, IN and IS NULL allowed, nothing else of the
// SQL extras), verifies it with Boolean conditions made explicit and unknown
// types allowed, and requires a Boolean result. Every error is engine error
// 10051 with the context "filter expression". Text after a complete
// expression is not examined. The caller owns the tree; on an error nothing
// stays allocated in Arena.
TExpToken* CompileFilterExpression(std::string_view Text, ExpTokenArena& Arena,
                                   const TFilterCompileContext& Context);

}  // namespace nimbra
