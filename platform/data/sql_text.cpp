/*
 * Breaks a statement into a flat list of tokens, each carrying its parenthesis depth, and reads a
 * table name or a sort order from that list. Both public functions tokenize the whole text, put
 * the list into a TokenCursor, seek a keyword at depth 0 and read forward from there. Depth is
 * what keeps subqueries out of the answer. Text that does not fit the expected pattern gives an
 * empty string or nullptr, and nothing is kept between calls.
 */
#include "platform/data/sql_text.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/rtl/text_compare.h"

namespace plat {
namespace {

// Name and QuotedName are kept apart because only an unquoted word can be a keyword: "Order" in
// quotes stays a name.
enum class TokenKind { Name, QuotedName, Literal, Number, Punct };

struct Token {
  TokenKind kind;
  std::string text;  // names unquoted, punctuation as its character
  int depth;         // parentheses open before the token
};

// Bytes from 128 up count as name characters, so UTF-8 names stay in one piece. The cast is
// required, as isalnum is undefined for negative values. A dot is not included, so a.Titel becomes
// three tokens.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '$' || c == '@' || c == '!' || u >= 128;
}

// The text from `pos` to the closing `close`, a doubled one standing for one;
// pos ends after the closing character (or at the end of an unclosed text).
std::string ReadQuoted(std::string_view sql, size_t& pos, char close) {
  std::string text;
  ++pos;
  while (pos < sql.size()) {
    const char c = sql[pos++];
    if (c != close) {
      text += c;
    } else if (close != ']' && pos < sql.size() && sql[pos] == close) {
      // 'it''s' yields it's: the first quote of the pair was consumed by the read above, the
      // second is skipped here.
      text += c;
      ++pos;
    } else {
      break;
    }
  }
  return text;
}

// Returns `pos` unchanged when no comment starts there, which is how Tokenize tells the cases
// apart. An unclosed comment runs to the end of the text.
size_t SkipComment(std::string_view sql, size_t pos) {
  if (sql.compare(pos, 2, "--") == 0) {
    const size_t end = sql.find_first_of("\r\n", pos);
    return end == std::string_view::npos ? sql.size() : end;
  }
  if (sql.compare(pos, 2, "/*") == 0) {
    const size_t end = sql.find("*/", pos + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return pos;
}

// Comments are tested before punctuation, otherwise "--" would turn into two minus tokens. Every
// branch must advance `pos`, or the loop would not end.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  int depth = 0;
  size_t pos = 0;
  while (pos < sql.size()) {
    const char c = sql[pos];
    if (static_cast<unsigned char>(c) <= ' ') {
      ++pos;
    } else if (const size_t after = SkipComment(sql, pos); after != pos) {
      pos = after;
    } else if (c == '\'') {
      tokens.push_back({TokenKind::Literal, ReadQuoted(sql, pos, '\''), depth});
    } else if (c == '"') {
      tokens.push_back({TokenKind::QuotedName, ReadQuoted(sql, pos, '"'), depth});
    } else if (c == '[') {
      tokens.push_back({TokenKind::QuotedName, ReadQuoted(sql, pos, ']'), depth});
    } else if (IsNameChar(c)) {
      const size_t start = pos;
      while (pos < sql.size() && IsNameChar(sql[pos])) ++pos;
      const std::string text(sql.substr(start, pos - start));
      const bool number = std::isdigit(static_cast<unsigned char>(text[0])) != 0;
      tokens.push_back({number ? TokenKind::Number : TokenKind::Name, text, depth});
    } else {
      // Lowered before the token is stored, so both parentheses of a pair carry the same depth:
      // "(a)" gives 0, 1, 0. A surplus closing one leaves the depth at 0.
      if (c == ')' && depth > 0) --depth;
      tokens.push_back({TokenKind::Punct, std::string(1, c), depth});
      if (c == '(') ++depth;
      ++pos;
    }
  }
  return tokens;
}

bool IsKeyword(const Token& token, std::string_view word) {
  return token.kind == TokenKind::Name && SameText(token.text, word);
}

bool IsName(const Token& token) { return token.kind == TokenKind::Name || token.kind == TokenKind::QuotedName; }

bool IsPunct(const Token& token, char c) { return token.kind == TokenKind::Punct && token.text[0] == c; }

// Owns the tokens and never changes the list, so pointers from Peek stay valid for the cursor's
// lifetime. Skip may move past the end; Peek then returns nullptr.
class TokenCursor {
 public:
  explicit TokenCursor(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  const Token* Peek(size_t ahead = 0) const {
    return index_ + ahead < tokens_.size() ? &tokens_[index_ + ahead] : nullptr;
  }
  void Skip(size_t count = 1) { index_ += count; }
  bool AtKeyword(std::string_view word, size_t ahead = 0) const {
    const Token* token = Peek(ahead);
    return token != nullptr && IsKeyword(*token, word);
  }
  // Moves to the first `word` at parenthesis depth 0 from here.
  bool SeekTopLevel(std::string_view word) {
    // Stops on the word itself, so the caller has to skip it.
    for (; index_ < tokens_.size(); ++index_) {
      if (tokens_[index_].depth == 0 && IsKeyword(tokens_[index_], word)) return true;
    }
    return false;
  }
  // Moves to the last "ORDER BY" at depth 0 (past it).
  bool SeekLastOrderBy() {
    // The list size means "not found". "SELECT * FROM t ORDER BY" has 6 tokens and gives 4 + 2 =
    // 6, so an ORDER BY with nothing after it also counts as none.
    size_t found = tokens_.size();
    for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
      if (tokens_[i].depth == 0 && IsKeyword(tokens_[i], "ORDER") && IsKeyword(tokens_[i + 1], "BY")) found = i + 2;
    }
    if (found == tokens_.size()) return false;
    index_ = found;
    return true;
  }

 private:
  std::vector<Token> tokens_;
  size_t index_ = 0;
};

// The table name at the cursor, when it is the only table named there.
std::string SingleTableAt(TokenCursor& cursor) {
  const Token* name = cursor.Peek();
  if (name == nullptr || !IsName(*name)) return {};
  cursor.Skip();
  if (cursor.AtKeyword("AS")) cursor.Skip(2);
  else if (const Token* alias = cursor.Peek(); alias != nullptr && alias->kind == TokenKind::QuotedName) cursor.Skip();
  const char* const kJoins[] = {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "OUTER"};
  // An unquoted alias has not been skipped, so the comma or join word may come first or second: in
  // "Artikel a, Ordner o" the comma is at 1, in "Artikel JOIN Ordner" the JOIN is at 0.
  for (size_t ahead = 0; ahead < 2; ++ahead) {
    const Token* next = cursor.Peek(ahead);
    if (next == nullptr) break;
    if (IsPunct(*next, ',')) return {};
    for (const char* join : kJoins) {
      if (IsKeyword(*next, join)) return {};
    }
  }
  return name->text;
}

}  // namespace

std::string GetTableNameFromSQL(std::string_view sql) {
  TokenCursor cursor(Tokenize(sql));
  if (cursor.AtKeyword("SELECT")) {
    // A FROM inside a subquery of the select list has a depth above 0 and is passed over.
    if (!cursor.SeekTopLevel("FROM")) return {};
    cursor.Skip();
  } else if (cursor.AtKeyword("INSERT") || (cursor.AtKeyword("DELETE"))) {
    cursor.Skip();
    if (!cursor.AtKeyword("INTO") && !cursor.AtKeyword("FROM")) return {};
    cursor.Skip();
  } else if (cursor.AtKeyword("UPDATE")) {
    cursor.Skip();
  } else {
    return {};
  }
  return SingleTableAt(cursor);
}

// Each turn of the loop reads one ordering item: a column name or number, its modifiers, then a
// comma or the end. A single item that cannot be resolved discards the whole order, so no partial
// index is returned.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, const TDataSet* dataset) {
  TokenCursor cursor(Tokenize(sql));
  if (!cursor.SeekLastOrderBy()) return nullptr;
  std::string fields, desc_fields, case_ins_fields;
  int count = 0, descending = 0;
  auto append = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ";") + name; };
  for (;;) {
    const Token* item = cursor.Peek();
    if (item == nullptr) return nullptr;
    std::string name = item->text;
    if (item->kind == TokenKind::Number) {
      if (dataset == nullptr) return nullptr;
      const int position = std::atoi(name.c_str());
      if (position < 1 || position > dataset->FieldCount()) return nullptr;
      // SQL counts columns from 1 and Fields() from 0: ORDER BY 2 takes Fields()[1].
      name = dataset->Fields()[position - 1]->FieldName();
    } else if (!IsName(*item)) {
      return nullptr;
    }
    cursor.Skip();
    // Repeats for longer qualifications: db.t.Titel passes through t and ends with Titel.
    while (cursor.Peek() != nullptr && IsPunct(*cursor.Peek(), '.') && cursor.Peek(1) != nullptr &&
           IsName(*cursor.Peek(1))) {
      name = cursor.Peek(1)->text;  // a qualified name orders by its column
      cursor.Skip(2);
    }
    if (dataset != nullptr && dataset->FindField(name) == nullptr) return nullptr;
    append(fields, name);
    ++count;
    // Modifiers are accepted in any order, so DESC NOCASE and NOCASE DESC give the same result.
    for (;;) {
      if (cursor.AtKeyword("DESC") || cursor.AtKeyword("DESCENDING")) {
        append(desc_fields, name);
        ++descending;
      } else if (cursor.AtKeyword("NOCASE")) {
        append(case_ins_fields, name);
      } else if (!cursor.AtKeyword("ASC") && !cursor.AtKeyword("ASCENDING")) {
        break;
      }
      cursor.Skip();
    }
    const Token* next = cursor.Peek();
    // A following word such as LIMIT ends the list normally. Other punctuation, like the plus in
    // "Nr + 1" or the parenthesis in "UPPER(Titel)", reaches the check below.
    if (next == nullptr || (next->kind != TokenKind::Punct) || IsPunct(*next, ';')) break;
    if (!IsPunct(*next, ',')) return nullptr;  // an expression, not a column
    cursor.Skip();
  }
  auto index = std::make_unique<TIndexDef>(nullptr);
  index->SetFields(fields);
  index->SetCaseInsFields(case_ins_fields);
  // `count` is at least 1 here. When all fields descend, the one option stands for them and
  // DescFields is not set; otherwise the descending ones are listed by name.
  if (descending == count) {
    index->SetOptions(IndexOption(ixDescending));
  } else {
    index->SetDescFields(desc_fields);
  }
  return index;
}

}  // namespace plat
