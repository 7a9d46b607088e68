// nimbra-cursor: a cursor's filters from the command line.
//
//   nimbra-cursor demo DIR [--rows N] [--seed S] [--locale LCID]
//   nimbra-cursor filter DIR TABLE [--index NAME] [--range LOW,HIGH]
//       [--case-insensitive] [--no-partial] [--use-existing] [--costs]
//       [--threshold N] [--fields A,B] [--scan] EXPRESSION...
//
// demo writes a seeded table "Artikel" (Id AUTOINC primary, Cat INTEGER
// indexed, Price FLOAT indexed, Qty INTEGER, Title VARCHAR(60) with a
// case-sensitive and a NOCASE index, Seller CHAR(20) with a descending
// index, Ends TIMESTAMP, Sold BOOLEAN, Descr MEMO in the full-text index,
// NULLs and deleted records) for trying filters by hand.
//
// filter opens the table in a session, adds and activates one filter per
// expression and prints, per filter, the prepared (and rewritten) tree with
// level, count and cost per node, the filtered record count, the records
// fetched while building and the time it took; then the visible records in
// index order (record number and the chosen fields). --scan builds the same
// filters with every node rated olNone and prints SAME or the first
// difference. The transfer commands (import, export, save-stream,
// load-stream) are in transfer_commands.h. Texts are UTF-8 here and Windows-1252 in the engine. Exit 0,
// 1 for an engine error (its message), 2 for usage.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_dump.h"
#include "engine/filter/expression_filter.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/cp1252.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"
#include "transfer_commands.h"

namespace {

using namespace nimbra;

// Covers demo and filter only; main prints kTransferUsage straight after it, whose lines are
// indented to continue this text.
constexpr const char* kUsage =
    "usage: nimbra-cursor demo DIR [--rows N] [--seed S] [--locale LCID]\n"
    "       nimbra-cursor filter DIR TABLE [--index NAME] [--range LOW,HIGH] [--case-insensitive]\n"
    "                     [--no-partial] [--use-existing] [--costs] [--threshold N] [--fields A,B]\n"
    "                     [--scan] EXPRESSION...\n";

// Not derived from std::exception, so main needs a handler of its own for it. That handler prints
// the usage and returns 2.
struct UsageError {
  std::string Message;
};

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. stoll raises on empty or
// overflowing text, and trailing characters such as the x in "12x" are found by comparing used
// with the length. The exception for them is thrown into the function's own catch, so every
// failure ends as the same UsageError.
int64_t Number(const std::string& Text, const char* What) {
  try {
    size_t used = 0;
    const int64_t value = std::stoll(Text, &used, 0);
    if (used != Text.size()) throw std::invalid_argument(Text);
    return value;
  } catch (const std::exception&) {
    throw UsageError{std::string(What) + " needs a number, not '" + Text + "'"};
  }
}

// Empty parts in front or in the middle are kept, but a trailing separator adds none: ",5" gives
// two parts, "5," gives one and an empty text gives none. SetRange relies on the count.
std::vector<std::string> Split(const std::string& Text, char Separator) {
  std::vector<std::string> parts;
  std::stringstream in(Text);
  for (std::string part; std::getline(in, part, Separator);) parts.push_back(part);
  return parts;
}

// ---- demo ---------------------------------------------------------------------------------------

testkit::TableSpec DemoSpec(int32_t LocaleID) {
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
                     {.Name = "Cat", .DataType = kTypeInteger},
                     {.Name = "Price", .DataType = kTypeFloat},
                     {.Name = "Qty", .DataType = kTypeInteger},
                     {.Name = "Title", .Length = 60},
                     {.Name = "Seller", .SubType = kSubTypeFixedChar, .Length = 20},
                     {.Name = "Ends", .DataType = kTypeTimeStamp},
                     {.Name = "Sold", .DataType = kTypeBoolean},
                     {.Name = "Descr", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByCat", .Fields = {"Cat"}},
                        {.Name = "ByPrice", .Fields = {"Price"}},
                        {.Name = "ByTitle", .Fields = {"Title"}},
                        {.Name = "ByTitleNC", .Fields = {"Title"}, .CaseInsensitive = true},
                        {.Name = "BySeller", .Fields = {"Seller"}, .Descending = {true}}},
          .TextIndexFields = {"Descr"},
          .IndexPageSize = 4096,
          .LocaleID = LocaleID};
}

