// What the expression engine needs of the cursor and the SQL engine.
//
// The expression library includes no cursor or SQL header: those subsystems
// derive from these classes. Every pointer handed out here is owned by the
// object that handed it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra {

class TExpToken;
class ExprCursor;
class ExprSourceTable;

// What a node's DataSource points at.
class ExprDataSource {
 public:
  virtual ~ExprDataSource() = default;
  virtual ExprCursor* AsCursor() { return nullptr; }
  virtual ExprSourceTable* AsSourceTable() { return nullptr; }
};

// A cursor as expressions use it: text search over a column and the table's
// counters.
class ExprCursor : public ExprDataSource {
 public:
  ExprCursor* AsCursor() override { return this; }
  virtual const std::string& TableName() const = 0;
  // True when Value holds the words of Words, both split with the text-index
  // settings of column FieldNum (FieldName) of the cursor's table.
  virtual bool TextSearch(uint16_t FieldNum, std::string_view FieldName, std::string_view Words,
                          std::string_view Value) = 0;
  // How often the words of Words occur in Value.
  virtual int32_t TextOccurs(uint16_t FieldNum, std::string_view FieldName, std::string_view Words,
                             std::string_view Value) = 0;
  virtual int32_t GetLastAutoIncID() = 0;
  virtual int32_t RecordCount() = 0;
};

// A table a query opens (FROM clause or an extra table of a function).
class ExprSourceTable : public ExprDataSource {
 public:
  ExprSourceTable* AsSourceTable() override { return this; }
  // The open cursor; nil until the table is opened.
  virtual ExprCursor* DataCursor() = 0;
  virtual const std::string& TableName() const = 0;
  // Sets the table to open (normalised, with the data-file extension).
  virtual void SetTableName(std::string_view Name) = 0;
};

// One (sub)query of a statement.
class ExprQuery {
 public:
  virtual ~ExprQuery() = default;
  // A new sub-query of the same statement, registered with and owned by
  // this query, wanting a live result, typed as a sub-select.
  virtual ExprQuery* AddSubSelect() = 0;
  // Parses one statement with the statement's shared parser from its current
  // token (SELECT), leaving it at the first token after the statement;
  // Calling is the parent query. Raises the parser's errors.
  virtual void ParseQuery(ExprQuery* Calling) = 0;
  virtual const std::string& StatementText() const = 0;
  // A new source table appended to the query's extra tables, owned by it.
  virtual ExprSourceTable* AddExtraTable() = 0;
  // Applies the sub-select condition of an IN node as a filter on the
  // result cursor (built on the first call, reset on later ones).
  virtual void BuildSubSelectFilter(TExpToken* Node) = 0;
  virtual ExprCursor* ResultTable() = 0;
};

// The statement handle that owns a parser.
class ExprStatement {
 public:
  virtual ~ExprStatement() = default;
  // A "?" placeholder constant, in parse order; the statement stores the
  // parameter values into it later. The node stays owned by its tree.
  virtual void AddConstantParameter(TExpToken* Node) = 0;
};

// Resolves a column node: fills FieldNumber, DataType, SubType, DataSize,
// DataDecimals (may clear SourceAlias); false for an unknown column.
using pVerifyFieldCallback = bool (*)(void* ClientData, TExpToken* Field);

// Fills a column node with its value and IsNull from a record. A NULL value
// is delivered as zero bytes (an empty text for text types).
using pEvaluateFieldCallback = void (*)(void* ClientData, const void* RecordData, TExpToken* Field);

}  // namespace nimbra
