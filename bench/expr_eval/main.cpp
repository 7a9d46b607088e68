// Rows per second of typical filters over a million in-memory rows: the
// verified tree evaluated as it stands, the prepared tree, and SQLite
// counting the same WHERE clause over an in-memory table. Prints figures and
// ratios; asserts nothing.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/node_value.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace {

using namespace nimbra;
using Clock = std::chrono::steady_clock;

// Names are filled with at most 10 letters, so Name stays NUL-terminated. Its 21 bytes must agree
// with the size VerifyColumn declares and FieldValue copies.
struct Row {
  char Name[21];
  int32_t Qty;
  double Price;
};

constexpr size_t kRows = 1000000;

// Resolves a column name while a filter is compiled, ignoring case, and stores its number, type
// and size in the token. Numbers start at 1 and follow the order of kColumns, so "Price" becomes
// 3; FieldValue switches on the same numbers, and the two must change together. An unknown name
// returns false.
bool VerifyColumn(void*, TExpToken* Field) {
  struct Column {
    const char* Name;
    uint8_t Type;
    int32_t Size;
  };
  static constexpr Column kColumns[] = {
      {"Name", kTypeString, 21}, {"Qty", kTypeInteger, 4}, {"Price", kTypeFloat, 8}};
  for (uint16_t i = 0; i < 3; ++i) {
    if (!SameTextIgnoreCase(kColumns[i].Name, Field->FieldName)) continue;
    Field->FieldNumber = static_cast<uint16_t>(i + 1);
    Field->DataType = kColumns[i].Type;
    Field->SetDataSize(kColumns[i].Size);
    return true;
  }
  return false;
}

// Supplies a column's value from the row under evaluation, using the number VerifyColumn assigned.
// No column is ever NULL here.
void FieldValue(void*, const void* Record, TExpToken* Field) {
  const Row& R = *static_cast<const Row*>(Record);
  Field->IsNull = false;
  switch (Field->FieldNumber) {
    case 1: std::memcpy(NodeBufferFor(*Field, 21), R.Name, 21); break;
    case 2: WriteNode<int32_t>(*Field, R.Qty); break;
    default: WriteNode<double>(*Field, R.Price); break;
  }
}

// Divides kRows, not a counted total, by the elapsed time, so callers must have covered the full
// set: 0.05 s gives 20,000,000 rows/s.
double RowsPerSecond(Clock::time_point Start) {
  return kRows / std::chrono::duration<double>(Clock::now() - Start).count();
}

double Evaluate(TExpToken* Tree, const std::vector<Row>& Rows, size_t& Matches) {
  Matches = 0;
  const auto Start = Clock::now();
  for (const Row& R : Rows) {
    EvaluateExpression(Tree, &R, nullptr, FieldValue, 0);
    // The evaluation leaves its result in the root node as a 16-bit boolean; any nonzero value
    // counts as a match.
    Matches += ReadNode<uint16_t>(*Tree) != 0;
  }
  return RowsPerSecond(Start);
}

double Sqlite(sqlite3* Db, const std::string& Where, size_t& Matches) {
  sqlite3_stmt* Statement = nullptr;
  const std::string Sql = "SELECT count(*) FROM t WHERE " + Where;
  if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
    return 0;
  }
  // The clock starts after the prepare, so SQL compilation is not timed. The single step runs the
  // whole scan, because count(*) without GROUP BY yields exactly one row.
  const auto Start = Clock::now();
  sqlite3_step(Statement);
  Matches = static_cast<size_t>(sqlite3_column_int64(Statement, 0));
  const double Rate = RowsPerSecond(Start);
  sqlite3_finalize(Statement);
  return Rate;
}

}  // namespace

int main() {
  // The fixed seed gives the same rows, and so the same match counts, on every run.
  std::mt19937 Random(7);
  std::vector<Row> Rows(kRows);
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  sqlite3_exec(Db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(Name TEXT, Qty INTEGER, Price REAL);"
                   "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* Insert = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr);
  for (Row& R : Rows) {
    // Zeroing all 21 bytes supplies the terminator that the bind's length of -1 relies on.
    std::memset(R.Name, 0, sizeof R.Name);
    const int Length = 3 + static_cast<int>(Random() % 8);
    for (int i = 0; i < Length; ++i) R.Name[i] = "abcdefgh"[Random() % 8];
    R.Qty = static_cast<int32_t>(Random() % 1000);
    R.Price = static_cast<double>(Random() % 100000) / 100.0;
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, which works because R.Name
    // stays unchanged until the step has run.
    sqlite3_bind_text(Insert, 1, R.Name, -1, SQLITE_STATIC);
    sqlite3_bind_int(Insert, 2, R.Qty);
    sqlite3_bind_double(Insert, 3, R.Price);
    sqlite3_step(Insert);
    // A stepped statement must be reset before it accepts new bindings for the next row.
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);

  // Each text goes unchanged to both engines, so it must be valid, and mean the same, in both
  // dialects.
  const char* kFilters[] = {
      "Name LIKE 'ab%'",
      "Qty > 500 AND Price < 100.0",
      "Qty IN (1, 2, 3, 4, 5)",
      "Qty BETWEEN 100 AND 200 OR Name = 'abc'",
      "UPPER(Name) = 'ABCD'",
      "Price * 2 + 1 > Qty",
  };
  std::printf("%-42s %14s %14s %14s %9s %9s\n", "filter (1,000,000 rows)", "rows/s", "prepared",
              "SQLite", "ratio", "prep.ratio");
  for (const char* Filter : kFilters) {
    // Declared before the holders so that it outlives the trees compiled with it.
    ExpTokenArena Arena;
    ExpTokenHolder Tree(CompileFilterExpression(
        Filter, Arena, TFilterCompileContext{.TableName = "t", .FieldCallback = VerifyColumn}));
    ExpTokenHolder Prepared(PrepareFilterExpression(Tree.get(), nullptr, FieldValue, 0, false, false));
    size_t Plain = 0, Ready = 0, Lite = 0;
    const double A = Evaluate(Tree.get(), Rows, Plain);
    const double B = Evaluate(Prepared.get(), Rows, Ready);
    const double C = Sqlite(Db, Filter, Lite);
    // Ratios are rates over SQLite's, so above 1 is faster than SQLite: 10 million against 20
    // million rows/s prints 0.50.
    std::printf("%-42s %14.0f %14.0f %14.0f %9.2f %9.2f%s\n", Filter, A, B, C, A / C, B / C,
                Plain == Ready && Ready == Lite ? "" : "  (match counts differ!)");
  }
  sqlite3_close(Db);
  return 0;
}
