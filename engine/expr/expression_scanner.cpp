// The scanner half of TExpressionParser: text, tokens, positions, reports.
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/util/locale_compare.h"
#include "engine/util/sql_text.h"

namespace nimbra {

namespace {

// The end of the text counts as a line end, so the scans for a closing quote or the end of a "--"
// comment need no separate NUL test.
bool IsLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

}  // namespace

TExpressionParser::TExpressionParser(ExprStatement* Owner, ExpTokenArena& Arena)
    : FOwner(Owner), FArena(Arena) {}

// The saved token's position and the column offsets stay as they were; SetExpression resets those
// itself after calling this.
void TExpressionParser::ClearExpression() {
  FExpression.clear();
  FPtr = FTokenPtr = FStringPtr = FStatementPtr = FExpressionPtr = FLastPtr = FLinePtr = 0;
  FToken = tkEnd;
  FCurLine = 0;
}

void TExpressionParser::SetExpression(std::string_view Text, int32_t LineOffset,
                                      int32_t ColumnOffset) {
  ClearExpression();
  // Without a NUL, find gives npos and substr keeps the whole text.
  FExpression.assign(Text.substr(0, Text.find('\0')));
  FSaveTokenPtr = FSaveLinePtr = 0;
  FCurLine = FCurSaveTokenLine = LineOffset;
  FColumnOffset = FSaveColumnOffset = ColumnOffset;
  FNesting = 0;
}

// Steps over one character, or over one whole line break. Blanks and block comments must be passed
// through here, or the line count and line start would go wrong: CR LF moves FPtr by 2 but
// FCurLine by 1.
void TExpressionParser::NextLine() {
  const char c = At(FPtr);
  if (c == '\n' || c == '\r') {
    ++FPtr;
    if (c == '\r' && At(FPtr) == '\n') ++FPtr;
    ++FCurLine;
    FColumnOffset = 1;
    FLinePtr = FPtr;
  } else {
    ++FPtr;
  }
}

void TExpressionParser::SkipBlanks() {
  while (At(FPtr) != 0 && static_cast<unsigned char>(At(FPtr)) <= ' ') NextLine();
}

void TExpressionParser::SkipComments() {
  // Blanks and comments may alternate, so the loop ends only where neither follows.
  for (;;) {
    SkipBlanks();
    if (At(FPtr) == '-' && At(FPtr + 1) == '-') {
      while (!IsLineEnd(At(FPtr))) ++FPtr;
    } else if (At(FPtr) == '/' && At(FPtr + 1) == '*') {
      FPtr += 2;
      while (At(FPtr) != 0 && !(At(FPtr) == '*' && At(FPtr + 1) == '/')) NextLine();
      if (At(FPtr) == 0) {
        // Report at the end of the text, on the line the comment reached.
        FTokenPtr = FPtr;
        FToken = tkEnd;
        ExpectedTokenError('/');
      }
      FPtr += 2;
    } else {
      return;
    }
  }
}

char TExpressionParser::NextToken() {
  // The end of the previous token, taken before blanks and comments are skipped. StatementAsString
  // and ExpressionAsString cut here, which keeps the current token and the gap before it out of
  // their result.
  FLastPtr = FPtr;
  SkipComments();
  FTokenPtr = FPtr;
  const char c = At(FPtr);
  char Kind;
  if (IsIdentStartChar(c)) {
    while (IsIdentChar(At(FPtr)) || IsIdentSpecialChar(At(FPtr))) ++FPtr;
    Kind = tkIdentifier;
  } else if (c == '#') {
    ++FPtr;
    while (IsDigit(At(FPtr))) ++FPtr;
    Kind = tkCharCode;
  } else if (c == '\'' || c == '"' || c == '[') {
    const char Close = c == '[' ? ']' : c;
    Kind = c == '\'' ? tkString : c == '"' ? tkQuotedName : tkBracketName;
    size_t p = FPtr + 1;
    for (;;) {
      if (IsLineEnd(At(p))) {
        FToken = Kind;
        // The reported literal stops one short of the line end: for 'abc the scan halts at offset
        // 4, FPtr becomes 3 and the message shows 'ab.
        FPtr = FStringPtr = p - 1;
        ExpectedTokenError(Close);
      }
      if (At(p) == Close) {
        // Doubling keeps a quoted token open, but brackets have no such escape: the first ] ends
        // the name.
        if (Close != ']' && At(p + 1) == Close) {
          p += 2;
          continue;
        }
        break;
      }
      ++p;
    }
    FPtr = FStringPtr = p + 1;
  } else if (IsDigit(c)) {
    Kind = tkInteger;
    while (IsDigit(At(FPtr))) ++FPtr;
    // Digits, points and E are taken in any order, so 1.5.2 and 12E are each one number token. A
    // sign belongs to the number only right after an E: 1E-5 is one token, while 12-3 stops at the
    // minus and stays an integer.
    for (;;) {
      const char d = At(FPtr);
      if (d == '+' || d == '-') {
        const char Before = At(FPtr - 1);
        if (Before != 'E' && Before != 'e') break;
      } else if (!IsDigit(d) && d != '.' && d != 'E' && d != 'e') {
        break;
      }
      Kind = tkNumber;
      ++FPtr;
    }
  } else if (c == '.' && IsDigit(At(FPtr + 1))) {
    // A point with no digit after it falls to the single-character branch instead. After a leading
    // point no second one is accepted, so .5.2 gives .5 and .2.
    Kind = tkNumber;
    ++FPtr;
    for (;;) {
      const char d = At(FPtr);
      if (d == '+' || d == '-') {
        const char Before = At(FPtr - 1);
        if (Before != 'E' && Before != 'e') break;
      } else if (!IsDigit(d) && d != 'E' && d != 'e') {
        break;
      }
      ++FPtr;
    }
  } else {
    Kind = c;
    // The end is never stepped over, so further calls keep returning tkEnd.
    if (c != 0) ++FPtr;
  }
  FToken = Kind;
  return Kind;
}

// The line start and column offset are saved along with the pointer, because scanning on to a
// later line overwrites both.
void TExpressionParser::MarkSaveToken() {
  FSaveTokenPtr = FTokenPtr;
  FCurSaveTokenLine = FCurLine;
  FSaveLinePtr = FLinePtr;
  FSaveColumnOffset = FColumnOffset;
}

// Both ends are clamped to the text and a reversed range gives an empty string, so a mark left
// from a longer text cannot make substr throw.
std::string TExpressionParser::Slice(size_t From, size_t To) const {
  From = std::min(From, FExpression.size());
  To = std::min(To, FExpression.size());
  return To > From ? FExpression.substr(From, To - From) : std::string();
}

std::string TExpressionParser::StatementAsString() const { return Slice(FStatementPtr, FLastPtr); }

std::string TExpressionParser::ExpressionAsString() const {
  return RemoveLineBreaks(Slice(FExpressionPtr, FLastPtr));
}

std::string TExpressionParser::TokenLiteralString() const { return Slice(FTokenPtr, FPtr); }

std::string TExpressionParser::SaveTokenLiteralString() const { return Slice(FSaveTokenPtr, FPtr); }

std::string TExpressionParser::TokenAsString() const {
  if (FToken == tkBracketName || FToken == tkString || FToken == tkQuotedName) {
    // FStringPtr lies just past the closing mark. For 'It''s' the token starts at 0 and FStringPtr
    // is 7, so offsets 1 to 5 are cut out and the doubled quote is then undone.
    const std::string Inner = Slice(FTokenPtr + 1, FStringPtr - 1);
    return FToken == tkString ? UndoubleQuotes('\'', Inner) : UndoubleQuotes(0, Inner);
  }
  return UndoubleQuotes(0, TokenLiteralString());
}

bool TExpressionParser::TokenIsSymbol() const {
  return FToken == tkIdentifier || FToken == tkBracketName || FToken == tkQuotedName;
}

bool TExpressionParser::CheckTokenSymbol(std::string_view Value) const {
  return FToken == tkIdentifier && SameTextIgnoreCase(TokenLiteralString(), Value);
}

bool TExpressionParser::CheckTokenString(std::string_view Value) const {
  return FToken == tkString && SameTextIgnoreCase(TokenAsString(), Value);
}

bool TExpressionParser::SkipToken(char Value) {
  if (!CheckToken(Value)) return false;
  NextToken();
  return true;
}

void TExpressionParser::ErrorIfNotToken(char Value) {
  if (!CheckToken(Value)) ExpectedTokenError(Value);
}

void TExpressionParser::ErrorIfNotSkipToken(char Value) {
  ErrorIfNotToken(Value);
  NextToken();
}

void TExpressionParser::ErrorIfNotSymbol(std::string_view Value) {
  if (!CheckTokenSymbol(Value)) ExpectedExpressionError(Value, false);
}

// With a column offset of 20, the x of "x\ny" gets 0 - 0 + 20 = 20; y gets 2 - 2 + 1 = 1, since
// NextLine reset the offset.
int32_t TExpressionParser::CurColumn() const {
  return static_cast<int32_t>(FTokenPtr - FLinePtr) + FColumnOffset;
}

int32_t TExpressionParser::CurSaveTokenColumn() const {
  return static_cast<int32_t>(FSaveTokenPtr - FSaveLinePtr) + FSaveColumnOffset;
}

void TExpressionParser::ExpectedTokenError(char ExpectedToken) {
  // Blanks are skipped before a token starts, so the line-end test holds only at the end of the
  // text.
  RaiseInContext(CurLine(), CurColumn(),
                 ExpectedMessage(std::string(1, ExpectedToken), IsLineEnd(At(FTokenPtr)), TokenLiteralString()));
}

void TExpressionParser::ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved) {
  const int32_t Line = Saved ? CurSaveTokenLine() : CurLine();
  const int32_t Column = Saved ? CurSaveTokenColumn() : CurColumn();
  // The end test looks at the current token even when the saved one is reported.
  RaiseInContext(Line, Column,
                 ExpectedMessage(ExpectedExpression, FToken == tkEnd,
                                 Saved ? SaveTokenLiteralString() : TokenLiteralString()));
}

void TExpressionParser::InvalidExpressionError(bool Saved) {
  const int32_t Line = Saved ? CurSaveTokenLine() : CurLine();
  const int32_t Column = Saved ? CurSaveTokenColumn() : CurColumn();
  RaiseInContext(Line, Column,
                 InvalidExpressionMessage(Saved ? SaveTokenLiteralString() : TokenLiteralString()));
}

void TExpressionParser::GeneralError(int32_t Line, int32_t Column, std::string_view Message) {
  RaiseInContext(Line, Column, Message);
}

}  // namespace nimbra
