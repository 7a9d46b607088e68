/*
 * Cuts one SQL statement per call out of a longer text, putting "?" in place of each parameter and
 * copying nearly everything else byte for byte. A TScanner lives for one call: Scan alternates
 * between copying blanks and comments and handling one token, until ScanToken reports a semicolon
 * or the text ends. The position is the caller's own object, held by reference, so the next call
 * carries on where this one stopped. Every byte consumed goes through Advance, which keeps offset,
 * line and column in step.
 */
#include "engine/components/sql_param_scanner.h"

namespace nimbra {
namespace {

bool IsNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '!' ||
         c == '$' || c == '@' || c >= 128;
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

class TScanner {
 public:
  TScanner(std::string_view SQL, TSqlScanPosition& Position) : FSQL(SQL), FPos(Position) {}

  TScannedStatement Scan() {
    FResult.StartLine = FPos.Line;
    FResult.StartColumn = FPos.Column;
    while (!AtEnd()) {
      CopySpaceAndComments();
      if (AtEnd()) break;
      if (!ScanToken()) break;
    }
    // FResult is a member, so without std::move the return would copy it.
    return std::move(FResult);
  }

 private:
  bool AtEnd() const { return FPos.Pos >= FSQL.size(); }
  // Gives 0 past the end, so looking ahead needs no bounds check. A NUL byte in the text looks the
  // same, which is why loops that accept low bytes must also ask AtEnd.
  unsigned char Peek(size_t Ahead = 0) const {
    return FPos.Pos + Ahead < FSQL.size() ? static_cast<unsigned char>(FSQL[FPos.Pos + Ahead]) : 0;
  }

  // Moves past one byte, counting lines and characters.
  void Advance() {
    const unsigned char c = Peek();
    ++FPos.Pos;
    // Pos has already moved, so Peek() is the byte after the CR. In a CR LF pair the CR counts
    // nothing and the LF counts the line.
    if (c == '\n' || (c == '\r' && Peek() != '\n')) {
      ++FPos.Line;
      FPos.Column = 1;
    } else if (c != '\r' && !IsContinuationByte(c)) {
      ++FPos.Column;
    }
  }
  void Copy() {
    FResult.Text += static_cast<char>(Peek());
    Advance();
  }
  void CopyWhile(bool (*Keep)(unsigned char)) {
    while (!AtEnd() && Keep(Peek())) Copy();
  }

  void CopySpaceAndComments() {
    for (;;) {
      if (!AtEnd() && Peek() < 33) {
        Copy();
      } else if (Peek() == '-' && Peek(1) == '-') {
        CopyWhile([](unsigned char c) { return c != '\n' && c != '\r'; });
      } else if (Peek() == '/' && Peek(1) == '*') {
        CopyBlockComment();
      } else {
        return;
      }
    }
  }

  void CopyBlockComment() {
    Copy();
    Copy();
    while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Copy();
    if (!AtEnd()) {
      Copy();
      Copy();
    }
  }

  // Through the closing Quote; a doubled quote stays inside.
  void CopyQuoted(unsigned char Quote) {
    Copy();
    while (!AtEnd()) {
      if (Peek() == Quote && Peek(1) == Quote) {
        Copy();
        Copy();
      } else if (Peek() == Quote) {
        Copy();
        return;
      } else {
        Copy();
      }
    }
  }

  void CopyBracketed() {
    while (!AtEnd() && Peek() != ']') Copy();
    if (!AtEnd()) Copy();
  }

  // False when the statement ended.
  bool ScanToken() {
    const unsigned char c = Peek();
    if (c == '\'' || c == '"') {
      CopyQuoted(c);
    } else if (c == '[') {
      CopyBracketed();
    } else if (c == ':') {
      ScanParameter();
    } else if (c == ';') {
      Advance();
      // Taking the trailing blanks here makes the next call's StartLine and StartColumn point at
      // the next statement's first token.
      CopySpaceAndComments();
      return false;
    } else {
      Copy();
    }
    return true;
  }

  void ScanParameter() {
    Advance();
    std::string name;
    if (Peek() == '"') {
      name = TakeDelimitedName('"');
    } else if (Peek() == '[') {
      name = TakeDelimitedName(']');
    } else {
      while (!AtEnd() && IsNameByte(Peek())) {
        name += static_cast<char>(Peek());
        Advance();
      }
    }
    FResult.Text += '?';
    if (!name.empty()) FResult.ParamNames.push_back(std::move(name));
  }

  // After the opening character: up to Close; a doubled double quote stands
  // for one.
  std::string TakeDelimitedName(unsigned char Close) {
    Advance();
    std::string name;
    while (!AtEnd()) {
      // The doubled quote is tested before the closing one: "a""b" gives a"b, while the other
      // order would end the name at a.
      if (Peek() == Close && Close == '"' && Peek(1) == '"') {
        name += '"';
        Advance();
        Advance();
      } else if (Peek() == Close) {
        Advance();
        break;
      } else {
        name += static_cast<char>(Peek());
        Advance();
      }
    }
    return name;
  }

  std::string_view FSQL;
  TSqlScanPosition& FPos;
  TScannedStatement FResult;
};

}  // namespace

TScannedStatement ScanSqlStatement(std::string_view SQL, TSqlScanPosition& Position) {
  return TScanner(SQL, Position).Scan();
}

}  // namespace nimbra
