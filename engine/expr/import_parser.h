// TImportParser: the tokenizer of delimited text files for the table import
// (ImportTable, engine/transfer/table_import.h). It splits one chunk of text
// into values, field delimiters and line ends; the import owns the record
// and field logic (headers, columns, conversions).
//
// The text is the caller's: SetExpression scans it in place and keeps no
// copy, so it must outlive the scan. Its length is given; a zero byte before
// that length is not a terminator but a bad character (11309 "Invalid
// character #0" at its line and column), the end of the text is token 0.
//
// Token kinds:
//   0      end of the text (not consumed: NextToken keeps returning 0)
//   1      unquoted value: every byte up to, not including, the next LF, CR
//          or field delimiter, trailing blanks included
//   3      'value' in single quotes, a doubled quote standing for one
//   4      "value" in double quotes, likewise
//   10, 13 LF or CR (one byte)
//   the delimiter's own code
// Only blanks (byte 32) are skipped before a token, so a tab can be the
// delimiter. A quote opens a quoted value only at the start of a token;
// quoted values must close on their line.
//
// Errors raise the engine error ErrorCode (11309 for the import) with the
// error names, the message + " in " + context ("import data") and the line
// and column of the current token; the texts are those of the expression
// scanner (expression_parser.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/expr_error_settings.h"

namespace nimbra {

inline constexpr char itEnd = 0;
inline constexpr char itValue = 1;
inline constexpr char itSingleQuoted = 3;
inline constexpr char itDoubleQuoted = 4;

class TImportParser : public ExprErrorSettings {
 public:
  explicit TImportParser(void* Owner = nullptr) : FOwner(Owner) { ClassifyBytes(); }
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  void* Owner() const { return FOwner; }
  char FieldDelimiter() const { return FFieldDelimiter; }
  void SetFieldDelimiter(char Value) {
    FFieldDelimiter = Value;
    ClassifyBytes();
  }

  // Scans Text in place; lines count from FirstLine (a later chunk of a
  // file goes on with the file's line numbers). Call NextToken next.
  void SetExpression(std::string_view Text, int32_t FirstLine = 1);
  char NextToken();
  char Token() const { return FToken; }
  // After a consumed line end: the next line starts at the scan position.
  void IncLine();
  void SkipBlanks();

  int32_t CurLine() const { return FCurLine; }
  int32_t CurColumn() const { return static_cast<int32_t>(FTokenPtr - FLinePtr) + 1; }
  // Offsets into the text: the current token's first byte, the scan position.
  size_t TokenPtr() const { return FTokenPtr; }
  size_t Ptr() const { return FPtr; }

  // The token as written, and its value (quotes removed, doubled quotes
  // undone).
  std::string TokenLiteralString() const;
  std::string TokenAsString() const;
  // The same text, as a view into the parsed text when it holds no quote
  // character (nothing to undouble), else undoubled into Scratch.
  std::string_view TokenText(std::string& Scratch) const;
  bool CheckToken(char Value) const { return FToken == Value; }
  bool CheckTokenSymbol(std::string_view Value) const;
  bool CheckTokenString(std::string_view Value) const;

  [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
  [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression) const;
  // FieldName: the field the value was meant for, kept in the error record.
  [[noreturn]] void InvalidExpressionError(std::string_view FieldName = {}) const;
  [[noreturn]] void InvalidError(std::string_view InvalidMessage) const;

 private:
  char At(size_t Pos) const { return Pos < FText.size() ? FText[Pos] : '\0'; }
  bool IsTextEnd(size_t Pos) const { return Pos >= FText.size(); }
  // Each byte's classes (kEndsValue, kEndsQuoted, kQuoteChar), so that a
  // scan tests one table entry per byte.
  void ClassifyBytes();
  void ScanValue();
  void ScanQuoted(char Quote, char Kind);
  [[noreturn]] void ZeroByteError(size_t Pos);

  void* FOwner;
  char FFieldDelimiter = ',';
  std::string_view FText;
  size_t FPtr = 0;
  size_t FTokenPtr = 0;
  char FToken = itEnd;
  size_t FStringPtr = 0;
  // The token's text differs from its value: a doubled quote in a quoted
  // value, a quote character in an unquoted one.
  bool FUndoubleQuotes = false;
  std::array<uint8_t, 256> FByteClass{};
  int32_t FCurLine = 0;
  size_t FLinePtr = 0;
};

}  // namespace nimbra
