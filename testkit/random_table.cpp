#include "testkit/random_table.h"

#include <iterator>

#include "engine/core/data_directory.h"

namespace testkit {

namespace {

using namespace nimbra;

const char* const kTitles[] = {"Lampe", "lampe", "Lamp", "LAMPE 1", "Tisch", "tisch", "Stuhl", "\xC4hre",
                               "\xE4hre", "\xD6l", "Stra\xDF" "e", "\xFF" "acht", "a b", "a%b", "a*b", ""};
const char* const kSellers[] = {"anna", "Bert", "carl", "dora", "Emil", "\xE4", "zz"};
const char* const kWords[] = {"vintage", "lamp", "lampshade", "the", "theater", "them", "oak", "table", "red"};

}  // namespace

TableSpec RandomArtikelSpec(int32_t LocaleID, int32_t IndexPageSize) {
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Cat", .DataType = kTypeInteger},
                     {.Name = "Qty", .DataType = kTypeInteger},
                     {.Name = "Title", .Length = 12},
                     {.Name = "Seller", .Length = 8},
                     {.Name = "Descr", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                     {.Name = "Price", .DataType = kTypeFloat},
                     {.Name = "Sold", .DataType = kTypeBoolean}},
          .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByCat", .Fields = {"Cat"}},
                        {.Name = "ByTitle", .Fields = {"Title"}},
                        {.Name = "ByTitleNC", .Fields = {"Title"}, .CaseInsensitive = true},
                        {.Name = "BySeller", .Fields = {"Seller"}, .Descending = {true}},
                        {.Name = "ByPrice", .Fields = {"Price"}},
                        {.Name = "ByCatTitle", .Fields = {"Cat", "Title"}},
                        {.Name = "ByQty", .Fields = {"Qty"}}},
          .TextIndexFields = {"Descr"},
          .IndexPageSize = IndexPageSize,
          .LocaleID = LocaleID};
}

RandomTable::RandomTable(TDataDirectory& Directory, const RandomTableOptions& Options) : rng_(Options.Seed) {
  TDataTableDefinition definition = TableDefinition(RandomArtikelSpec(Options.LocaleID, Options.IndexPageSize));
  // ByQty (slot 7) keeps no key statistics.
  definition.IndexDefinitions[7].NoKeyStatistics = true;
  Directory.CloseDataTable(Directory.CreateDataTable("Artikel", definition, false, false, false), false, false, false,
                           false);
  cursor_ = OpenTableCursor(Directory, "Artikel", {.Exclusive = false});
  for (int i = 1; i <= Options.Rows; ++i) Append(i);
  for (int i = 0; i < Options.Rows / 10; ++i) DeleteId(static_cast<int32_t>(1 + Pick(static_cast<uint32_t>(Options.Rows))));
  for (int i = 0; i < Options.Rows / 20; ++i) Append(Options.Rows + 1 + i);
}

void RandomTable::Append(int32_t Id) {
  Row row(*cursor_);
  row.Set("Id", Id);
  if (Pick(8) != 0) row.Set("Cat", static_cast<int32_t>(Pick(12)));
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
    for (uint32_t w = 0, n = 1 + Pick(4); w < n; ++w) text += std::string(kWords[Pick(std::size(kWords))]) + " ";
    row.SetMemo("Descr", text);
  }
  cursor_->AppendRecord(row.data());
  cursor_->FreeAllBlobs(true);
}

bool RandomTable::DeleteId(int32_t Id) {
  Row key(*cursor_);
  key.Set("Id", Id);
  Row found(*cursor_);
  const uint8_t order = cursor_->IndexPos();
  cursor_->SetIndexPos(0);
  const bool exists = cursor_->Find(false, key.data(), 0, false, 0, found.data());
  if (exists) cursor_->DeleteRecord(found.data());
  cursor_->SetIndexPos(order);
  return exists;
}

}  // namespace testkit
