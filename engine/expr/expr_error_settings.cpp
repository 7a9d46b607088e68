/*
 * Words the scanner's reports and raises engine errors, joining a caller's message with the code,
 * names and context held in the settings.
 */
#include "engine/expr/expr_error_settings.h"

#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"

namespace nimbra {

// Found is ignored at the end of the text, where there is no token to quote. With "NULL" expected
// and "x" found, the result is "Expected NULL but instead found x".
std::string ExpectedMessage(std::string_view Expected, bool AtEnd, std::string_view Found) {
  if (AtEnd) return "Missing " + std::string(Expected);
  return "Expected " + std::string(Expected) + " but instead found " + std::string(Found);
}

// Two blanks before "in": " found " and then the context's " in ".
std::string InvalidExpressionMessage(std::string_view Found) {
  return "Invalid expression " + std::string(Found) + " found ";
}

void ExprErrorSettings::RaiseInContext(int32_t Line, int32_t Column, std::string_view Message,
                                       std::string_view FieldName) const {
  GetEngine().RaiseError(
      FErrorCode, {.DatabaseName = FErrorDBName, .TableName = FErrorTableName,
                   .FieldName = std::string(FieldName),
                   .Message = std::string(Message) + " in " + FErrorContext, .Line = Line,
                   .Column = Column});
}

}  // namespace nimbra
