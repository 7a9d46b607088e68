// What the parser and the verifier record with every error they raise: the
// engine error code their owner chose (11949 for SQL, 10051 for filters),
// the database and table names, and the context appended to messages as
// " in " + context ("SQL statement", "filter expression").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra {

// The texts of the scanners' reports (without the context): the expected
// token or expression where the text or line ended ("Missing x") or where
// Found stands instead, and an invalid token.
std::string ExpectedMessage(std::string_view Expected, bool AtEnd, std::string_view Found);
std::string InvalidExpressionMessage(std::string_view Found);

class ExprErrorSettings {
 public:
  uint16_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint16_t Value) { FErrorCode = Value; }
  const std::string& ErrorDBName() const { return FErrorDBName; }
  void SetErrorDBName(std::string_view Value) { FErrorDBName = Value; }
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(std::string_view Value) { FErrorTableName = Value; }
  const std::string& ErrorContext() const { return FErrorContext; }
  void SetErrorContext(std::string_view Value) { FErrorContext = Value; }

 protected:
  // Raises the engine error with Message + " in " + context at Line:Column
  // (and the field's name when one is given).
  [[noreturn]] void RaiseInContext(int32_t Line, int32_t Column, std::string_view Message,
                                   std::string_view FieldName = {}) const;

 private:
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
};

}  // namespace nimbra
