/*
 * Fills the Artikel table from two seeded generators and changes its records on demand. Build
 * creates the table, appends the rows, deletes some and appends a few more; CopyBuilt does this
 * once per set of options, then copies the files and restores the generators. The sequence of
 * draws is part of the result: adding, dropping or reordering one changes the values drawn after
 * it from that generator. Changes by Id go through WithId, which finds the record by the primary
 * index.
 */
#include "testkit/random_table.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <tuple>
#include <stdexcept>
#include <string_view>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/util/field_text.h"
#include "testkit/test_database.h"

namespace testkit {

namespace {

using namespace nimbra;

// Some literals are split after a hex escape because the next letter, such as e or a, is itself a
// hex digit and would be read as part of the escape.
const char* const kTitles[] = {"Lampe", "lampe", "Lamp", "LAMPE 1", "Tisch", "tisch", "Stuhl", "\xC4hre",
                               "\xE4hre", "\xD6l", "Stra\xDF" "e", "\xFF" "acht", "a b", "a%b", "a*b", ""};
const char* const kSellers[] = {"anna", "Bert", "carl", "dora", "Emil", "\xE4", "zz"};
const char* const kWords[] = {"vintage", "lamp", "lampshade", "the", "theater", "them", "oak", "table", "red"};

// Stores Text, in the engine's text form, as the field's value.
void SetFromText(TDataCursor& Cursor, Row& R, std::string_view Field, std::string_view Text) {
  const TFieldDefinition& field = Cursor.GetFieldDefinitionByName(std::string(Field));
  uint8_t value[64] = {};
  // At most 63 bytes go into the zeroed buffer, so the text stays null-terminated. The conversion
  // then replaces it in place with the engine's binary value, which PutField stores.
  Text.copy(reinterpret_cast<char*>(value), sizeof value - 1);
  const bool ok = field.DataType == kTypeBCD ? StrToNumberBuffer(value, sizeof value, kTypeBCD, field.Decimals, '.')
                                             : StrToEngineDateTimeBuffer(value, sizeof value, field.DataType);
  if (!ok) throw std::invalid_argument("random table: bad value text " + std::string(Text));
  Cursor.PutField(field.FieldNum, R.data(), value, false, false);
}

}  // namespace

// A draw picks an entry by its index modulo the list's length, so reordering or extending one of
// these lists changes the tables that existing seeds give.
const char* const kRandomDates[5] = {"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01", "1999-12-31"};
const char* const kRandomTimes[4] = {"00:00", "12:30", "12:30:05", "23:59:59"};
const char* const kRandomStamps[4] = {"2024-02-28 13:45:10", "2024-02-28 00:00", "2024-03-01 08:00",
                                      "1999-12-31 23:59:59"};
const char* const kRandomAmounts[5] = {"0", "1.25", "-3.5", "100", "7"};
const int32_t kRandomSmalls[6] = {-32768, -1, 0, 7, 100, 32767};

// Different Ids give different Serials, as the unique index needs, and the product of any 32-bit
// Id fits in 64 bits. Id 149 gives -999998957 and Id 150 gives 1050, so the sign changes between
// them.
int64_t SerialOf(int32_t Id) { return static_cast<int64_t>(Id) * 1000000007LL - 150000000000LL; }

TableSpec RandomArtikelSpec(int32_t LocaleID, int32_t IndexPageSize) {
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Cat", .DataType = kTypeInteger},
                     {.Name = "Qty", .DataType = kTypeInteger},
                     {.Name = "Title", .Length = 12},
                     {.Name = "Seller", .Length = 8},
                     {.Name = "Descr", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                     {.Name = "Price", .DataType = kTypeFloat},
                     {.Name = "Sold", .DataType = kTypeBoolean},
                     {.Name = "Born", .DataType = kTypeDate},
                     {.Name = "Start", .DataType = kTypeTime},
                     {.Name = "Ends", .DataType = kTypeTimeStamp},
                     {.Name = "Small", .DataType = kTypeSmallInt},
                     {.Name = "Serial", .DataType = kTypeLargeInt},
                     {.Name = "Amount", .DataType = kTypeBCD, .Decimals = 2},
                     {.Name = "Code", .DataType = kTypeBytes, .Length = 4}},
          .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByCat", .Fields = {"Cat"}},
                        {.Name = "ByTitle", .Fields = {"Title"}},
                        {.Name = "ByTitleNC", .Fields = {"Title"}, .CaseInsensitive = true},
                        {.Name = "BySeller", .Fields = {"Seller"}, .Descending = {true}},
                        {.Name = "ByPrice", .Fields = {"Price"}},
                        {.Name = "ByCatTitle", .Fields = {"Cat", "Title"}},
                        {.Name = "ByQty", .Fields = {"Qty"}},
                        {.Name = "ByBorn", .Fields = {"Born"}},
                        {.Name = "ByStart", .Fields = {"Start"}},
                        {.Name = "ByEnds", .Fields = {"Ends"}, .Descending = {true}},
                        {.Name = "BySmall", .Fields = {"Small"}},
                        {.Name = "BySerial", .Fields = {"Serial"}, .Unique = true},
                        {.Name = "ByAmount", .Fields = {"Amount"}},
                        {.Name = "ByCode", .Fields = {"Code"}}},
          .TextIndexFields = {"Descr"},
          .IndexPageSize = IndexPageSize,
          .LocaleID = LocaleID};
}