// Hands over the raw bytes of Value, so T itself fixes the size and layout that PutField gets.
// Callers must pass the type the field stores: double for Price and Ends, uint16_t for Sold. A
// plain int would compile and hand over the wrong bytes.
template <typename T>
void PutValue(TDataCursor& Cursor, testkit::Row& Row, const char* Field, T Value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &Value, sizeof(T));
  Cursor.PutField(Row.FieldNumber(Field), Row.data(), bytes, false, false);
}

int Demo(const std::vector<std::string>& Args) {
  if (Args.empty()) throw UsageError{"demo needs a folder"};
  int64_t rows = 1000, seed = 1, locale = 0;
  for (size_t i = 1; i < Args.size(); ++i) {
    // Moves i on to the value, so the loop does not read it as an option. The bounds check comes
    // before the step, which keeps the option's name in the message.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= Args.size()) throw UsageError{Args[i] + " needs a value"};
      return Args[++i];
    };
    if (Args[i] == "--rows") rows = Number(value(), "--rows");
    else if (Args[i] == "--seed") seed = Number(value(), "--seed");
    else if (Args[i] == "--locale") locale = Number(value(), "--locale");
    else throw UsageError{"unknown option " + Args[i]};
  }
  // The locals are destroyed in reverse order: the cursor goes first, then db, then the engine.
  // Keep the declarations in this order.
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  testkit::TestDatabase db(engine, Args[0]);
  testkit::CreateRecordTable(db.Directory(), DemoSpec(static_cast<int32_t>(locale)));
  auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = true});
  // The seed fixes the sequence of draws. Each pick consumes one number, so adding, removing or
  // moving a pick changes the values of everything drawn after it, also in later rows.
  std::mt19937 rng(static_cast<uint32_t>(seed));
  auto pick = [&](uint32_t N) { return rng() % N; };
  // The names are Windows-1252 bytes, as the engine expects: \xF6 is ö and \xFC is ü. A hex escape
  // swallows all hex digits that follow, so a name with a letter from a to f right after the
  // escape would need a split literal.
  const char* sellers[] = {"anna", "Bert", "carl", "D\xF6rte", "Emil", "Fritz", "G\xFCnter"};
  const char* words[] = {"vintage", "lamp", "lampshade", "oak", "table", "the", "red", "brass", "chair"};
  for (int64_t n = 0; n < rows; ++n) {
    // A new row for each record, so a field that is skipped below does not keep the value of the
    // record before.
    testkit::Row row(*cursor);
    // pick(20) is 0 in about one row of twenty, and the field is then left unset. The same test
    // guards each field up to Sold, with a draw of its own, so the gaps fall in different rows.
    if (pick(20) != 0) row.Set("Cat", static_cast<int32_t>(pick(1000)));
    // Prices run from 0.00 to 999.99 in steps of a hundredth.
    if (pick(20) != 0) PutValue(*cursor, row, "Price", static_cast<double>(pick(100000)) / 100.0);
    if (pick(20) != 0) row.Set("Qty", static_cast<int32_t>(pick(100)));
    if (pick(20) != 0) {
      const char* kinds[] = {"Lampe", "lampe", "Tisch", "Stuhl", "Leuchte"};
      row.Set("Title", std::string(kinds[pick(5)]) + " " + std::to_string(pick(1000)));
    }
    if (pick(20) != 0) row.Set("Seller", sellers[pick(7)]);
    // Adds a multiple of 1000, at most 999,999,000, to a fixed base. The sums are whole numbers
    // far below 2^53, so a double holds them exactly.
    if (pick(20) != 0) PutValue(*cursor, row, "Ends", 63.8e12 + static_cast<double>(pick(1000000)) * 1000.0);
    if (pick(20) != 0) PutValue<uint16_t>(*cursor, row, "Sold", static_cast<uint16_t>(pick(2)));
    // About one row in four gets no memo. The others get two to six words, repeats allowed; k is
    // drawn once, in the loop's initializer, so the length does not change while the words are
    // being picked.
    if (pick(4) != 0) {
      std::string text;
      for (uint32_t w = 0, k = 2 + pick(5); w < k; ++w) text += std::string(words[pick(9)]) + " ";
      row.SetMemo("Descr", text);
    }
    cursor->AppendRecord(row.data());
    cursor->FreeAllBlobs(true);
  }
  // Deleted records: every fiftieth.
  std::vector<uint8_t> buffer(cursor->RecordSize());
  // The index is switched off before the walk, so the choice of records to delete does not depend
  // on the order of a key.
  cursor->SetIndexPos(kNoIndexPos);
  cursor->SetToBegin();
  // n starts at 0, so the 50th, 100th and so on are deleted: 20 of 1000 visited records, and none
  // when there are fewer than 50. A result other than 0 from GetNextRecord ends the walk.
  for (int64_t n = 0; cursor->GetNextRecord(buffer.data()) == 0; ++n)
    if (n % 50 == 49) cursor->DeleteRecord(buffer.data());
  std::cout << "Artikel: " << rows << " records written, " << cursor->TotalRecordCount() << " live\n";
  return 0;
}

