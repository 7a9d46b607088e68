/*
 * Cuts import text into tokens in one forward pass. NextToken skips blanks, notes where the token
 * starts and hands over to ScanValue or ScanQuoted, which advance the scan position and note
 * whether quotes may need undoubling. The value readers and the reports then work from those
 * offsets. Both scans depend on a byte table that has to match the current delimiter. Line ends
 * are ordinary tokens here, so the caller does the line counting through IncLine.
 */
#include "engine/expr/import_parser.h"

#include <algorithm>

#include "engine/util/locale_compare.h"
#include "engine/util/sql_text.h"

namespace nimbra {

void TImportParser::SetExpression(std::string_view Text, int32_t FirstLine) {
  FText = Text;
  FPtr = FTokenPtr = FStringPtr = FLinePtr = 0;
  FToken = itEnd;
  FCurLine = FirstLine;
}

// Columns are measured from FLinePtr, so this has to run after the line end is consumed and before
// the next token is read. For CR LF call it once, or the line is counted twice.
void TImportParser::IncLine() {
  ++FCurLine;
  FLinePtr = FPtr;
}

void TImportParser::SkipBlanks() {
  while (!IsTextEnd(FPtr) && At(FPtr) == ' ') ++FPtr;
}

namespace {

constexpr uint8_t kEndsValue = 1;   // a line end, a zero byte, the delimiter
constexpr uint8_t kEndsQuoted = 2;  // a line end, a zero byte
constexpr uint8_t kQuoteChar = 4;   // ' or "

uint8_t ByteIndex(char C) { return static_cast<uint8_t>(C); }

}  // namespace

void TImportParser::ClassifyBytes() {
  FByteClass.fill(0);
  for (const char c : {'\0', '\n', '\r'}) FByteClass[ByteIndex(c)] = kEndsValue | kEndsQuoted;
  FByteClass[ByteIndex('\'')] = FByteClass[ByteIndex('"')] = kQuoteChar;
  // The delimiter gets no kEndsQuoted, which is why 'b,c' stays one value. The class is added with
  // |= so that a byte already in the table keeps its other classes.
  FByteClass[ByteIndex(FFieldDelimiter)] |= kEndsValue;
}

char TImportParser::NextToken() {
  SkipBlanks();
  FTokenPtr = FPtr;
  const char c = At(FPtr);
  // Tested before the zero byte, because At also answers '\0' past the end of the text.
  if (IsTextEnd(FPtr)) {
    FUndoubleQuotes = false;
    FToken = itEnd;
  } else if (c == '\0') {
    ZeroByteError(FPtr);
  } else if (c == '\'' || c == '"') {
    ScanQuoted(c, c == '\'' ? itSingleQuoted : itDoubleQuoted);
  } else if (c == '\n' || c == '\r' || c == FFieldDelimiter) {
    ++FPtr;
    FUndoubleQuotes = false;
    FToken = c;
  } else {
    ScanValue();
  }
  return FToken;
}

void TImportParser::ScanValue() {
  uint8_t seen = 0;
  size_t p = FPtr;
  for (; p < FText.size(); ++p) {
    const uint8_t classes = FByteClass[ByteIndex(FText[p])];
    if (classes & kEndsValue) break;
    // Collects the classes of the bytes passed, so one look at the end tells whether the value
    // held a quote.
    seen |= classes;
  }
  FPtr = p;
  if (!IsTextEnd(FPtr) && At(FPtr) == '\0') ZeroByteError(FPtr);
  FUndoubleQuotes = (seen & kQuoteChar) != 0;
  FToken = itValue;
}

void TImportParser::ScanQuoted(char Quote, char Kind) {
  size_t p = FPtr + 1;
  bool doubled = false;
  for (;;) {
    while (p < FText.size() && (FByteClass[ByteIndex(FText[p])] & (kEndsQuoted | kQuoteChar)) == 0) ++p;
    const char c = At(p);
    if (c == '\0' && !IsTextEnd(p)) ZeroByteError(p);
    if (c == '\0' || c == '\r' || c == '\n') {
      // The literal of the report ends one byte short of the line end, as
      // the expression scanner's does.
      FToken = Kind;
      FPtr = FStringPtr = p - 1;
      ExpectedTokenError(Quote);
    }
    if (c == Quote) {
      // At the last byte of the text At(p + 1) is '\0', so a closing quote there is not taken for
      // a doubled one.
      if (At(p + 1) == Quote) {
        doubled = true;
        p += 2;
        continue;
      }
      break;
    }
    // The other kind of quote is plain content, as the apostrophe in "x'y".
    ++p;
  }
  FPtr = FStringPtr = p + 1;
  FUndoubleQuotes = doubled;
  FToken = Kind;
}

void TImportParser::ZeroByteError(size_t Pos) {
  // CurColumn is derived from FTokenPtr, so moving it makes the report point at the zero byte and
  // not at the start of the value.
  FTokenPtr = FPtr = Pos;
  InvalidError("Invalid character #0");
}

std::string TImportParser::TokenLiteralString() const {
  if (FPtr <= FTokenPtr) return {};
  return std::string(FText.substr(FTokenPtr, FPtr - FTokenPtr));
}

std::string TImportParser::TokenAsString() const {
  if (FToken == itSingleQuoted || FToken == itDoubleQuoted) {
    const char Quote = FToken == itSingleQuoted ? '\'' : '"';
    // FStringPtr is one past the closing quote. For 'b,c' starting at offset 3 it is 8, and 8 - 3
    // - 2 leaves the 3 bytes inside.
    const std::string_view Inner = FText.substr(FTokenPtr + 1, FStringPtr - FTokenPtr - 2);
    return UndoubleQuotes(Quote, Inner);
  }
  return UndoubleQuotes(0, TokenLiteralString());
}

// The view points either into the parsed text or into Scratch, so it is valid only while that
// storage lives unchanged.
std::string_view TImportParser::TokenText(std::string& Scratch) const {
  const bool quoted = FToken == itSingleQuoted || FToken == itDoubleQuoted;
  const std::string_view text = quoted ? FText.substr(FTokenPtr + 1, FStringPtr - FTokenPtr - 2)
                                       : FPtr <= FTokenPtr ? std::string_view() : FText.substr(FTokenPtr, FPtr - FTokenPtr);
  if (!FUndoubleQuotes) return text;
  Scratch = TokenAsString();
  return Scratch;
}

bool TImportParser::CheckTokenSymbol(std::string_view Value) const {
  return FToken == itValue && SameTextIgnoreCase(TokenAsString(), Value);
}

bool TImportParser::CheckTokenString(std::string_view Value) const {
  return (FToken == itSingleQuoted || FToken == itDoubleQuoted) && SameTextIgnoreCase(TokenAsString(), Value);
}

void TImportParser::ExpectedTokenError(char ExpectedToken) const {
  const char c = At(FTokenPtr);
  // The end of the text counts as a line end here, since At returns '\0' for it.
  const bool AtLineEnd = c == '\0' || c == '\r' || c == '\n';
  RaiseInContext(CurLine(), CurColumn(), ExpectedMessage(std::string(1, ExpectedToken), AtLineEnd, TokenLiteralString()));
}

void TImportParser::ExpectedExpressionError(std::string_view ExpectedExpression) const {
  RaiseInContext(CurLine(), CurColumn(), ExpectedMessage(ExpectedExpression, FToken == itEnd, TokenLiteralString()));
}

void TImportParser::InvalidExpressionError(std::string_view FieldName) const {
  RaiseInContext(CurLine(), CurColumn(), InvalidExpressionMessage(TokenLiteralString()), FieldName);
}

void TImportParser::InvalidError(std::string_view InvalidMessage) const {
  RaiseInContext(CurLine(), CurColumn(), InvalidMessage);
}

}  // namespace nimbra