// The second seed is computed modulo 2^32; seed 1 gives 2654435778. It never equals Seed itself,
// because the difference, Seed * 2654435760 + 17, is odd.
RandomTable::RandomTable(TDataDirectory& Directory, const RandomTableOptions& Options)
    : rng_(Options.Seed), newer_(Options.Seed * 2654435761u + 17) {
  if (Options.Copied) {
    CopyBuilt(Directory, Options);
  } else {
    Build(Directory, Options);
  }
}

namespace {

// A table built once: its folder (in the process's temporary folder) and
// the random state after the build.
struct BuiltTable {
  // Empty until the build has finished, which is how CopyBuilt tells a new entry from a usable
  // one.
  std::string Folder;
  std::mt19937 Rng;
  std::mt19937 Newer;
};

}  // namespace

void RandomTable::CopyBuilt(TDataDirectory& Directory, const RandomTableOptions& Options) {
  // The key holds each option that shapes the table. A new option that does so must be added here,
  // or tables that differ would share one set of files.
  static std::map<std::tuple<uint32_t, int, int32_t, int32_t>, BuiltTable> built;
  // The lookup inserts an empty entry for new options, so built.size() already counts it and the
  // first folder's name ends in -1.
  BuiltTable& table = built[{Options.Seed, Options.Rows, Options.LocaleID, Options.IndexPageSize}];
  if (table.Folder.empty()) {
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("random-table-" + std::to_string(getpid()) + "-" + std::to_string(built.size())))
                                   .string();
    std::filesystem::create_directories(folder);
    TDataEngine engine;
    {
      TestDatabase db(engine, folder);
      // Copied keeps its default of false, so this constructor goes to Build and does not come
      // back here. The inner block destroys the original and its database before the files are
      // copied.
      RandomTable original(db.Directory(), {.Seed = Options.Seed, .Rows = Options.Rows, .LocaleID = Options.LocaleID,
                                            .IndexPageSize = Options.IndexPageSize});
      table.Rng = original.rng_;
      table.Newer = original.newer_;
    }
    // Set last: if the build throws, the entry still counts as not built and the next call tries
    // again.
    table.Folder = folder;
  }
  for (const auto& entry : std::filesystem::directory_iterator(table.Folder)) {
    // Takes only names that begin with "Artikel.". copy_file throws when the target exists, so
    // Directory must not hold such a table yet.
    if (entry.path().filename().string().rfind("Artikel.", 0) == 0)
      std::filesystem::copy_file(entry.path(), std::filesystem::path(Directory.Directory()) / entry.path().filename());
  }
  cursor_ = OpenTableCursor(Directory, "Artikel", {.Exclusive = false});
  // The generators go on from where the build stopped, so a later Append or Pick gives what it
  // would have given on the built table.
  rng_ = table.Rng;
  newer_ = table.Newer;
}

void RandomTable::Build(TDataDirectory& Directory, const RandomTableOptions& Options) {
  TDataTableDefinition definition = TableDefinition(RandomArtikelSpec(Options.LocaleID, Options.IndexPageSize));
  // ByQty (slot 7) keeps no key statistics.
  definition.IndexDefinitions[7].NoKeyStatistics = true;
  Directory.CloseDataTable(Directory.CreateDataTable("Artikel", definition, false, false, false), false, false, false,
                           false);
  cursor_ = OpenTableCursor(Directory, "Artikel", {.Exclusive = false});
  for (int i = 1; i <= Options.Rows; ++i) Append(i);
  // With 300 rows this makes 30 draws from Ids 1 to 300 and then appends 301 to 315. An Id drawn
  // twice is simply not found the second time, so fewer than 30 records may go. Below 10 rows the
  // loop does not run, which also keeps Pick from dividing by 0.
  for (int i = 0; i < Options.Rows / 10; ++i) DeleteId(static_cast<int32_t>(1 + Pick(static_cast<uint32_t>(Options.Rows))));
  for (int i = 0; i < Options.Rows / 20; ++i) Append(Options.Rows + 1 + i);
}

void RandomTable::Append(int32_t Id) {
  Row row(*cursor_);
  row.Set("Id", Id);
  Randomise(row);
  const int64_t serial = SerialOf(Id);
  cursor_->PutField(row.FieldNumber("Serial"), row.data(), reinterpret_cast<const uint8_t*>(&serial), false, false);
  cursor_->AppendRecord(row.data());
  cursor_->FreeAllBlobs(true);
}