// ---- filter -------------------------------------------------------------------------------------

struct FilterOptions {
  std::string Folder, Table, Index, Range, Fields;
  bool CaseInsensitive = false, NoPartial = false, UseExisting = false, Costs = false, Scan = false;
  // -1 means the option was not given; Filter then leaves the engine's setting alone.
  int64_t Threshold = -1;
  std::vector<std::string> Expressions;
};

// Options and positional arguments may be mixed in any order. An argument with a single leading
// dash, or a bare "--", counts as positional, so an expression may start with a minus sign; one
// that starts with "--" and goes on is taken for an option.
FilterOptions ParseFilter(const std::vector<std::string>& Args) {
  FilterOptions o;
  std::vector<std::string> positional;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= Args.size()) throw UsageError{a + " needs a value"};
      return Args[++i];
    };
    if (a == "--index") o.Index = value();
    else if (a == "--range") o.Range = value();
    else if (a == "--case-insensitive") o.CaseInsensitive = true;
    else if (a == "--no-partial") o.NoPartial = true;
    else if (a == "--use-existing") o.UseExisting = true;
    else if (a == "--costs") o.Costs = true;
    else if (a == "--threshold") o.Threshold = Number(value(), "--threshold");
    else if (a == "--fields") o.Fields = value();
    else if (a == "--scan") o.Scan = true;
    else if (a.size() > 2 && a.rfind("--", 0) == 0) throw UsageError{"unknown option " + a};
    else positional.push_back(a);
  }
  // From the third positional argument on, each is an expression of its own, so one that contains
  // spaces must be quoted in the shell.
  if (positional.size() < 3) throw UsageError{"filter needs a folder, a table and an expression"};
  o.Folder = positional[0];
  o.Table = positional[1];
  o.Expressions.assign(positional.begin() + 2, positional.end());
  return o;
}

std::string FieldText(TDataCursor& Cursor, const TFieldDefinition& Field, const uint8_t* Record) {
  // At least 16 zeroed bytes, whatever DataSize says, so the fixed copies of 4 and 8 bytes below
  // stay inside the buffer.
  std::vector<uint8_t> value(std::max<size_t>(Field.DataSize, 16), 0);
  bool blank = true;
  Cursor.GetField(Field.FieldNum, Record, value.data(), blank);
  // Tested before the type, because the value bytes of a blank field mean nothing.
  if (blank) return "NULL";
  char text[64];
  switch (Field.DataType) {
    case kTypeString: return plat::Cp1252ToUtf8(reinterpret_cast<const char*>(value.data()));
    case kTypeInteger: {
      int32_t v;
      std::memcpy(&v, value.data(), 4);
      return std::to_string(v);
    }
    case kTypeFloat:
    case kTypeTimeStamp: {
      double v;
      std::memcpy(&v, value.data(), 8);
      // 17 significant digits are enough to read the same double back, at the price of texts like
      // 0.10000000000000001 for 0.1.
      std::snprintf(text, sizeof text, "%.17g", v);
      return text;
    }
    case kTypeBoolean: return value[0] != 0 ? "TRUE" : "FALSE";
    case kTypeBlob: return "(BLOB)";
    default: return "(type " + std::to_string(Field.DataType) + ")";
  }
}

// The fields to print: the chosen ones, else every field but BLOBs.
std::vector<TFieldDefinition> ChosenFields(TDataCursor& Cursor, const std::string& Names) {
  std::vector<TFieldDefinition> fields;
  if (!Names.empty()) {
    for (const std::string& name : Split(Names, ',')) {
      // Checked here so that an unknown name becomes a usage error with exit code 2.
      if (!Cursor.FieldExists(name)) throw UsageError{"no field " + name};
      fields.push_back(Cursor.GetFieldDefinitionByName(name));
    }
    return fields;
  }
  // Field positions count from 1, so the last one is FieldCount() itself.
  for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos)
    if (Cursor.GetFieldDefinitionByPos(pos).DataType != kTypeBlob) fields.push_back(Cursor.GetFieldDefinitionByPos(pos));
  return fields;
}

