/*
 * Turns a line-based description into tables and rows. Run splits the text and dispatches on the
 * first word of a line; .table and .index only build up a spec in pending_, and CreatePending
 * makes the table from it when rows, another .table or the end of the text arrive. Rows pass
 * through AppendRows to AppendCsvRow, which converts them field by field into a record buffer and
 * appends it. Syntax and conversion failures leave through Fail, with line numbers counted from 1.
 */
#include "testkit/table_script.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "engine/expr/testkit/column_text.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/cp1252.h"

namespace testkit {
namespace {

using namespace nimbra;
using exprtest::SplitCsv;
using exprtest::SplitTopLevel;
using exprtest::Trimmed;

[[noreturn]] void Fail(size_t Line, const std::string& Why) {
  throw TableScriptError("line " + std::to_string(Line) + ": " + Why);
}

}  // namespace

FieldSpec ParseColumnSpec(const std::string& Definition, size_t Line) {
  exprtest::ColumnType Column;
  try {
    Column = exprtest::ParseColumnDefinition(Definition);
  } catch (const std::exception& E) {
    // The parser's message is in Windows-1252 and is turned into UTF-8 before it joins the error
    // text.
    Fail(Line, plat::Cp1252ToUtf8(E.what()));
  }
  FieldSpec Field{.Name = Column.Name, .DataType = Column.DataType, .SubType = Column.SubType};
  // A string's Length is one less than the parsed Size, so Size 11 gives Length 10; the byte types
  // below take Size unchanged.
  if (Field.DataType == kTypeString) Field.Length = static_cast<uint16_t>(Column.Size - 1);
  if (Field.DataType == kTypeBytes || Field.DataType == kTypeVarBytes) Field.Length = static_cast<uint16_t>(Column.Size);
  if (Field.DataType == kTypeBCD) Field.Decimals = Column.Decimals;
  return Field;
}

namespace {

// "(a, b DESC)" as an index's key columns.
void ParseKey(const std::string& Text, IndexSpec& Index, size_t Line) {
  // Pairs the first opening with the last closing parenthesis and ignores the words before them,
  // so callers can pass the whole argument text. The position check also refuses ")(".
  const size_t Open = Text.find('(');
  const size_t Close = Text.rfind(')');
  if (Open == std::string::npos || Close == std::string::npos || Close < Open) {
    Fail(Line, "key columns in parentheses expected");
  }
  for (const std::string& Part : SplitTopLevel(Text.substr(Open + 1, Close - Open - 1), ',')) {
    std::istringstream Words(Part);
    std::string Name, Direction;
    // A missing direction leaves Direction empty, which means ascending: "(a, b DESC)" gives
    // fields a, b and flags false, true. The two lists must stay the same length.
    Words >> Name >> Direction;
    Index.Fields.push_back(Name);
    Index.Descending.push_back(Direction == "DESC" || Direction == "desc");
  }
}

// Text converted into Field's type in Row; false when it is no such value.
bool PutText(TDataCursor& Cursor, const TFieldDefinition& Field, uint8_t* Row, const std::string& Text, size_t Line) {
  // The conversion works in place, so the buffer must hold both the text with its closing zero and
  // the converted value. A short text for a small field gets 513 + 64 = 577 bytes, and the zero
  // fill supplies the terminator.
  std::vector<uint8_t> Buffer(std::max<size_t>(Text.size() + 1, std::max<size_t>(Field.DataSize, 513)) + 64, 0);
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  bool Converted = false;
  try {
    Converted = ConvertFieldData(kTypeString, static_cast<int32_t>(Text.size() + 1), 0, Field.DataType,
                                 Field.DataSize, Field.DataDecimals, Buffer.data());
  } catch (const std::exception& E) {
    Fail(Line, E.what());
  }
  if (Converted) Cursor.PutField(Field.FieldNum, Row, Buffer.data(), false, false);
  return Converted;
}

void PutBlobText(TDataCursor& Cursor, const TFieldDefinition& Field, uint8_t* Row, const std::string& Text) {
  int32_t Size = 0;
  Cursor.OpenBlob(Field.FieldNum, Row, kBlobReadWrite, false, false, Size);
  Cursor.PutBlob(Field.FieldNum, Row, 0, reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int32_t>(Text.size()),
                 false);
}

}  // namespace

void TableScript::DefineTable(const std::string& Args, size_t Line) {
  // pending_ has room for one table, so the previous one is created first, even if this definition
  // then turns out to be malformed.
  CreatePending();
  const size_t Open = Args.find('(');
  if (Open == std::string::npos) Fail(Line, ".table NAME (columns) expected");
  TableSpec Spec{.Name = Trimmed(Args.substr(0, Open))};
  int Depth = 0;
  size_t Close = Open;
  // Finds the parenthesis that closes the column list by counting depth: in "t (name VARCHAR(10))
  // PRIMARY (name)" it goes 1, 2, 1, 0 and stops before PRIMARY. Running off the end means the
  // list was never closed.
  for (; Close < Args.size(); ++Close) {
    Depth += Args[Close] == '(' ? 1 : Args[Close] == ')' ? -1 : 0;
    if (Depth == 0) break;
  }
  if (Close >= Args.size()) Fail(Line, "missing )");
  for (const std::string& Column : SplitTopLevel(Args.substr(Open + 1, Close - Open - 1), ',')) {
    Spec.Fields.push_back(ParseColumnSpec(Column, Line));
  }
  const std::string Rest = Trimmed(Args.substr(Close + 1));
  if (!Rest.empty()) {
    if (Rest.rfind("PRIMARY", 0) != 0) Fail(Line, "PRIMARY expected");
    IndexSpec Primary{.Unique = true};
    ParseKey(Rest, Primary, Line);
    Spec.Primary = Primary;
  }
  // Set only after the whole definition has parsed, so a malformed one leaves nothing pending.
  pending_ = Spec;
}

void TableScript::DefineIndex(const std::string& Args, size_t Line) {
  std::istringstream Words(Args);
  std::string Table, Name;
  Words >> Table >> Name;
  // Also refuses an index given after the table's rows, because loading them has already created
  // the table and emptied pending_.
  if (!pending_ || pending_->Name != Table) Fail(Line, ".index must follow the .table of " + Table);
  IndexSpec Index{.Name = Name};
  Index.Unique = Args.find(" UNIQUE") != std::string::npos;
  Index.CaseInsensitive = Args.find(" NOCASE") != std::string::npos;
  ParseKey(Args, Index, Line);
  pending_->Secondary.push_back(Index);
}

void TableScript::CreatePending() {
  if (!pending_) return;
  const TableSpec Spec = *pending_;
  // Emptied before the creation, so that if the engine refuses the table a later call does not try
  // the same definition again.
  pending_.reset();
  CreateRecordTable(directory_, Spec);
}

void TableScript::LoadRows(const std::string& Table, const std::vector<std::string>& Lines, size_t& Index) {
  CreatePending();
  const size_t Start = Index;
  size_t End = Index + 1;
  while (End < Lines.size() && Trimmed(Lines[End]) != ".end") ++End;
  // Rows before a missing .end are refused before any is stored.
  if (End >= Lines.size()) Fail(Start + 1, ".rows without .end");
  AppendRows(Table, std::vector<std::string>(Lines.begin() + static_cast<ptrdiff_t>(Start + 1),
                                             Lines.begin() + static_cast<ptrdiff_t>(End)),
             Start + 2);
  // Left on the .end line, because the loop in Run then steps past it.
  Index = End;
}

void TableScript::AppendRows(const std::string& Table, const std::vector<std::string>& Rows, size_t FirstLine) {
  CreatePending();
  auto Cursor = OpenTableCursor(directory_, Table, {.Exclusive = false});
  // Rows are appended one by one through a single cursor, so those before a failing row have
  // already been appended when the error is raised.
  for (size_t i = 0; i < Rows.size(); ++i) AppendCsvRow(*Cursor, Rows[i], FirstLine + i);
}

void TableScript::Run(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  for (size_t Index = 0; Index < Lines.size(); ++Index) {
    const std::string Line = Trimmed(Lines[Index]);
    if (Line.empty()) continue;
    const size_t Space = Line.find_first_of(" \t");
    const std::string Name = Line.substr(0, Space);
    const std::string Args = Space == std::string::npos ? "" : Trimmed(Line.substr(Space));
    if (Name == ".table") DefineTable(Args, Index + 1);
    else if (Name == ".index") DefineIndex(Args, Index + 1);
    else if (Name == ".rows") LoadRows(Args, Lines, Index);
    else Fail(Index + 1, "unknown directive " + Name);
  }
  // A description may end with a definition that has no rows; this creates that last table.
  CreatePending();
}

void AppendCsvRow(TDataCursor& Cursor, const std::string& Csv, size_t Line) {
  const auto Fields = SplitCsv(Csv);
  if (Fields.size() > Cursor.FieldCount()) Fail(Line, "more fields than columns");
  std::vector<uint8_t> Row(Cursor.RecordSize());
  // Gives the record its defaults first, as the loop below visits only the fields present in the
  // line.
  Cursor.InitRecord(Row.data());
  try {
    for (size_t c = 0; c < Fields.size(); ++c) {
      // Column positions count from 1, the CSV fields from 0.
      const TFieldDefinition& Field = Cursor.GetFieldDefinitionByPos(static_cast<uint16_t>(c + 1));
      if (!Fields[c]) {
        Cursor.PutField(Field.FieldNum, Row.data(), nullptr, false, true);
      } else if (Field.DataType == kTypeBlob) {
        PutBlobText(Cursor, Field, Row.data(), *Fields[c]);
      } else if (!PutText(Cursor, Field, Row.data(), *Fields[c], Line)) {
        Fail(Line, "'" + plat::Cp1252ToUtf8(*Fields[c]) + "' is no " +
                       FieldTypeToSQLStr(Field.DataType, Field.SubType, Field.DataSize, Field.DataDecimals) + " value");
      }
    }
    Cursor.AppendRecord(Row.data());
  } catch (...) {
    // Blobs opened by PutBlobText are released on the failing path as well as the good one, so the
    // next row on the same cursor starts without them.
    Cursor.FreeAllBlobs(true);
    throw;
  }
  Cursor.FreeAllBlobs(true);
}

}  // namespace testkit
