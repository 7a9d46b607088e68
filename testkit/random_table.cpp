#include "testkit/random_table.h"

#include <iterator>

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
                     {.Name = "Descr", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByCat", .Fields = {"Cat"}},
                        {.Name = "ByTitle", .Fields = {"Title"}},
                        {.Name = "ByTitleNC", .Fields = {"Title"}, .CaseInsensitive = true},
                        {.Name = "BySeller", .Fields = {"Seller"}, .Descending = {true}}},
          .TextIndexFields = {"Descr"},
          .IndexPageSize = IndexPageSize,
          .LocaleID = LocaleID};
}

RandomTable::RandomTable(TDataDirectory& Directory, const RandomTableOptions& Options) : rng_(Options.Seed) {
  CreateRecordTable(Directory, RandomArtikelSpec(Options.LocaleID, Options.IndexPageSize));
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