// Works on the cursor's current index, so SetIndexName must come first. Only the index's first key
// field is filled in the two rows, even when the key has more fields. Since the text is split at
// commas, a text bound cannot contain one.
void SetRange(TDataCursor& Cursor, const std::string& Range) {
  const std::vector<std::string> bounds = Split(Range, ',');
  if (bounds.size() != 2) throw UsageError{"--range needs LOW,HIGH"};
  const TIndexDefinition* index = Cursor.GetIndexDefinition(Cursor.IndexPos());
  if (index == nullptr) throw UsageError{"--range needs --index"};
  const TFieldDefinition& field = Cursor.GetFieldDefinition(index->KeyFields[0]);
  testkit::Row low(Cursor);
  testkit::Row high(Cursor);
  if (field.DataType == kTypeString) {
    low.Set(field.FieldName, plat::Utf8ToCp1252(bounds[0]));
    high.Set(field.FieldName, plat::Utf8ToCp1252(bounds[1]));
  } else if (field.DataType == kTypeInteger) {
    low.Set(field.FieldName, static_cast<int32_t>(Number(bounds[0], "--range")));
    high.Set(field.FieldName, static_cast<int32_t>(Number(bounds[1], "--range")));
  } else {
    throw UsageError{"--range takes a text or integer first key field"};
  }
  Cursor.SetRange(false, low.data(), 1, high.data(), 1);
}

// Walks from the start in the cursor's current order and returns the physical record numbers. With
// Records set, each record is copied too, since buffer is overwritten by the next fetch; entry i
// of both lists is then the same record.
std::vector<int32_t> Visible(TDataCursor& Cursor, std::vector<std::vector<uint8_t>>* Records) {
  std::vector<int32_t> numbers;
  std::vector<uint8_t> buffer(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(buffer.data()) == 0) {
    numbers.push_back(Cursor.PhysicalRecordNumber());
    if (Records != nullptr) Records->push_back(buffer);
  }
  return numbers;
}

// Hits plus misses is every record asked of the data cache, whether or not it had to be read. The
// count is a running total, so callers take the difference of two calls. The cast on the first
// term makes the sum 64-bit.
int64_t Fetched(TDataCursor& Cursor) {
  return static_cast<int64_t>(Cursor.DataTable().DataCacheHits()) + Cursor.DataTable().DataCacheMisses();
}

// Each filter is activated before the next one is added, so from the second on a filter is built
// while the earlier ones are active. The figures printed for it therefore depend on the order of
// the expressions.
std::vector<int32_t> BuildFilters(TDataCursor& Cursor, const FilterOptions& O, bool Print) {
  std::vector<int32_t> handles;
  for (const std::string& expression : O.Expressions) {
    // FilterExpr gets a bare pointer into text, so text is a named local that lives past
    // ActivateFilter. A temporary would be gone after the AddFilter statement.
    const std::string text = plat::Utf8ToCp1252(expression);
    const int32_t handle = AddFilter(Cursor, {.FilterExpr = text.c_str(),
                                              .UseExisting = O.UseExisting,
                                              .CalculateCosts = O.Costs,
                                              .CaseInsensitive = O.CaseInsensitive,
                                              .NoPartialMatch = O.NoPartial});
    handles.push_back(handle);
    // Raises std::bad_cast if the handle belongs to another kind of filter; main reports that with
    // exit code 1.
    auto& filter = dynamic_cast<TExpressionFilter&>(Cursor.Filters().FindFilter(handle));
    // The counter and the clock are read right around ActivateFilter, so neither adding the filter
    // nor printing it is part of the figures.
    const int64_t before = Fetched(Cursor);
    const auto start = std::chrono::steady_clock::now();
    Cursor.Filters().ActivateFilter(handle);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t fetched = Fetched(Cursor) - before;
    if (!Print) continue;
    std::cout << "filter " << handles.size() << ": " << expression << "\n"
              << "  level " << OptimizeLevelToStr(filter.OptimizeLevel()) << (filter.Rewritten() ? ", rewritten" : "")
              << "\n"
              << plat::Cp1252ToUtf8(DumpExpTokenTree(filter.FilterTokens())) << "  records " << Cursor.RecordCount()
              << ", fetched " << fetched << "\n"
              << "  time " << seconds << " s\n";
  }
  return handles;
}