void RandomTable::ModifyCurrent(uint8_t* Record) {
  Row row(*cursor_);
  std::copy_n(Record, cursor_->RecordSize(), row.data());
  // Randomise leaves a column alone when its draw is 0, so without this reset the old value would
  // stay instead of NULL. Descr is not in the list and keeps its old memo in that case.
  for (const char* field : {"Cat", "Qty", "Title", "Seller", "Price", "Sold", "Born", "Start", "Ends", "Small",
                            "Amount", "Code"})
    row.SetNull(field);
  Randomise(row);
  cursor_->ModifyRecord(row.data());
  cursor_->FreeAllBlobs(true);
}

void RandomTable::Randomise(Row& row) {
  // A draw of 0 skips the column, which leaves about one in eight NULL in a new row; the other
  // columns work alike with their own odds.
  if (Pick(8) != 0) row.Set("Cat", static_cast<int32_t>(Pick(12)));
  // Pick is unsigned, so the cast must come before the subtraction: a draw of 3 gives -7. The
  // range is -10 to 89.
  if (Pick(8) != 0) row.Set("Qty", static_cast<int32_t>(Pick(100)) - 10);
  if (Pick(8) != 0) row.Set("Title", kTitles[Pick(std::size(kTitles))]);
  if (Pick(6) != 0) row.Set("Seller", kSellers[Pick(std::size(kSellers))]);
  if (Pick(8) != 0) {
    const double price = static_cast<double>(static_cast<int32_t>(Pick(40)) - 5) / (Pick(2) ? 2.0 : 1.0);
    cursor_->PutField(row.FieldNumber("Price"), row.data(), reinterpret_cast<const uint8_t*>(&price), false, false);
  }
  if (Pick(6) != 0) {
    const uint16_t sold = static_cast<uint16_t>(Pick(2));
    cursor_->PutField(row.FieldNumber("Sold"), row.data(), reinterpret_cast<const uint8_t*>(&sold), false, false);
  }
  if (Pick(4) != 0) {
    std::string text;
    // The word count, 1 to 4, is drawn once before the loop. Words may repeat, and each is
    // followed by a blank.
    for (uint32_t w = 0, n = 1 + Pick(4); w < n; ++w) text += std::string(kWords[Pick(std::size(kWords))]) + " ";
    row.SetMemo("Descr", text);
  }
  RandomiseNewer(row);
}

void RandomTable::RandomiseNewer(Row& row) {
  // Draws from newer_, unlike the member Pick. Calling Pick here would shift the older columns of
  // the records that follow.
  auto pick = [&](uint32_t N) { return newer_() % N; };
  if (pick(6) != 0) SetFromText(*cursor_, row, "Born", kRandomDates[pick(std::size(kRandomDates))]);
  if (pick(6) != 0) SetFromText(*cursor_, row, "Start", kRandomTimes[pick(std::size(kRandomTimes))]);
  if (pick(6) != 0) SetFromText(*cursor_, row, "Ends", kRandomStamps[pick(std::size(kRandomStamps))]);
  if (pick(6) != 0) row.Set("Small", kRandomSmalls[pick(std::size(kRandomSmalls))]);
  if (pick(6) != 0) SetFromText(*cursor_, row, "Amount", kRandomAmounts[pick(std::size(kRandomAmounts))]);
  if (pick(6) != 0) {
    // PutField gets a bare pointer without a length, so each literal must supply all four bytes of
    // the field; the short ones are padded with explicit zeros.
    const char* codes[] = {"ab\0\0", "abcd", "\xFF\x00\x01\x02", "zz\0\0"};
    cursor_->PutField(row.FieldNumber("Code"), row.data(), reinterpret_cast<const uint8_t*>(codes[pick(std::size(codes))]),
                      false, false);
  }
}

bool RandomTable::DeleteId(int32_t Id) {
  return WithId(Id, [&](uint8_t* Record) { cursor_->DeleteRecord(Record); });
}

// An Id that is not found uses up no random draws, so the values of later records do not depend on
// the failed attempt.
bool RandomTable::ModifyId(int32_t Id) {
  return WithId(Id, [&](uint8_t* Record) { ModifyCurrent(Record); });
}

bool RandomTable::WithId(int32_t Id, const std::function<void(uint8_t*)>& Change) {
  Row key(*cursor_);
  key.Set("Id", Id);
  Row found(*cursor_);
  const uint8_t order = cursor_->IndexPos();
  // Find searches the active index, and the key row has only its Id set, so the primary index must
  // be active. The caller's order is put back below whether or not the record was found.
  cursor_->SetIndexPos(0);
  const bool exists = cursor_->Find(false, key.data(), 0, false, 0, found.data());
  if (exists) Change(found.data());
  cursor_->SetIndexPos(order);
  return exists;
}

}  // namespace testkit