int Filter(const std::vector<std::string>& Args) {
  const FilterOptions o = ParseFilter(Args);
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  // Limited to 100 before the cast, because a uint8_t would wrap: 300 would become 44.
  if (o.Threshold >= 0) engine.SetFilterIndexThreshhold(static_cast<uint8_t>(std::min<int64_t>(o.Threshold, 100)));
  testkit::TestDatabase db(engine, o.Folder);
  auto cursor = testkit::OpenTableCursor(db.Directory(), plat::Utf8ToCp1252(o.Table), {.Exclusive = false});
  // The order matters: SetRange needs the index chosen here, and ChosenFields comes before
  // BuildFilters so that a misspelt field name is reported before any filter is built.
  if (!o.Index.empty()) cursor->SetIndexName(o.Index);
  if (!o.Range.empty()) SetRange(*cursor, o.Range);
  const std::vector<TFieldDefinition> fields = ChosenFields(*cursor, o.Fields);
  BuildFilters(*cursor, o, true);
  std::vector<std::vector<uint8_t>> records;
  // Kept for two uses: the record numbers label the output below and are the reference that --scan
  // compares with.
  const std::vector<int32_t> index_path = Visible(*cursor, &records);
  std::cout << "visible records: " << index_path.size() << "\n";
  for (size_t i = 0; i < records.size(); ++i) {
    std::cout << "  record " << index_path[i] << ":";
    for (const TFieldDefinition& field : fields)
      std::cout << " " << field.FieldName << "=" << FieldText(*cursor, field, records[i].data());
    std::cout << "\n";
  }
  if (!o.Scan) return 0;
  cursor->Filters().DropFilter(0);
  // Switched on only while the second set of filters is built, which must happen after the first
  // set is dropped. The walk that follows runs with the setting off again.
  cursor->Filters().SetNoIndexOptimization(true);
  BuildFilters(*cursor, o, false);
  cursor->Filters().SetNoIndexOptimization(false);
  const std::vector<int32_t> scan_path = Visible(*cursor, nullptr);
  // Compares order as well as content: the same records in another order count as a difference.
  if (scan_path == index_path) {
    std::cout << "scan: SAME\n";
    return 0;
  }
  // Ends at the first mismatch or at the end of the shorter list. With index path 3, 7, 9 and scan
  // path 3, 9 it stops at 1 and the output says position 2, record 7 against record 9.
  size_t at = 0;
  while (at < index_path.size() && at < scan_path.size() && index_path[at] == scan_path[at]) ++at;
  // When one list is the beginning of the other, At lies just past the shorter one, which is then
  // shown as "the end".
  auto shown = [](const std::vector<int32_t>& List, size_t At) {
    return At < List.size() ? "record " + std::to_string(List[At]) : std::string("the end");
  };
  std::cout << "scan: DIFFERENT at position " << at + 1 << ": index path " << shown(index_path, at)
            << ", scan path " << shown(scan_path, at) << "\n";
  // A difference is a result and not an error, so a script has to read the output and cannot go by
  // the exit code.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw UsageError{"a command is needed"};
    if (args[0] == "--help" || args[0] == "-h") {
      std::cout << kUsage << nimbracursor::kTransferUsage;
      return 0;
    }
    // Copied before the erase, which shifts the remaining arguments down; the commands then find
    // their own first argument at index 0.
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "demo") return Demo(args);
    if (command == "filter") return Filter(args);
    if (nimbracursor::IsTransferCommand(command)) return nimbracursor::RunTransferCommand(command, args);
    throw UsageError{"unknown command " + command};
  } catch (const UsageError& e) {
    std::cerr << "nimbra-cursor: " << e.Message << "\n" << kUsage << nimbracursor::kTransferUsage;
    return 2;
  } catch (const nimbracursor::TransferUsageError& e) {
    std::cerr << "nimbra-cursor: " << e.Message << "\n" << kUsage << nimbracursor::kTransferUsage;
    return 2;
  } catch (const ENIMBRAEngineError& e) {
    // This handler stands before the general one because the first match wins, and only here is
    // the position printed. It is left out when ErrorLine() is 0.
    std::cerr << "nimbra-cursor: " << plat::Cp1252ToUtf8(e.what());
    if (e.ErrorLine() > 0) std::cerr << " (line " << e.ErrorLine() << ", column " << e.ErrorColumn() << ")";
    std::cerr << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "nimbra-cursor: " << plat::Cp1252ToUtf8(e.what()) << "\n";
    return 1;
  }
}
